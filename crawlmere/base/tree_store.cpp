#include "crawlmere/base/tree_store.h"

#include "crawlmere/base/tree_store_internal.h"

// Both kinds share the element slot; each adds its own links.
struct TreeNode {
  void* element = nullptr;
};

namespace {

struct ListNode : TreeNode {
  ListNode* next = nullptr;
};

constexpr int kRed = 0;
constexpr int kBlack = 1;

struct RbNode : TreeNode {
  RbNode* left = nullptr;
  RbNode* right = nullptr;
  RbNode* parent = nullptr;
  int color = kRed;
};

ListNode* AsList(TreeNode* node) { return static_cast<ListNode*>(node); }
RbNode* AsRb(TreeNode* node) { return static_cast<RbNode*>(node); }

void* NodeElement(TreeNode* node) { return node == nullptr ? nullptr : node->element; }

// ---- Kind 1: sorted singly linked list ----

TreeNode* ListInsert(TreeNode* root, void* element, TreeCompare compare) {
  ListNode* node = new ListNode;
  node->element = element;
  ListNode* first = AsList(root);
  if (first == nullptr) return node;
  if (compare(element, first->element) < 0) {
    node->next = first;
    return node;
  }
  // Stop before the first element that sorts after the new one, so equal
  // elements stay in order of insertion.
  ListNode* at = first;
  while (at->next != nullptr && compare(element, at->next->element) >= 0) at = at->next;
  node->next = at->next;
  at->next = node;
  return root;
}

TreeNode* ListFind(TreeNode* root, const void* key, TreeCompare compare) {
  for (ListNode* at = AsList(root); at != nullptr; at = at->next) {
    int order = compare(key, at->element);
    if (order == 0) return at;
    if (order < 0) return nullptr;  // the rest sorts after the key
  }
  return nullptr;
}

TreeNode* ListFirst(TreeNode* root) { return root; }

TreeNode* ListNext(TreeNode* node) { return node == nullptr ? nullptr : AsList(node)->next; }

TreeNode* ListRemove(TreeNode* root, const void* key, TreeCompare compare, TreeFree free_element) {
  ListNode* first = AsList(root);
  if (first == nullptr) return root;
  ListNode* before = nullptr;
  ListNode* at = first;
  while (at != nullptr) {
    int order = compare(key, at->element);
    if (order == 0) break;
    if (order < 0) return root;
    before = at;
    at = at->next;
  }
  if (at == nullptr) return root;
  if (free_element != nullptr) free_element(at->element);
  TreeNode* new_root = root;
  if (before == nullptr) {
    new_root = at->next;
  } else {
    before->next = at->next;
  }
  delete at;
  return new_root;
}

void ListFreeNodes(TreeNode* root) {
  ListNode* at = AsList(root);
  while (at != nullptr) {
    ListNode* next = at->next;
    delete at;
    at = next;
  }
}

// Frees from the end of the list towards its start: the list is reversed
// first so that no stack or extra memory is needed.
void ListDestroy(TreeNode* root, TreeFree free_element) {
  ListNode* reversed = nullptr;
  ListNode* at = AsList(root);
  while (at != nullptr) {
    ListNode* next = at->next;
    at->next = reversed;
    reversed = at;
    at = next;
  }
  while (reversed != nullptr) {
    ListNode* next = reversed->next;
    if (free_element != nullptr) free_element(reversed->element);
    delete reversed;
    reversed = next;
  }
}

// ---- Kind 2: red-black tree with parent links ----

bool IsRed(const RbNode* node) { return node != nullptr && node->color == kRed; }

RbNode* Leftmost(RbNode* node) {
  if (node == nullptr) return nullptr;
  while (node->left != nullptr) node = node->left;
  return node;
}

// The two sides of a node; the mirror of a side is 1 - side.
constexpr int kLeft = 0;
constexpr int kRight = 1;

RbNode*& Child(RbNode* node, int side) { return side == kLeft ? node->left : node->right; }

// Moves x down on the given side, its child from the other side taking its
// place (kLeft: a left rotation). Parent links are kept; the root may change
// and is returned.
RbNode* Rotate(RbNode* root, RbNode* x, int side) {
  const int other = 1 - side;
  RbNode* y = Child(x, other);
  Child(x, other) = Child(y, side);
  if (Child(y, side) != nullptr) Child(y, side)->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    root = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  Child(y, side) = x;
  x->parent = y;
  return root;
}

RbNode* InsertFixup(RbNode* root, RbNode* z) {
  while (IsRed(z->parent)) {
    RbNode* parent = z->parent;
    RbNode* grand = parent->parent;  // exists: a red node is never the root
    const int side = parent == grand->left ? kLeft : kRight;
    const int other = 1 - side;
    RbNode* uncle = Child(grand, other);
    if (IsRed(uncle)) {
      parent->color = kBlack;
      uncle->color = kBlack;
      grand->color = kRed;
      z = grand;
      continue;
    }
    if (z == Child(parent, other)) {
      z = parent;
      root = Rotate(root, z, side);
      parent = z->parent;
    }
    parent->color = kBlack;
    grand->color = kRed;
    root = Rotate(root, grand, other);
  }
  root->color = kBlack;
  return root;
}

TreeNode* RbInsert(TreeNode* root_node, void* element, TreeCompare compare) {
  RbNode* node = new RbNode;
  node->element = element;
  RbNode* root = AsRb(root_node);
  RbNode* parent = nullptr;
  bool go_left = false;
  // Equal elements go right, so they follow those already stored.
  for (RbNode* at = root; at != nullptr; at = go_left ? at->left : at->right) {
    parent = at;
    go_left = compare(element, at->element) < 0;
  }
  node->parent = parent;
  if (parent == nullptr) {
    root = node;
  } else if (go_left) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  return InsertFixup(root, node);
}

// The first equal element in order: after an equal node, the left subtree
// may still hold an earlier one.
TreeNode* RbFind(TreeNode* root, const void* key, TreeCompare compare) {
  RbNode* found = nullptr;
  RbNode* at = AsRb(root);
  while (at != nullptr) {
    int order = compare(key, at->element);
    if (order == 0) {
      found = at;
      at = at->left;
    } else if (order < 0) {
      at = at->left;
    } else {
      at = at->right;
    }
  }
  return found;
}

TreeNode* RbFirst(TreeNode* root) { return Leftmost(AsRb(root)); }

TreeNode* RbNext(TreeNode* node_in) {
  RbNode* node = AsRb(node_in);
  if (node == nullptr) return nullptr;
  if (node->right != nullptr) return Leftmost(node->right);
  RbNode* parent = node->parent;
  while (parent != nullptr && node == parent->right) {
    node = parent;
    parent = parent->parent;
  }
  return parent;
}

// Restores the rules after a black node was taken out; x (possibly null)
// took its place under x_parent.
RbNode* RemoveFixup(RbNode* root, RbNode* x, RbNode* x_parent) {
  while (x != root && !IsRed(x)) {
    const int side = x == x_parent->left ? kLeft : kRight;
    const int other = 1 - side;
    RbNode* w = Child(x_parent, other);
    if (IsRed(w)) {
      w->color = kBlack;
      x_parent->color = kRed;
      root = Rotate(root, x_parent, side);
      w = Child(x_parent, other);
    }
    if (!IsRed(w->left) && !IsRed(w->right)) {
      w->color = kRed;
      x = x_parent;
      x_parent = x->parent;
    } else {
      if (!IsRed(Child(w, other))) {
        Child(w, side)->color = kBlack;
        w->color = kRed;
        root = Rotate(root, w, other);
        w = Child(x_parent, other);
      }
      w->color = x_parent->color;
      x_parent->color = kBlack;
      if (Child(w, other) != nullptr) Child(w, other)->color = kBlack;
      root = Rotate(root, x_parent, side);
      x = root;
      x_parent = nullptr;
    }
  }
  if (x != nullptr) x->color = kBlack;
  return root;
}

TreeNode* RbRemove(TreeNode* root_node, const void* key, TreeCompare compare, TreeFree free_element) {
  RbNode* node = AsRb(RbFind(root_node, key, compare));
  if (node == nullptr) return root_node;
  RbNode* root = AsRb(root_node);
  if (free_element != nullptr) free_element(node->element);
  // With two children the successor's element moves up and the successor
  // node is the one taken out.
  RbNode* out = node;
  if (node->left != nullptr && node->right != nullptr) {
    out = Leftmost(node->right);
    node->element = out->element;
  }
  RbNode* child = out->left != nullptr ? out->left : out->right;
  RbNode* parent = out->parent;
  if (child != nullptr) child->parent = parent;
  if (parent == nullptr) {
    root = child;
  } else if (out == parent->left) {
    parent->left = child;
  } else {
    parent->right = child;
  }
  if (out->color == kBlack) root = RemoveFixup(root, child, parent);
  delete out;
  return root;
}

// Children before parents; the depth is logarithmic, so recursion is safe.
void RbDestroy(TreeNode* node_in, TreeFree free_element) {
  RbNode* node = AsRb(node_in);
  if (node == nullptr) return;
  RbDestroy(node->left, free_element);
  RbDestroy(node->right, free_element);
  if (free_element != nullptr) free_element(node->element);
  delete node;
}

void RbFreeNodes(TreeNode* root) { RbDestroy(root, nullptr); }

// ---- Common to both kinds: in-order walks through the operation record ----

template <TreeNode* (*First)(TreeNode*), TreeNode* (*Next)(TreeNode*)>
TreeNode* NthNodeOf(TreeNode* root, int n) {
  if (n < 0) return nullptr;
  TreeNode* node = First(root);
  while (node != nullptr && n > 0) {
    node = Next(node);
    --n;
  }
  return node;
}

template <TreeNode* (*First)(TreeNode*), TreeNode* (*Next)(TreeNode*)>
void* NthElementOf(TreeNode* root, int n) {
  return NodeElement(NthNodeOf<First, Next>(root, n));
}

template <TreeNode* (*First)(TreeNode*), TreeNode* (*Next)(TreeNode*)>
int CountOf(TreeNode* root) {
  int count = 0;
  for (TreeNode* node = First(root); node != nullptr; node = Next(node)) ++count;
  return count;
}

void IgnoreElement(void*) {}

void* PopFirst(TreeNode** root, TreeStoreOps ops, TreeCompare compare) {
  void* element = ops.NthElement(*root, 0);
  if (element != nullptr) *root = ops.Remove(*root, element, compare, IgnoreElement);
  return element;
}

int CheckRb(const RbNode* node, const RbNode* parent) {
  if (node == nullptr) return 1;
  if (node->parent != parent) return -1;
  if (IsRed(node) && (IsRed(node->left) || IsRed(node->right))) return -1;
  int left = CheckRb(node->left, node);
  int right = CheckRb(node->right, node);
  if (left < 0 || right < 0 || left != right) return -1;
  return left + (node->color == kBlack ? 1 : 0);
}

int HeightOf(const RbNode* node) {
  if (node == nullptr) return 0;
  int left = HeightOf(node->left);
  int right = HeightOf(node->right);
  return 1 + (left > right ? left : right);
}

}  // namespace

