// Safe circle queue: the head is the sentinel of a circular doubly linked
// list; the queue and every entry have a mutex. Lock order: queue, then
// entries in list order, then a new entry.
#define QX_SRC "src/safe_circle_queue"

#include <cstddef>
#include <cstring>

#include "qx_assert.h"
#include "qx_dvrmem.h"
#include "qx_list.h"
#include "qx_log.h"

namespace {

// Keeps caller data in a circular list whose links are hidden in a header in front of each data
// block. Callers get a block from sqe_new, insert it, and look it up with a callback that returns
// 0 for a match. A find hands the block back with its entry mutex still locked, so the caller must
// call sqe_unlock, and do so before using the queue again. A removal hands it back unlocked and
// out of the list, ready for sqe_delete or another insert. The queue mutex guards all links.
SafeCircleEntry *head_of(SafeCircleQueue *q) { return reinterpret_cast<SafeCircleEntry *>(q); }

// The head's link words sit where an entry's do, so the head can stand in
// the circle as its sentinel.
static_assert(offsetof(SafeCircleQueue, first) == offsetof(SafeCircleEntry, next), "head layout");
static_assert(offsetof(SafeCircleQueue, last) == offsetof(SafeCircleEntry, prev), "head layout");

// Valid only for pointers that came from sqe_new, which places the header directly before the
// data.
SafeCircleEntry *entry_of(void *data) {
  return reinterpret_cast<SafeCircleEntry *>(static_cast<char *>(data) - sizeof(SafeCircleEntry));
}
void *data_of(SafeCircleEntry *e) { return reinterpret_cast<char *>(e) + sizeof(SafeCircleEntry); }

// Links e between prev and next.
void link_between(SafeCircleEntry *e, SafeCircleEntry *prev, SafeCircleEntry *next) {
  e->prev = prev;
  e->next = next;
  prev->next = e;
  next->prev = e;
}

int insert_at_end(SafeCircleQueue *q, void *data, bool head) {
  pthread_mutex_lock(&q->mutex);
  SafeCircleEntry *e = entry_of(data);
  pthread_mutex_lock(&e->mutex);
  SafeCircleEntry *h = head_of(q);
  // An empty queue needs no special case: first and last are then the head itself, so the new
  // entry gets the head on both sides.
  if (head)
    link_between(e, h, q->first);
  else
    link_between(e, q->last, h);
  pthread_mutex_unlock(&e->mutex);
  pthread_mutex_unlock(&q->mutex);
  return 0;
}

// listData must already be in this queue and differ from newData, as both entry mutexes are held
// together. The neighbour on the other side is not locked; the queue mutex covers its links.
int insert_next_to(SafeCircleQueue *q, void *listData, void *newData, bool after) {
  pthread_mutex_lock(&q->mutex);
  SafeCircleEntry *at = entry_of(listData);
  SafeCircleEntry *e = entry_of(newData);
  pthread_mutex_lock(&at->mutex);
  pthread_mutex_lock(&e->mutex);
  if (after)
    link_between(e, at, at->next);
  else
    link_between(e, at->prev, at);
  pthread_mutex_unlock(&e->mutex);
  pthread_mutex_unlock(&at->mutex);
  pthread_mutex_unlock(&q->mutex);
  return 0;
}

// With the queue mutex held: the first entry the callback matches, walking
// forward or backward, returned locked; null when none matches.
SafeCircleEntry *search_locked(SafeCircleQueue *q, sq_match_cb cb, void *arg, bool forward) {
  SafeCircleEntry *h = head_of(q);
  // Stepping on after the entry is unlocked works because links change only under the queue mutex,
  // which the caller holds.
  for (SafeCircleEntry *e = forward ? q->first : q->last; e != h; e = forward ? e->next : e->prev) {
    pthread_mutex_lock(&e->mutex);
    // The callback runs with the queue and entry mutexes held, so it must not call back into this
    // queue.
    if (cb(data_of(e), arg) == 0) return e;
    pthread_mutex_unlock(&e->mutex);
  }
  return nullptr;
}

void *find(SafeCircleQueue *q, sq_match_cb cb, void *arg, bool forward) {
  pthread_mutex_lock(&q->mutex);
  SafeCircleEntry *e = search_locked(q, cb, arg, forward);
  // Only the queue mutex is released here; the entry found stays locked for the caller. Until it
  // is unlocked, a search that reaches it waits while holding the queue mutex.
  pthread_mutex_unlock(&q->mutex);
  return e ? data_of(e) : nullptr;
}

}  // namespace

