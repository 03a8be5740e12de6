/* Two small containers of libqorvex: a growable list of owned string copies
 * (sList) and the safe circle queue, a circular doubly linked list of
 * caller-allocated entries in which the queue and every entry have a mutex of
 * their own, so a found entry can be handed out still locked while other
 * threads go on using the queue. */
#ifndef QX_LIST_H
#define QX_LIST_H

#include <pthread.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* ---- string list (no lock: its user serialises) ---- */

typedef struct sList sList;
struct sList {
  int count;
  char **items;
  /* Filled by sList_Init; callers may call through them or directly. */
  int (*Add)(sList *list, const char *text);
  int (*Clear)(sList *list);
  int (*Insert)(sList *list, const char *text, int index);
  int (*Delete)(sList *list, int index);
  int (*Init)(sList *list);
  int (*Destroy)(sList *list);
  int (*IndexOf)(sList *list, const char *text);
};

QX_API int sList_Init(sList *list);
/* Appends a copy of text; 0, or -1 when memory runs out (list unchanged). */
QX_API int sList_Add(sList *list, const char *text);
/* Inserts a copy at index 0..count (count appends); -1 for another index or
 * when memory runs out (list unchanged), else 0. */
QX_API int sList_Insert(sList *list, const char *text, int index);
/* Frees the string at index 0..count-1 and closes the gap; -1 otherwise. */
QX_API int sList_Delete(sList *list, int index);
/* Index of the first string equal to text, else -1. */
QX_API int sList_IndexOf(sList *list, const char *text);
/* Frees every string, keeps the array; 0. */
QX_API int sList_Clear(sList *list);
/* Frees every string and the array; 0. */
QX_API int sList_Destroy(sList *list);

/* ---- safe circle queue ---- */

typedef struct SafeCircleEntry {
  pthread_mutex_t mutex;
  struct SafeCircleEntry *next;
  struct SafeCircleEntry *prev;
} SafeCircleEntry;

/* The head is the sentinel of the circle: an empty queue points first and
 * last at the head itself. The caller owns the storage. */
typedef struct SafeCircleQueue {
  pthread_mutex_t mutex;
  SafeCircleEntry *first;
  SafeCircleEntry *last;
} SafeCircleQueue;

/* 0 for a match, anything else otherwise. Runs with the queue mutex and the
 * entry's mutex held: it must not call the queue. */
typedef int (*sq_match_cb)(void *data, void *arg);

QX_API int sq_construct(SafeCircleQueue *queue);
QX_API int sq_destruct(SafeCircleQueue *queue);
/* 0, -1 null queue, -2 null data. */
QX_API int sq_insert_head(SafeCircleQueue *queue, void *data);
QX_API int sq_insert_tail(SafeCircleQueue *queue, void *data);
/* 0, -1 null queue, -2 null list entry, -3 null new entry. */
QX_API int sq_insert_after(SafeCircleQueue *queue, void *listData, void *newData);
QX_API int sq_insert_before(SafeCircleQueue *queue, void *listData, void *newData);
/* Unlinks (does not free) the first match from the head; its data or NULL. */
QX_API void *sq_remove(SafeCircleQueue *queue, sq_match_cb callback, void *arg);
/* The first match from the head (or from the last entry backwards), returned
 * with its entry mutex locked: release it with sqe_unlock. NULL when none. */
QX_API void *sq_find(SafeCircleQueue *queue, sq_match_cb callback, void *arg);
QX_API void *sq_find_reverse(SafeCircleQueue *queue, sq_match_cb callback, void *arg);
/* A new unlinked entry with size bytes of user data (not cleared); NULL for
 * size 0 or when memory runs out. */
QX_API void *sqe_new(unsigned int size);
QX_API void sqe_delete(void *data);
/* 0, or -1 for NULL. */
QX_API int sqe_unlock(void *data);

QX_END_DECLS

#endif
