#pragma once
// The ordered container: a sorted singly linked list (kind 1) or a red-black
// tree (kind 2) behind one record of operations. Elements are untyped
// pointers owned by the store's user; the store frees an element only inside
// Remove and Destroy, through the function the caller passes. Duplicates are
// kept after the equal elements already stored; Find and Remove act on the
// first equal element in order. A null free function frees nothing. Insert
// and Remove return the new root, which the owner stores back.
//
// In the list kind every node heads the list of the nodes after it, so Insert
// and Remove may be given a node in place of the root to work after that node
// (the named tables use this to insert next to a known neighbour).

struct TreeNode;  // opaque; the two kinds use their own layouts

using TreeCompare = int (*)(const void* a, const void* b);
using TreeFree = void (*)(void* element);

struct TreeStoreOps {
  int Kind = 1;
  void* (*Element)(TreeNode* node) = nullptr;
  TreeNode* (*Insert)(TreeNode* root, void* element, TreeCompare compare) = nullptr;
  TreeNode* (*Find)(TreeNode* root, const void* key, TreeCompare compare) = nullptr;
  TreeNode* (*FirstNode)(TreeNode* root) = nullptr;
  TreeNode* (*NextNode)(TreeNode* node) = nullptr;
  TreeNode* (*NthNode)(TreeNode* root, int n) = nullptr;
  void* (*NthElement)(TreeNode* root, int n) = nullptr;
  int (*Count)(TreeNode* root) = nullptr;
  void* (*PopFirst)(TreeNode** root, TreeStoreOps ops, TreeCompare compare) = nullptr;
  TreeNode* (*Remove)(TreeNode* root, const void* key, TreeCompare compare, TreeFree free_element) = nullptr;
  void (*FreeNodes)(TreeNode* root) = nullptr;
  void (*Destroy)(TreeNode* root, TreeFree free_element) = nullptr;
};

// Kind 2 gives the red-black tree; any other kind the sorted list. The kind
// given is stored in slot 0 either way.
void TreeStoreInit(int kind, TreeStoreOps* ops);
