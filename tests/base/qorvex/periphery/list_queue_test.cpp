// String list and safe circle queue.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qx_dvrmem.h"
#include "qx_list.h"
#include "qx_test.h"
#include "qxhost.h"
#include "qxmem.h"

namespace {
constexpr unsigned kListPoolLimit = 4096;  // bytes the list may hold at once
}

// The list's pool gets a small limit, so running out of memory can be shown.
extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  // The limit belongs to this pool name. The out-of-memory test works only while the list
  // allocates under it.
  dvrRegMem("src/slist", kListPoolLimit);
}

namespace {

// Copies the texts, so the result stays valid when the list is changed or destroyed later.
std::vector<std::string> Items(const sList &l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.count; ++i) v.push_back(l.items[i]);
  return v;
}

TEST(StringList, InsertDeleteAndFind) {
  sList l;
  ASSERT_EQ(0, sList_Init(&l));
  EXPECT_EQ(0, l.Add(&l, "b"));  // through the operation pointers
  EXPECT_EQ(0, sList_Add(&l, "d"));
  EXPECT_EQ(0, sList_Insert(&l, "a", 0));
  // The list is a, b, d at this point, so position 2 puts "c" in front of "d".
  EXPECT_EQ(0, sList_Insert(&l, "c", 2));
  EXPECT_EQ(0, l.Insert(&l, "e", l.count));  // count appends
  // Valid positions run from 0 to count. One past that, or a negative one, is refused and the list
  // stays as it was.
  EXPECT_EQ(-1, sList_Insert(&l, "x", l.count + 1));
  EXPECT_EQ(-1, sList_Insert(&l, "x", -1));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}), Items(l));

  EXPECT_EQ(2, sList_IndexOf(&l, "c"));
  EXPECT_EQ(-1, l.IndexOf(&l, "C"));
  EXPECT_EQ(0, sList_Delete(&l, 4));  // the last: the others stay
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Items(l));
  EXPECT_EQ(0, l.Delete(&l, 0));
  // Three items are left after the two deletes, so 3 is one past the last index. Unlike inserting,
  // deleting does not accept count.
  EXPECT_EQ(-1, sList_Delete(&l, 3));
  EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), Items(l));

  char text[] = "copied";
  sList_Add(&l, text);
  // The list must hold its own copy: changing the caller's buffer afterwards must not show in the
  // item.
  text[0] = 'X';
  EXPECT_STREQ("copied", l.items[3]);

  EXPECT_EQ(0, l.Clear(&l));
  EXPECT_EQ(0, l.count);
  // Clearing keeps the list usable without another sList_Init, whereas Destroy also gives up the
  // items array.
  EXPECT_EQ(0, sList_Add(&l, "again"));
  EXPECT_EQ(0, l.Destroy(&l));
  EXPECT_EQ(0, l.count);
  EXPECT_EQ(nullptr, l.items);
}

TEST(StringList, AddAndInsertFailWhenMemoryRunsOut) {
  sList l;
  sList_Init(&l);
  std::string big(kListPoolLimit, 'x');
  // 4096 characters and the terminator need 4097 bytes, which is over the pool limit even with an
  // empty list.
  EXPECT_EQ(-1, sList_Add(&l, big.c_str()));
  EXPECT_EQ(0, l.count);
  // Fill the pool with small strings until an add fails; the list keeps
  // what it had.
  int added = 0;
  while (sList_Add(&l, "0123456789abcdef") == 0) ++added;
  // Makes sure that the loop stopped because the pool filled up and not on one of the first adds.
  ASSERT_GT(added, 10);
  EXPECT_EQ(added, l.count);
  // A failed insert at the front must not shift the items or change the count, so the last item is
  // checked as well.
  EXPECT_EQ(-1, sList_Insert(&l, "front", 0));
  EXPECT_EQ(added, l.count);
  EXPECT_STREQ("0123456789abcdef", l.items[added - 1]);
  // Freed memory can be used again.
  sList_Delete(&l, 0);
  sList_Delete(&l, 0);
  EXPECT_EQ(0, sList_Insert(&l, "front", 0));
  EXPECT_STREQ("front", l.items[0]);
  sList_Destroy(&l);
}

// ---- queue ----

struct Item {
  int value;
};

