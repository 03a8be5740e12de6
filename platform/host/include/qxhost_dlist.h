/* The host's list facility: a doubly linked list of fixed-size elements
 * (each node holds a copy) with its own mutex, which callers take explicitly
 * with adt_dlist_lock; the list operations themselves do not lock. */
#ifndef QXHOST_DLIST_H
#define QXHOST_DLIST_H

#include "qx_export.h"

QX_BEGIN_DECLS

typedef struct adt_dlist adt_dlist;
typedef struct adt_dlist_node adt_dlist_node;

/* A new empty list, NULL when memory is short or the size is not positive. */
QX_API adt_dlist *adt_dlist_create(int elementSize);
/* Copies `element` into a new node inserted after `node`, or at the tail when
 * `node` is NULL; returns the new node, NULL on failure. */
QX_API adt_dlist_node *adt_dlist_add(adt_dlist *list, adt_dlist_node *node, const void *element);
/* Unlinks and frees the node; 1, or 0 for a NULL list or node. */
QX_API int adt_dlist_remove(adt_dlist *list, adt_dlist_node *node);
QX_API adt_dlist_node *adt_dlist_head(adt_dlist *list);
QX_API adt_dlist_node *adt_dlist_next(adt_dlist_node *node);
QX_API int adt_dlist_size(adt_dlist *list);
QX_API void *adt_dlist_getdata(adt_dlist_node *node);
QX_API int adt_dlist_lock(adt_dlist *list);
QX_API int adt_dlist_unlock(adt_dlist *list);
/* Frees every node and the list. */
QX_API int adt_dlist_destroy(adt_dlist *list);

QX_END_DECLS

#endif
