/* Red-black tree of the host, intrusive: the links live in the caller's
 * record. Colour is kept in the low bit of the parent word. */
#ifndef QXHOST_RBTREE_H
#define QXHOST_RBTREE_H

#include <stddef.h>
#include "qx_export.h"

QX_BEGIN_DECLS

struct rb_node {
  unsigned long __rb_parent_color;
  struct rb_node *rb_right;
  struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
  struct rb_node *rb_node;
};

#define RB_ROOT_INIT {NULL}
#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

/* Links a new node at the leaf slot *link under parent; call rb_insert_color
 * afterwards to rebalance. */
static inline void rb_link_node(struct rb_node *node, struct rb_node *parent,
                                struct rb_node **link) {
  node->__rb_parent_color = (unsigned long)parent; /* red */
  node->rb_left = node->rb_right = NULL;
  *link = node;
}

QX_API void rb_insert_color(struct rb_node *node, struct rb_root *root);
QX_API void rb_erase(struct rb_node *node, struct rb_root *root);
QX_API struct rb_node *rb_first_postorder(const struct rb_root *root);
QX_API struct rb_node *rb_next_postorder(const struct rb_node *node);

QX_END_DECLS

#endif