// The pointer from sqe_new is the data part of a queue entry, so it can be handed to the insert
// calls directly. Until it is inserted, the caller owns it and frees it with sqe_delete.
Item *NewItem(int value) {
  auto *p = static_cast<Item *>(sqe_new(sizeof(Item)));
  p->value = value;
  return p;
}

// Callbacks for the queue return 0 for a match and anything else to go on, like a comparison. Here
// arg must point to an int.
int MatchValue(void *data, void *arg) { return static_cast<Item *>(data)->value == *static_cast<int *>(arg) ? 0 : 1; }
int MatchAll(void *, void *) { return 0; }
// Never matches; collects the values walked.
int Collect(void *data, void *arg) {
  static_cast<std::vector<int> *>(arg)->push_back(static_cast<Item *>(data)->value);
  return 1;
}

// Since Collect never matches, the walk covers the whole queue and returns null, and no entry is
// left locked for the caller.
std::vector<int> Forward(SafeCircleQueue *q) {
  std::vector<int> v;
  EXPECT_EQ(nullptr, sq_find(q, Collect, &v));
  return v;
}
std::vector<int> Backward(SafeCircleQueue *q) {
  std::vector<int> v;
  EXPECT_EQ(nullptr, sq_find_reverse(q, Collect, &v));
  return v;
}

// The entry header with its mutex lies directly before the data, so stepping back by one
// SafeCircleEntry reaches it. A successful trylock is undone at once, so that the probe leaves the
// lock as it found it. The pointer must come from sqe_new.
bool Locked(void *data) {
  SafeCircleEntry *e = static_cast<SafeCircleEntry *>(data) - 1;
  int r = pthread_mutex_trylock(&e->mutex);
  if (r == 0) pthread_mutex_unlock(&e->mutex);
  return r == EBUSY;
}

TEST(SafeQueue, InsertPositionsAndBothWalks) {
  SafeCircleQueue q;
  ASSERT_EQ(0, sq_construct(&q));
  EXPECT_EQ(nullptr, sq_find(&q, MatchAll, nullptr));
  Item *a = NewItem(1), *b = NewItem(2), *c = NewItem(3), *d = NewItem(4), *e = NewItem(5);
  // The order of the calls builds 1 to 5 through each insert function: 3, then 1 3, then 1 2 3,
  // then 1 2 3 5, then 4 in front of 5.
  EXPECT_EQ(0, sq_insert_tail(&q, c));
  EXPECT_EQ(0, sq_insert_head(&q, a));
  EXPECT_EQ(0, sq_insert_after(&q, a, b));
  EXPECT_EQ(0, sq_insert_tail(&q, e));
  EXPECT_EQ(0, sq_insert_before(&q, e, d));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Forward(&q));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1}), Backward(&q));

  // Finds hand the entry out locked.
  void *last = sq_find_reverse(&q, MatchAll, nullptr);
  EXPECT_EQ(e, last);
  EXPECT_TRUE(Locked(last));
  // The finder has to release the entry before the next walk, which would otherwise wait on it.
  EXPECT_EQ(0, sqe_unlock(last));
  EXPECT_FALSE(Locked(last));
  int three = 3;
  void *found = sq_find(&q, MatchValue, &three);
  EXPECT_EQ(c, found);
  sqe_unlock(found);

  int missing = 9;
  EXPECT_EQ(nullptr, sq_remove(&q, MatchValue, &missing));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Forward(&q));
  // Takes the head, the tail and then a middle entry, the three cases of relinking. Both walks
  // afterwards prove that the links agree in each direction.
  for (int v : {1, 5, 3}) {
    void *r = sq_remove(&q, MatchValue, &v);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(v, static_cast<Item *>(r)->value);
    // Unlike a find, a remove returns the entry unlocked. It now belongs to the caller, who must
    // delete it.
    EXPECT_FALSE(Locked(r));
    sqe_delete(r);
  }
  EXPECT_EQ((std::vector<int>{2, 4}), Forward(&q));
  EXPECT_EQ((std::vector<int>{4, 2}), Backward(&q));
  sqe_delete(sq_remove(&q, MatchAll, nullptr));
  sqe_delete(sq_remove(&q, MatchAll, nullptr));
  EXPECT_EQ(nullptr, sq_remove(&q, MatchAll, nullptr));
  EXPECT_EQ(0, sq_destruct(&q));
}

