/*
 * Runs one set of cases against both kinds of ordered store behind TreeStoreOps: TreeStoreInit
 * fills the operation table with a red-black tree for kind 2 and a sorted list for kinds 0, 1 and
 * 3. The parameterized fixture runs every case once per kind. Items are caller-owned; the store
 * orders them through the comparison callbacks and passes them to a free callback on remove and
 * destroy. The globals g_compares and g_freed record those callbacks, so tests can check the
 * search cost and the order of frees.
 */
#include "crawlmere/base/tree_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "crawlmere/base/tree_store_internal.h"

namespace {

// Elements are Items compared by value; id tells equal values apart.
struct Item {
  // Orders the items; id only tells equal values apart in the results.
  int value;
  int id;
};

// Reset in SetUp, and before each search in the logarithmic test.
int g_compares = 0;
std::vector<int> g_freed;

// Returns the difference of the values; the values in these tests stay below 1000, so the
// subtraction cannot overflow.
int CompareItems(const void* a, const void* b) {
  ++g_compares;
  return static_cast<const Item*>(a)->value - static_cast<const Item*>(b)->value;
}

// The form used by Find and Remove, where the key is a plain int and not an Item.
int CompareIntToItem(const void* key, const void* element) {
  ++g_compares;
  return *static_cast<const int*>(key) - static_cast<const Item*>(element)->value;
}

// Records the id only; the items live in test arrays and are not released.
void RecordFree(void* element) { g_freed.push_back(static_cast<Item*>(element)->id); }

// The parameter is the kind passed to TreeStoreInit.
class TreeStoreTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    TreeStoreInit(GetParam(), &ops_);
    g_freed.clear();
    g_compares = 0;
  }
  // Tests that call Destroy set root_ to null afterwards, so this has nothing left to release.
  void TearDown() override { ops_.FreeNodes(root_); }

  // Insert returns the root, which can change, so root_ must take the result.
  void Insert(Item* item) { root_ = ops_.Insert(root_, item, CompareItems); }

  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (TreeNode* n = ops_.FirstNode(root_); n != nullptr; n = ops_.NextNode(n)) {
      ids.push_back(static_cast<Item*>(ops_.Element(n))->id);
    }
    return ids;
  }

  TreeStoreOps ops_;
  TreeNode* root_ = nullptr;
};

// Values 3, 1, 2, 2 walk as ids 1, 2, 3, 0: equal values stay in insertion order, and Find returns
// the first of them (id 2).
TEST_P(TreeStoreTest, KeepsOrderWithEqualElementsInInsertionOrder) {
  Item items[] = {{3, 0}, {1, 1}, {2, 2}, {2, 3}};
  for (Item& item : items) Insert(&item);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 0}));
  int two = 2;
  TreeNode* found = ops_.Find(root_, &two, CompareIntToItem);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<Item*>(ops_.Element(found))->id, 2);
  int four = 4;
  EXPECT_EQ(ops_.Find(root_, &four, CompareIntToItem), nullptr);
  EXPECT_EQ(ops_.Element(nullptr), nullptr);
}

// Positions count from 0 in sorted order; 3 and -1 are out of range and give null.
TEST_P(TreeStoreTest, PositionsAndCount) {
  Item items[] = {{30, 0}, {10, 1}, {20, 2}};
  for (Item& item : items) Insert(&item);
  EXPECT_EQ(ops_.Count(root_), 3);
  EXPECT_EQ(static_cast<Item*>(ops_.NthElement(root_, 0))->id, 1);
  EXPECT_EQ(static_cast<Item*>(ops_.Element(ops_.NthNode(root_, 2)))->id, 0);
  EXPECT_EQ(ops_.NthElement(root_, 3), nullptr);
  EXPECT_EQ(ops_.NthNode(root_, 3), nullptr);
  EXPECT_EQ(ops_.NthElement(root_, -1), nullptr);
}

// Of the two fives, the one inserted first (id 0) is removed and passed to the free callback.
TEST_P(TreeStoreTest, RemoveTakesTheFirstEqualElement) {
  Item items[] = {{5, 0}, {5, 1}, {7, 2}};
  for (Item& item : items) Insert(&item);
  int five = 5;
  root_ = ops_.Remove(root_, &five, CompareIntToItem, RecordFree);
  EXPECT_EQ(g_freed, std::vector<int>{0});
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
}

// An absent key returns the same root and frees nothing; an empty store stays empty.
TEST_P(TreeStoreTest, RemovingAnAbsentKeyChangesNothing) {
  Item items[] = {{5, 0}, {7, 1}};
  for (Item& item : items) Insert(&item);
  TreeNode* before = root_;
  int six = 6;
  EXPECT_EQ(ops_.Remove(root_, &six, CompareIntToItem, RecordFree), before);
  EXPECT_TRUE(g_freed.empty());
  EXPECT_EQ(ops_.Remove(nullptr, &six, CompareIntToItem, RecordFree), nullptr);
}

