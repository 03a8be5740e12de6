// Host list facility: doubly linked nodes holding copies of fixed-size
// elements, with a mutex the callers take explicitly.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "qxhost_dlist.h"

// Keeps each element in one malloc block behind its links, so adding copies the bytes in and
// removing frees both at once. None of the list operations takes the mutex; callers sharing a list
// hold adt_dlist_lock across a whole walk or change, and must not lock twice, as the mutex is not
// recursive.
struct adt_dlist_node {
  adt_dlist_node *next;
  adt_dlist_node *prev;
  // the element bytes follow
  unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
};

struct adt_dlist {
  adt_dlist_node *head = nullptr;
  adt_dlist_node *tail = nullptr;
  int elementSize = 0;
  int count = 0;
  std::mutex lock;
};

adt_dlist *adt_dlist_create(int elementSize) {
  if (elementSize <= 0) return nullptr;
  adt_dlist *list = new (std::nothrow) adt_dlist;
  if (list != nullptr) list->elementSize = elementSize;
  return list;
}

adt_dlist_node *adt_dlist_add(adt_dlist *list, adt_dlist_node *node, const void *element) {
  if (list == nullptr || element == nullptr) return nullptr;
  auto *n = static_cast<adt_dlist_node *>(
      std::malloc(sizeof(adt_dlist_node) + static_cast<size_t>(list->elementSize)));
  if (n == nullptr) return nullptr;
  std::memcpy(n->data(), element, static_cast<size_t>(list->elementSize));
  // A null node means append. In A B, adding after A links A, new, B; in an empty list after stays
  // null and the new node becomes both head and tail. A given node must belong to this list.
  adt_dlist_node *after = node != nullptr ? node : list->tail;
  n->prev = after;
  n->next = after != nullptr ? after->next : list->head;
  if (n->next != nullptr)
    n->next->prev = n;
  else
    list->tail = n;
  if (after != nullptr)
    after->next = n;
  else
    list->head = n;
  ++list->count;
  return n;
}

// Frees the node, so its data pointer dies too; a walk must fetch the next node first.
int adt_dlist_remove(adt_dlist *list, adt_dlist_node *node) {
  if (list == nullptr || node == nullptr) return 0;
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  --list->count;
  std::free(node);
  return 1;
}

adt_dlist_node *adt_dlist_head(adt_dlist *list) { return list ? list->head : nullptr; }
adt_dlist_node *adt_dlist_next(adt_dlist_node *node) { return node ? node->next : nullptr; }
int adt_dlist_size(adt_dlist *list) { return list ? list->count : 0; }
void *adt_dlist_getdata(adt_dlist_node *node) { return node ? node->data() : nullptr; }

int adt_dlist_lock(adt_dlist *list) {
  if (list == nullptr) return -1;
  list->lock.lock();
  return 0;
}

int adt_dlist_unlock(adt_dlist *list) {
  if (list == nullptr) return -1;
  list->lock.unlock();
  return 0;
}

int adt_dlist_destroy(adt_dlist *list) {
  if (list == nullptr) return -1;
  for (adt_dlist_node *n = list->head; n != nullptr;) {
    // Read before the free, since the link is part of the freed block.
    adt_dlist_node *next = n->next;
    std::free(n);
    n = next;
  }
  // The mutex goes with the list, so nobody may hold or await it by now.
  delete list;
  return 0;
}
