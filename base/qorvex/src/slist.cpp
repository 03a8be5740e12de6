// String list: a growable array of owned string copies.
#include <cstring>

#include "qx_dvrmem.h"
#include "qx_list.h"

namespace {

// Accounting pool of the list's blocks.
constexpr const char *kPoolPath = "src/slist";

// The caller owns the copy and releases it with dvrFree; null means that memory ran out.
char *copy_text(const char *text) {
  size_t n = std::strlen(text) + 1;
  char *p = static_cast<char *>(dvrMalloc(static_cast<unsigned>(n), kPoolPath, __LINE__));
  if (p != nullptr) std::memcpy(p, text, n);
  return p;
}

// Makes room for one more pointer; false (array unchanged) when memory runs
// out.
bool grow(sList *list) {
  // The block is sized from count alone and no capacity is kept, so each insert reallocates. A
  // list of 3 asks for 4 pointers.
  size_t bytes = sizeof(char *) * static_cast<size_t>(list->count + 1);
  void *p = dvrRealloc(list->items, static_cast<unsigned>(bytes), kPoolPath, __LINE__);
  if (p == nullptr) return false;
  list->items = static_cast<char **>(p);
  return true;
}

}  // namespace

// Sets the fields without freeing what they held, so a filled list needs sList_Destroy first.
int sList_Init(sList *list) {
  if (list == nullptr) return -1;
  list->count = 0;
  list->items = nullptr;
  list->Add = sList_Add;
  list->Clear = sList_Clear;
  list->Insert = sList_Insert;
  list->Delete = sList_Delete;
  list->Init = sList_Init;
  list->Destroy = sList_Destroy;
  list->IndexOf = sList_IndexOf;
  return 0;
}

int sList_Add(sList *list, const char *text) {
  if (list == nullptr) return -1;
  return sList_Insert(list, text, list->count);
}

// An index equal to count appends. The copy and the larger array are both obtained before anything
// moves, so a failure leaves the list's contents as they were.
int sList_Insert(sList *list, const char *text, int index) {
  if (list == nullptr || text == nullptr || index < 0 || index > list->count) return -1;
  char *copy = copy_text(text);
  if (copy == nullptr) return -1;
  if (!grow(list)) {
    dvrFree(copy);
    return -1;
  }
  // With 3 entries and index 1, the pointers at 1 and 2 move to 2 and 3. The ranges overlap, hence
  // memmove.
  std::memmove(&list->items[index + 1], &list->items[index],
               sizeof(char *) * static_cast<size_t>(list->count - index));
  list->items[index] = copy;
  ++list->count;
  return 0;
}

int sList_Delete(sList *list, int index) {
  if (list == nullptr || index < 0 || index >= list->count) return -1;
  dvrFree(list->items[index]);
  // Closes the gap: deleting index 0 of 3 moves two pointers down. The array block keeps its size.
  std::memmove(&list->items[index], &list->items[index + 1],
               sizeof(char *) * static_cast<size_t>(list->count - index - 1));
  --list->count;
  return 0;
}

// Case matters, and the first of several equal strings wins.
int sList_IndexOf(sList *list, const char *text) {
  if (list == nullptr || text == nullptr) return -1;
  for (int i = 0; i < list->count; ++i)
    if (std::strcmp(list->items[i], text) == 0) return i;
  return -1;
}

// Frees the strings but keeps the pointer array for later inserts.
int sList_Clear(sList *list) {
  if (list == nullptr) return -1;
  for (int i = 0; i < list->count; ++i) dvrFree(list->items[i]);
  list->count = 0;
  return 0;
}

// Leaves count at 0 and items null with the method pointers still set, so the list can be filled
// again.
int sList_Destroy(sList *list) {
  if (list == nullptr) return -1;
  sList_Clear(list);
  dvrFree(list->items);
  list->items = nullptr;
  return 0;
}