int sq_construct(SafeCircleQueue *_pThis) {
  QX_CHECK(NULL != _pThis, -1);
  std::memset(_pThis, 0, sizeof *_pThis);
  // Empty means that the head points to itself both ways, which is also where each walk ends.
  _pThis->first = _pThis->last = head_of(_pThis);
  return pthread_mutex_init(&_pThis->mutex, nullptr);
}

int sq_destruct(SafeCircleQueue *_pThis) {
  QX_CHECK(NULL != _pThis, -1);
  int r = pthread_mutex_destroy(&_pThis->mutex);
  // Entries still linked are not freed. The links become null instead of pointing to the head, so
  // the queue needs sq_construct before it is used again.
  std::memset(_pThis, 0, sizeof *_pThis);
  return r;
}

int sq_insert_head(SafeCircleQueue *_pThis, void *_pNewEntryData) {
  QX_CHECK(NULL != _pThis, -1);
  QX_CHECK(NULL != _pNewEntryData, -2);
  return insert_at_end(_pThis, _pNewEntryData, true);
}

int sq_insert_tail(SafeCircleQueue *_pThis, void *_pNewEntryData) {
  QX_CHECK(NULL != _pThis, -1);
  QX_CHECK(NULL != _pNewEntryData, -2);
  return insert_at_end(_pThis, _pNewEntryData, false);
}

int sq_insert_after(SafeCircleQueue *_pThis, void *_pListEntryData, void *_pNewEntryData) {
  QX_CHECK(NULL != _pThis, -1);
  QX_CHECK(NULL != _pListEntryData, -2);
  QX_CHECK(NULL != _pNewEntryData, -3);
  return insert_next_to(_pThis, _pListEntryData, _pNewEntryData, true);
}

int sq_insert_before(SafeCircleQueue *_pThis, void *_pListEntryData, void *_pNewEntryData) {
  QX_CHECK(NULL != _pThis, -1);
  QX_CHECK(NULL != _pListEntryData, -2);
  QX_CHECK(NULL != _pNewEntryData, -3);
  return insert_next_to(_pThis, _pListEntryData, _pNewEntryData, false);
}

void *sq_remove(SafeCircleQueue *_pThis, sq_match_cb _pcbk, void *arg) {
  QX_CHECK(NULL != _pThis, nullptr);
  QX_CHECK(NULL != _pcbk, nullptr);
  pthread_mutex_lock(&_pThis->mutex);
  // The search locks the match, so the unlinking waits until a caller that found the entry earlier
  // has unlocked it.
  SafeCircleEntry *e = search_locked(_pThis, _pcbk, arg, true);
  if (e != nullptr) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    pthread_mutex_unlock(&e->mutex);
  }
  pthread_mutex_unlock(&_pThis->mutex);
  return e ? data_of(e) : nullptr;
}

void *sq_find(SafeCircleQueue *_pThis, sq_match_cb _pcbk, void *arg) {
  QX_CHECK(NULL != _pThis, nullptr);
  QX_CHECK(NULL != _pcbk, nullptr);
  return find(_pThis, _pcbk, arg, true);
}

void *sq_find_reverse(SafeCircleQueue *_pThis, sq_match_cb _pcbk, void *arg) {
  QX_CHECK(NULL != _pThis, nullptr);
  QX_CHECK(NULL != _pcbk, nullptr);
  return find(_pThis, _pcbk, arg, false);
}

void *sqe_new(unsigned int _uSize) {
  QX_CHECK(0 != _uSize, nullptr);
  auto *e = static_cast<SafeCircleEntry *>(
      dvrMalloc(static_cast<unsigned>(sizeof(SafeCircleEntry)) + _uSize, QX_SRC, __LINE__));
  if (e == nullptr) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR, "Error. -[%s:%d]-", __func__, __LINE__);
    return nullptr;
  }
  // Only the header is cleared; the data area stays as the allocator returned it.
  std::memset(e, 0, sizeof *e);
  pthread_mutex_init(&e->mutex, nullptr);
  return data_of(e);
}

// The entry must be out of its queue and unlocked, since neither is checked and neighbours would
// keep pointing to freed memory.
void sqe_delete(void *_p) {
  QX_CHECK_VOID(NULL != _p);
  SafeCircleEntry *e = entry_of(_p);
  pthread_mutex_destroy(&e->mutex);
  dvrFree(e);
}

// Ends the lock that sq_find or sq_find_reverse left on the entry; call it once for each
// successful find, from the thread that made it.
int sqe_unlock(void *_p) {
  QX_CHECK(NULL != _p, -1);
  return pthread_mutex_unlock(&entry_of(_p)->mutex) == 0 ? 0 : -1;
}
