/*
 * Checks an intrusive red-black tree by building it from shuffled keys, erasing in another order
 * and walking it. Insert does the descent that the tree leaves to its user, and Check recurses
 * over the result, reporting broken rules as test failures. The nodes live inside vector elements,
 * so each vector gets its full size before the first insert and must not grow afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "qxhost_rbtree.h"

namespace {

struct Item {
  rb_node node;
  int key;
};

// The lowest bit of the parent word is the colour, set for black. A null child counts as black.
bool IsRed(const rb_node *n) { return n && !(n->__rb_parent_color & 1); }

// Checks order, parent links, colours; returns the black height.
int Check(const rb_node *n, const rb_node *parent, int lo, int hi) {
  if (n == nullptr) return 1;
  EXPECT_EQ(parent, rb_parent(n));
  int key = rb_entry(n, Item, node)->key;
  // Both bounds are exclusive and narrow on the way down: below a root of key 5, the left side
  // must lie in (-1, 5), so a duplicate 5 fails too.
  EXPECT_LT(lo, key);
  EXPECT_GT(hi, key);
  if (IsRed(n)) {
    EXPECT_FALSE(IsRed(n->rb_left));
    EXPECT_FALSE(IsRed(n->rb_right));
  }
  int l = Check(n->rb_left, n, lo, key);
  int r = Check(n->rb_right, n, key, hi);
  EXPECT_EQ(l, r);
  // Red nodes add nothing to the height: a single black node gives 2, a red one 1.
  return l + (IsRed(n) ? 0 : 1);
}

void Insert(rb_root *root, Item *item) {
  // Points at the slot to fill, not at a node, so an empty root and a left or right child are
  // handled alike.
  rb_node **link = &root->rb_node, *parent = nullptr;
  while (*link) {
    parent = *link;
    link = item->key < rb_entry(parent, Item, node)->key ? &parent->rb_left : &parent->rb_right;
  }
  // Linking only hangs the node in place; the second call recolours and rotates, and may change
  // the root.
  rb_link_node(&item->node, parent, link);
  rb_insert_color(&item->node, root);
}

TEST(HostRbTree, RandomInsertEraseKeepsInvariants) {
  std::mt19937 rng(7);
  std::vector<Item> items(2000);
  for (size_t i = 0; i < items.size(); ++i) items[i].key = static_cast<int>(i);
  std::shuffle(items.begin(), items.end(), rng);
  rb_root root = RB_ROOT_INIT;
  std::set<int> keys;
  for (auto &it : items) {
    Insert(&root, &it);
    keys.insert(it.key);
  }
  EXPECT_FALSE(IsRed(root.rb_node));
  Check(root.rb_node, nullptr, -1, 1 << 30);
  // Erase in another random order (the nodes themselves must not move).
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < order.size(); ++i) {
    rb_erase(&items[order[i]].node, &root);
    keys.erase(items[order[i]].key);
    // Checking walks the whole tree, so it runs on 21 of the 2000 erasures, the first included.
    if (i % 97 == 0) {
      Check(root.rb_node, nullptr, -1, 1 << 30);
      EXPECT_FALSE(IsRed(root.rb_node));
    }
  }
  EXPECT_EQ(nullptr, root.rb_node);
}

TEST(HostRbTree, PostOrderVisitsChildrenBeforeParents) {
  std::vector<Item> items(100);
  rb_root root = RB_ROOT_INIT;
  for (int i = 0; i < 100; ++i) {
    // 37 shares no factor with 100, so the keys 0, 37, 74, 11 and so on take each value below 100
    // once.
    items[static_cast<size_t>(i)].key = (i * 37) % 100;
    Insert(&root, &items[static_cast<size_t>(i)]);
  }
  std::set<const rb_node *> seen;
  for (rb_node *n = rb_first_postorder(&root); n; n = rb_next_postorder(n)) {
    if (n->rb_left) {
      EXPECT_TRUE(seen.count(n->rb_left));
    }
    if (n->rb_right) {
      EXPECT_TRUE(seen.count(n->rb_right));
    }
    // Fails on a second visit; with the size check below, each node is visited exactly once.
    EXPECT_TRUE(seen.insert(n).second);
  }
  EXPECT_EQ(100u, seen.size());
  rb_root empty = RB_ROOT_INIT;
  EXPECT_EQ(nullptr, rb_first_postorder(&empty));
}

}  // namespace