void TreeStoreInit(int kind, TreeStoreOps* ops) {
  ops->Kind = kind;
  ops->Element = NodeElement;
  ops->PopFirst = PopFirst;
  if (kind == 2) {
    ops->Insert = RbInsert;
    ops->Find = RbFind;
    ops->FirstNode = RbFirst;
    ops->NextNode = RbNext;
    ops->NthNode = NthNodeOf<RbFirst, RbNext>;
    ops->NthElement = NthElementOf<RbFirst, RbNext>;
    ops->Count = CountOf<RbFirst, RbNext>;
    ops->Remove = RbRemove;
    ops->FreeNodes = RbFreeNodes;
    ops->Destroy = RbDestroy;
  } else {
    ops->Insert = ListInsert;
    ops->Find = ListFind;
    ops->FirstNode = ListFirst;
    ops->NextNode = ListNext;
    ops->NthNode = NthNodeOf<ListFirst, ListNext>;
    ops->NthElement = NthElementOf<ListFirst, ListNext>;
    ops->Count = CountOf<ListFirst, ListNext>;
    ops->Remove = ListRemove;
    ops->FreeNodes = ListFreeNodes;
    ops->Destroy = ListDestroy;
  }
}

int RbTreeCheck(TreeNode* root) {
  const RbNode* top = AsRb(root);
  if (top == nullptr) return 0;
  if (top->color != kBlack) return -1;
  return CheckRb(top, nullptr);
}

int RbTreeHeight(TreeNode* root) { return HeightOf(AsRb(root)); }
