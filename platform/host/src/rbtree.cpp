// Intrusive red-black tree (colour in the low bit of the parent word:
// 0 red, 1 black).
#include "qxhost_rbtree.h"

namespace {
// Rebalances a binary tree whose nodes belong to the caller; nothing is allocated, freed or
// compared here. The caller links a red node in its place and then calls rb_insert_color, while
// rb_erase both unlinks and rebalances. Both restore two rules by recolouring and rotating: a red
// node has no red child, and each path down to a null link passes equally many black nodes. Node
// addresses must be even, because the colour shares the parent word.
constexpr unsigned long kBlack = 1;

inline rb_node *parent_of(const rb_node *n) { return rb_parent(n); }
inline bool is_red(const rb_node *n) { return n != nullptr && !(n->__rb_parent_color & kBlack); }
inline bool is_black(const rb_node *n) { return !is_red(n); }
inline void set_black(rb_node *n) { n->__rb_parent_color |= kBlack; }
inline void set_red(rb_node *n) { n->__rb_parent_color &= ~kBlack; }
inline void set_parent(rb_node *n, rb_node *p) {
  n->__rb_parent_color = (n->__rb_parent_color & kBlack) | reinterpret_cast<unsigned long>(p);
}
inline void copy_colour(rb_node *to, const rb_node *from) {
  to->__rb_parent_color = (to->__rb_parent_color & ~kBlack) | (from->__rb_parent_color & kBlack);
}

void replace_child(rb_node *parent, rb_node *old_child, rb_node *new_child, rb_root *root) {
  if (parent == nullptr)
    root->rb_node = new_child;
  else if (parent->rb_left == old_child)
    parent->rb_left = new_child;
  else
    parent->rb_right = new_child;
}

void rotate_left(rb_node *x, rb_root *root) {
  rb_node *y = x->rb_right;
  x->rb_right = y->rb_left;
  if (y->rb_left) set_parent(y->rb_left, x);
  rb_node *p = parent_of(x);
  set_parent(y, p);
  replace_child(p, x, y, root);
  y->rb_left = x;
  set_parent(x, y);
}

void rotate_right(rb_node *x, rb_root *root) {
  rb_node *y = x->rb_left;
  x->rb_left = y->rb_right;
  if (y->rb_right) set_parent(y->rb_right, x);
  rb_node *p = parent_of(x);
  set_parent(y, p);
  replace_child(p, x, y, root);
  y->rb_right = x;
  set_parent(x, y);
}

// x may be null, so which side of xp it stands on is passed in.
void erase_fixup(rb_node *x, rb_node *xp, bool left, rb_root *root) {
  // The side at x is one black node short. The sibling w is never null here, as its side must hold
  // that extra black.
  while (x != root->rb_node && is_black(x)) {
    if (left) {
      rb_node *w = xp->rb_right;
      if (is_red(w)) {
        set_black(w);
        set_red(xp);
        rotate_left(xp, root);
        w = xp->rb_right;
      }
      // Reddening w takes one black from its side too, so the shortage moves up to xp; if xp is
      // red, the loop ends and the last line blackens it.
      if (is_black(w->rb_left) && is_black(w->rb_right)) {
        set_red(w);
        x = xp;
        xp = parent_of(x);
        left = xp != nullptr && x == xp->rb_left;
      } else {
        // The final rotation needs a red far child, so a red near child is first rotated towards
        // that side.
        if (is_black(w->rb_right)) {
          set_black(w->rb_left);
          set_red(w);
          rotate_right(w, root);
          w = xp->rb_right;
        }
        // w takes over xp's place and colour, so nothing changes for the nodes above, and the
        // short side gains a black node.
        copy_colour(w, xp);
        set_black(xp);
        set_black(w->rb_right);
        rotate_left(xp, root);
        x = root->rb_node;
        break;
      }
    } else {
      rb_node *w = xp->rb_left;
      if (is_red(w)) {
        set_black(w);
        set_red(xp);
        rotate_right(xp, root);
        w = xp->rb_left;
      }
      if (is_black(w->rb_left) && is_black(w->rb_right)) {
        set_red(w);
        x = xp;
        xp = parent_of(x);
        left = xp != nullptr && x == xp->rb_left;
      } else {
        if (is_black(w->rb_left)) {
          set_black(w->rb_right);
          set_red(w);
          rotate_left(w, root);
          w = xp->rb_left;
        }
        copy_colour(w, xp);
        set_black(xp);
        set_black(w->rb_left);
        rotate_right(xp, root);
        x = root->rb_node;
        break;
      }
    }
  }
  // x is null here only when the erased node was the last one.
  if (x) set_black(x);
}

rb_node *deepest_left(const rb_node *n) {
  for (;;) {
    if (n->rb_left)
      n = n->rb_left;
    else if (n->rb_right)
      n = n->rb_right;
    else
      return const_cast<rb_node *>(n);
  }
}
}  // namespace