TEST(SafeQueue, ArgumentChecksPrintAssertionLines) {
  FILE *out = std::tmpfile();
  ASSERT_NE(nullptr, out);
  // Must be set before the table below, because the calls under test run while its initializers
  // are evaluated.
  fpDebugFile = out;
  SafeCircleQueue q;
  sq_construct(&q);
  Item *a = NewItem(1);
  struct Case {
    int got, want;
    const char *expr;
  } cases[] = {
      {sq_construct(nullptr), -1, "NULL != _pThis"},
      {sq_insert_head(nullptr, a), -1, "NULL != _pThis"},
      {sq_insert_tail(&q, nullptr), -2, "NULL != _pNewEntryData"},
      {sq_insert_after(&q, nullptr, a), -2, "NULL != _pListEntryData"},
      {sq_insert_before(&q, a, nullptr), -3, "NULL != _pNewEntryData"},
      {sqe_unlock(nullptr), -1, "NULL != _p"},
  };
  EXPECT_EQ(nullptr, sq_find(&q, nullptr, nullptr));
  EXPECT_EQ(nullptr, sqe_new(0));
  // Detached before the file is closed, so that later assertion output does not go to a closed
  // stream.
  fpDebugFile = nullptr;
  std::rewind(out);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, out)) text += line;
  std::fclose(out);
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, c.got) << c.expr;
    EXPECT_NE(std::string::npos, text.find(std::string("Assertion '") + c.expr + "' failed.\r\n")) << c.expr;
  }
  EXPECT_NE(std::string::npos, text.find("src/safe_circle_queue: "));
  EXPECT_NE(std::string::npos, text.find("sqe_new: Assertion '0 != _uSize' failed."));
  EXPECT_NE(std::string::npos, text.find("Assertion 'NULL != _pcbk' failed."));
  // Each insert with this item was refused, so the queue never took it and it is deleted directly.
  sqe_delete(a);
  sq_destruct(&q);
}

TEST(SafeQueue, LockedEntryBlocksSearchesThatReachIt) {
  SafeCircleQueue q;
  sq_construct(&q);
  Item *a = NewItem(1), *b = NewItem(2);
  sq_insert_tail(&q, a);
  sq_insert_tail(&q, b);
  int one = 1, two = 2;
  // Keeps entry 1 locked in this thread until the unlock below.
  void *held = sq_find(&q, MatchValue, &one);
  ASSERT_EQ(a, held);
  std::atomic<bool> done{false};
  void *other = nullptr;
  std::thread t([&] {
    other = sq_find(&q, MatchValue, &two);  // walks over a: must wait
    done = true;
    if (other) sqe_unlock(other);  // the finder's lock: only its own thread may release it
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The searched value is in the second entry, but the walk starts at the first and has to stop at
  // its lock.
  EXPECT_FALSE(done);
  sqe_unlock(held);
  // The join comes before reading other, which is a plain pointer written by the thread.
  t.join();
  EXPECT_EQ(b, other);
  sqe_delete(sq_remove(&q, MatchAll, nullptr));
  sqe_delete(sq_remove(&q, MatchAll, nullptr));
  sq_destruct(&q);
}

TEST(SafeQueue, ThreadsInsertAndRemoveTheirOwnEntries) {
  SafeCircleQueue q;
  sq_construct(&q);
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  std::atomic<int> removed{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own range of values, for example 600 to 899 for thread 2, so no
        // thread can remove an entry of another.
        Item *it = NewItem(t * kEach + i);
        (i % 2 ? sq_insert_head : sq_insert_tail)(&q, it);
      }
      for (int i = 0; i < kEach; ++i) {
        int v = t * kEach + i;
        // Entries of all threads are mixed at both ends, so this walk passes entries that others
        // are inserting or removing.
        void *r = sq_remove(&q, MatchValue, &v);
        if (r) {
          ++removed;
          sqe_delete(r);
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  // Four threads with 300 entries each must give 1200 removals; a lower number means that an entry
  // was lost from the links.
  EXPECT_EQ(kThreads * kEach, removed.load());
  EXPECT_TRUE(Forward(&q).empty());
  sq_destruct(&q);
}

}  // namespace
