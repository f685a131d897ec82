#include "crawlmere/base/folded_key_index.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crawlmere/base/ascii.h"
#include "crawlmere/base/named_table.h"

namespace {

TableEntryPtr Entry(const std::string& key) { return TableEntryPtr(TableEntry::Create(key)); }

// Random insertions and removals, checked after every step against a plain
// map of folded keys: growth, probe runs that wrap around the end of the
// slots and removals from the middle of a run must all keep every key
// findable under any case.
TEST(FoldedKeyIndex, AgreesWithAMapOfFoldedKeysThroughInsertsAndErases) {
  std::mt19937 random(7);
  std::vector<TableEntryPtr> entries;
  std::map<std::string, TableEntry*> expected;
  FoldedKeyIndex index;
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "http://Host/" + std::to_string(random() % 3000) + (random() % 2 ? "/A" : "/a");
    const std::string folded = ascii::ToLower(key);
    if (random() % 3 != 0) {
      entries.push_back(Entry(key));
      index.Insert(entries.back().get());
      expected.emplace(folded, entries.back().get());  // the first one stays
    } else if (auto it = expected.find(folded); it != expected.end()) {
      ASSERT_TRUE(index.Erase(it->second));
      ASSERT_FALSE(index.Erase(it->second));
      expected.erase(it);
    }
    ASSERT_EQ(index.size(), expected.size());
    if (step % 500 == 0 || step == 19999) {
      for (const auto& [folded_key, entry] : expected) {
        std::string shouted = folded_key;
        for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(index.Find(folded_key), entry);
        ASSERT_EQ(index.Find(shouted), entry);
      }
      for (int absent = 3000; absent < 3100; ++absent) {
        ASSERT_EQ(index.Find("http://host/" + std::to_string(absent) + "/a"), nullptr);
      }
    }
  }
}

TEST(FoldedKeyIndex, ClearForgetsEverythingAndTheIndexWorksAfterwards) {
  auto a = Entry("Alpha");
  auto b = Entry("beta");
  FoldedKeyIndex index;
  EXPECT_EQ(index.Find("alpha"), nullptr);
  EXPECT_FALSE(index.Erase(a.get()));
  index.Insert(a.get());
  index.Insert(b.get());
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.Find("alpha"), nullptr);
  EXPECT_FALSE(index.Erase(b.get()));
  index.Insert(b.get());
  EXPECT_EQ(index.Find("BETA"), b.get());
  EXPECT_EQ(index.Find(""), nullptr);
}

}  // namespace
