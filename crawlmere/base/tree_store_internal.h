#pragma once
// Checks of the red-black tree's shape, for tests only.
#include "crawlmere/base/tree_store.h"

// The black height of a valid tree (0 when empty), or -1 when the root is
// red, a red node has a red child, black heights differ or a parent link is
// wrong.
int RbTreeCheck(TreeNode* root);
// Number of nodes on the longest path from the root.
int RbTreeHeight(TreeNode* root);