// PopFirst takes the root's address because it updates it. It returns the smallest element without
// freeing it, and returns null once the store is empty.
TEST_P(TreeStoreTest, PopFirstTakesElementsInOrderWithoutFreeingThem) {
  EXPECT_EQ(ops_.PopFirst(&root_, ops_, CompareItems), nullptr);
  EXPECT_EQ(root_, nullptr);
  Item items[] = {{2, 0}, {1, 1}, {2, 2}};
  for (Item& item : items) Insert(&item);
  std::vector<int> popped;
  while (void* element = ops_.PopFirst(&root_, ops_, CompareItems)) popped.push_back(static_cast<Item*>(element)->id);
  EXPECT_EQ(popped, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(root_, nullptr);
}

TEST_P(TreeStoreTest, DestroyPassesEveryElementToTheFreeFunction) {
  Item items[] = {{2, 0}, {1, 1}, {3, 2}};
  for (Item& item : items) Insert(&item);
  ops_.Destroy(root_, RecordFree);
  root_ = nullptr;
  std::vector<int> freed = g_freed;
  if (GetParam() != 2) {
    // The list frees from its last node back: in sorted order (ids 1, 0, 2) that gives 2, 0, 1.
    // The tree's order is not fixed, so it is sorted before comparing.
    EXPECT_EQ(freed, (std::vector<int>{2, 0, 1}));  // the list frees from its end
  } else {
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int>{0, 1, 2}));
  }
}

// 600 values in 0..199 give many duplicates; upper_bound places each new value after its equals,
// as the store does. Each round removes one matching element if there is one, with a null free
// callback, and the tree is checked after every removal.
TEST_P(TreeStoreTest, RandomInsertsAndRemovesMatchASortedVector) {
  std::mt19937 random(7);
  std::vector<Item> items(600);
  std::vector<int> expected;  // values, sorted
  for (int i = 0; i < 600; ++i) {
    items[i] = {static_cast<int>(random() % 200), i};
    Insert(&items[i]);
    expected.insert(std::upper_bound(expected.begin(), expected.end(), items[i].value), items[i].value);
  }
  for (int round = 0; round < 300; ++round) {
    int value = static_cast<int>(random() % 200);
    root_ = ops_.Remove(root_, &value, CompareIntToItem, nullptr);
    auto at = std::lower_bound(expected.begin(), expected.end(), value);
    if (at != expected.end() && *at == value) expected.erase(at);
    if (GetParam() == 2) {
      ASSERT_GE(RbTreeCheck(root_), 0) << round;
    }
  }
  std::vector<int> values;
  for (TreeNode* n = ops_.FirstNode(root_); n != nullptr; n = ops_.NextNode(n)) {
    values.push_back(static_cast<Item*>(ops_.Element(n))->value);
  }
  EXPECT_EQ(values, expected);
  EXPECT_EQ(ops_.Count(root_), static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TreeStoreTest, ::testing::Values(1, 2), [](const auto& info) {
  return info.param == 2 ? std::string("RedBlackTree") : std::string("SortedList");
});

// Any kind but 2 gives the list, and Kind keeps the number that was asked for.
TEST(TreeStoreInit, KindsOtherThanTwoGiveTheListAndKeepTheirNumber) {
  for (int kind : {0, 1, 3}) {
    TreeStoreOps ops;
    TreeStoreInit(kind, &ops);
    EXPECT_EQ(ops.Kind, kind);
    // A list node heads the rest of the list: inserting a smaller element
    // makes the new node the root and keeps the old root next to it.
    Item a{2, 0};
    Item b{1, 1};
    TreeNode* root = ops.Insert(nullptr, &a, CompareItems);
    TreeNode* old_root = root;
    root = ops.Insert(root, &b, CompareItems);
    EXPECT_EQ(ops.NextNode(root), old_root);
    ops.FreeNodes(root);
  }
  TreeStoreOps tree;
  TreeStoreInit(2, &tree);
  EXPECT_EQ(tree.Kind, 2);
}

// Ascending inserts would give a chain in an unbalanced tree. The bound is 2 * log2(1001), about
// 19.9, which truncates to 19 compares per search. After the even keys go, 2 * log2(501), about
// 17.9, bounds the height at 17.
TEST(RedBlackTree, SearchesVisitALogarithmicNumberOfNodes) {
  TreeStoreOps ops;
  TreeStoreInit(2, &ops);
  TreeNode* root = nullptr;
  std::vector<Item> items(1000);
  for (int i = 0; i < 1000; ++i) {
    items[i] = {i, i};
    root = ops.Insert(root, &items[i], CompareItems);
  }
  // A red-black tree of n nodes is at most 2 log2(n + 1) high.
  const int bound = static_cast<int>(2 * std::log2(1001.0));
  ASSERT_GE(RbTreeCheck(root), 0);
  EXPECT_LE(RbTreeHeight(root), bound);
  for (int key = 0; key < 1000; ++key) {
    g_compares = 0;
    ASSERT_NE(ops.Find(root, &key, CompareIntToItem), nullptr);
    EXPECT_LE(g_compares, bound) << key;
  }
  for (int key = 0; key < 1000; key += 2) root = ops.Remove(root, &key, CompareIntToItem, nullptr);
  ASSERT_GE(RbTreeCheck(root), 0);
  EXPECT_LE(RbTreeHeight(root), static_cast<int>(2 * std::log2(501.0)));
  EXPECT_EQ(ops.Count(root), 500);
  ops.FreeNodes(root);
}

}  // namespace