void rb_insert_color(rb_node *z, rb_root *root) {
  rb_node *p;
  while ((p = parent_of(z)) != nullptr && is_red(p)) {
    rb_node *g = parent_of(p);  // a red node is never the root
    if (p == g->rb_left) {
      rb_node *u = g->rb_right;
      // With a red uncle, recolouring keeps the black counts but may leave g red under a red
      // parent, so the loop goes on from g.
      if (is_red(u)) {
        set_black(p);
        set_black(u);
        set_red(g);
        z = g;
        continue;
      }
      // An inner z would still sit under a red parent after the rotation at g, so it is first
      // turned into the outer shape.
      if (z == p->rb_right) {
        rotate_left(p, root);
        z = p;
        p = parent_of(z);
      }
      set_black(p);
      set_red(g);
      rotate_right(g, root);
    } else {
      rb_node *u = g->rb_left;
      if (is_red(u)) {
        set_black(p);
        set_black(u);
        set_red(g);
        z = g;
        continue;
      }
      if (z == p->rb_left) {
        rotate_right(p, root);
        z = p;
        p = parent_of(z);
      }
      set_black(p);
      set_red(g);
      rotate_left(g, root);
    }
  }
  set_black(root->rb_node);
}

void rb_erase(rb_node *z, rb_root *root) {
  rb_node *y = z;
  if (z->rb_left && z->rb_right) {
    y = z->rb_right;
    while (y->rb_left) y = y->rb_left;
  }
  rb_node *x = y->rb_left ? y->rb_left : y->rb_right;
  rb_node *xp = parent_of(y);
  bool left = xp != nullptr && xp->rb_left == y;
  if (x) set_parent(x, xp);
  replace_child(xp, y, x, root);
  // Read before y takes z's colour below: the tree loses y's colour, not z's, and losing a red
  // node shortens no path.
  bool removed_black = is_black(y);
  if (y != z) {
    // Move y into z's place, taking z's colour and links.
    if (xp == z) {
      xp = y;  // y was z's right child; x stays y's right child
      left = false;
    }
    rb_node *zp = parent_of(z);
    y->__rb_parent_color = z->__rb_parent_color;
    y->rb_left = z->rb_left;
    // If y was z's right child, replace_child above has already set z->rb_right to x, so y does
    // not end up pointing at itself.
    y->rb_right = z->rb_right;
    if (y->rb_left) set_parent(y->rb_left, y);
    if (y->rb_right) set_parent(y->rb_right, y);
    replace_child(zp, z, y, root);
  }
  if (removed_black) erase_fixup(x, xp, left, root);
}

rb_node *rb_first_postorder(const rb_root *root) {
  if (root == nullptr || root->rb_node == nullptr) return nullptr;
  return deepest_left(root->rb_node);
}

// Children come before their parent: with root 2 over 1 and 3 the order is 1, 3, 2, null. Fetch
// the next node before freeing the current one, since its parent word is read here.
rb_node *rb_next_postorder(const rb_node *node) {
  if (node == nullptr) return nullptr;
  rb_node *p = parent_of(node);
  if (p && node == p->rb_left && p->rb_right) return deepest_left(p->rb_right);
  return p;
}
