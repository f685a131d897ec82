// The tree store against std::multimap on 1,000,000 keys, and the named-table
// lookups the crawl makes per link on tables of 100,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/tree_store.h"

namespace {

// Tree sizes are fixed, while table sizes come from each benchmark's Arg; kTableEntries is the
// larger of the two Args.
constexpr int kTreeKeys = 1000000;
constexpr int kTableEntries = 100000;

// Distinct keys in random order, shared by every tree benchmark.
const std::vector<int>& Keys() {
  // A function-local static, built on the first call, which always comes before timing, so no
  // benchmark times the shuffle.
  static const std::vector<int> keys = [] {
    std::vector<int> k(kTreeKeys);
    // Stepping by 7 gives distinct values 3, 10, 17, and so on up to 6,999,996, well inside int.
    for (int i = 0; i < kTreeKeys; ++i) k[i] = i * 7 + 3;
    // The fixed seed gives the same insertion order on every run, so timings stay comparable.
    std::shuffle(k.begin(), k.end(), std::mt19937(42));
    return k;
  }();
  return keys;
}

// Compares with < and > instead of subtracting, since x - y could overflow for ints far apart.
int CompareInts(const void* a, const void* b) {
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Orders pointers by the ints they point to, so the multimap compares through pointers the way the
// store does.
struct DerefLess {
  bool operator()(const int* a, const int* b) const { return *a < *b; }
};

void BM_TreeStoreInsert(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  TreeStoreOps ops;
  TreeStoreInit(2, &ops);
  for (auto _ : state) {
    TreeNode* root = nullptr;
    // Insert returns the root, which can change, so it is reassigned on each key. The store keeps
    // pointers into the static key vector, which outlives every tree; the const_cast only fits
    // Insert's parameter type.
    for (const int& key : keys) root = ops.Insert(root, const_cast<int*>(&key), CompareInts);
    benchmark::DoNotOptimize(root);
    // Freeing is paused so that only insertion is timed.
    state.PauseTiming();
    ops.FreeNodes(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}
BENCHMARK(BM_TreeStoreInsert)->Unit(benchmark::kMillisecond);

void BM_MultimapInsert(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  for (auto _ : state) {
    std::multimap<int, const int*> map;
    // Each key maps to a pointer to itself, matching the store's pointer elements.
    for (const int& key : keys) map.emplace(key, &key);
    benchmark::DoNotOptimize(map);
    state.PauseTiming();
    // Clearing is paused, so the map is already empty when it is destroyed inside the timed loop.
    map.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}
BENCHMARK(BM_MultimapInsert)->Unit(benchmark::kMillisecond);

// The same map keyed through pointers, as the store holds its elements.
void BM_MultimapPointerKeysInsert(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  for (auto _ : state) {
    std::multimap<const int*, int, DerefLess> map;
    for (const int& key : keys) map.emplace(&key, 0);
    benchmark::DoNotOptimize(map);
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}
BENCHMARK(BM_MultimapPointerKeysInsert)->Unit(benchmark::kMillisecond);

void BM_TreeStoreFind(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  TreeStoreOps ops;
  TreeStoreInit(2, &ops);
  TreeNode* root = nullptr;
  // The tree is built once, outside timing, and only lookups are timed.
  for (const int& key : keys) root = ops.Insert(root, const_cast<int*>(&key), CompareInts);
  std::vector<int> probes = keys;
  // A second seed makes the probe order differ from the insertion order.
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  for (auto _ : state) {
    for (const int& probe : probes) benchmark::DoNotOptimize(ops.Find(root, &probe, CompareInts));
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
  // Freed only after the timing loop has ended.
  ops.FreeNodes(root);
}
BENCHMARK(BM_TreeStoreFind)->Unit(benchmark::kMillisecond);

void BM_MultimapFind(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  std::multimap<int, const int*> map;
  for (const int& key : keys) map.emplace(key, &key);
  std::vector<int> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  for (auto _ : state) {
    // Keys are distinct, so each find meets exactly one match.
    for (const int& probe : probes) benchmark::DoNotOptimize(map.find(probe));
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}
BENCHMARK(BM_MultimapFind)->Unit(benchmark::kMillisecond);

void BM_MultimapPointerKeysFind(benchmark::State& state) {
  const std::vector<int>& keys = Keys();
  std::multimap<const int*, int, DerefLess> map;
  for (const int& key : keys) map.emplace(&key, 0);
  std::vector<int> probes = keys;
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  for (auto _ : state) {
    for (const int& probe : probes) benchmark::DoNotOptimize(map.find(&probe));
  }
  state.SetItemsProcessed(state.iterations() * kTreeKeys);
}
BENCHMARK(BM_MultimapPointerKeysFind)->Unit(benchmark::kMillisecond);

// ---- named tables of 100,000 entries ----

std::string Host(int i) { return "host" + std::to_string(i) + ".example.com"; }
// Reusing 500 hosts makes URLs share long prefixes; for example, i = 1234 gives host234's
// /dir1234/page.html.
std::string VisitedUrl(int i) { return "http://" + Host(i % 500) + "/dir" + std::to_string(i) + "/page.html"; }
std::string Rule(int i) { return "http://" + Host(i / 4) + "/private" + std::to_string(i % 4) + "/*"; }

std::vector<int> Probes(int count, int entries) {
  std::vector<int> probes(count);
  std::mt19937 random(3);
  // The fixed seed makes the probe set repeatable; every index falls in [0, entries).
  for (int& p : probes) p = static_cast<int>(random() % entries);
  return probes;
}

// Visited URLs, looked up by key for every admitted link.
void BM_TableFindByKey(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  // Empties the global tables so that an earlier benchmark's entries do not count.
  ResetContainersState();
  for (int i = 0; i < entries; ++i) TableInsert(kTableVisited, VisitedUrl(i).c_str(), VisitedUrl(i).c_str(), 1);
  std::vector<std::string> texts;
  // The 1,000 probe texts are built before timing, and every one was inserted.
  for (int p : Probes(1000, entries)) texts.push_back(VisitedUrl(p));
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TableFind(kTableVisited, text.c_str(), 1));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  ResetContainersState();
}
BENCHMARK(BM_TableFindByKey)->Arg(10000)->Arg(kTableEntries);

// Servers under aliases (three names per canonical name), looked up by the
// canonical name.
void BM_TableFindByValue(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  ResetContainersState();
  for (int i = 0; i < entries; ++i) {
    std::string canonical = "www." + Host(i / 3);
    TableInsert(kTableServers, Host(i).c_str(), canonical.c_str(), 1);
  }
  std::vector<std::string> texts;
  // The probes spell the prefix in uppercase, unlike the stored values.
  for (int p : Probes(1000, entries)) texts.push_back("WWW." + Host(p / 3));
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TableFind(kTableServers, text.c_str(), 0));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  ResetContainersState();
}
BENCHMARK(BM_TableFindByValue)->Arg(10000)->Arg(kTableEntries);

void FillRestrictions(int entries) {
  ResetContainersState();
  for (int i = 0; i < entries; ++i) {
    // Rules alternate kDeny and kForbid by whether i is even or odd.
    TableInsert(kTableRestrictions, Rule(i).c_str(), Rule(i).c_str(), i % 2 == 0 ? kDeny : kForbid);
  }
}

// The covering lookup that precedes every robots.txt rule insertion.
void BM_TableCovering(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  FillRestrictions(entries);
  std::vector<std::string> texts;
  // Each probe is exactly a stored rule pattern.
  for (int p : Probes(1000, entries)) texts.push_back("http://" + Host(p / 4) + "/private" + std::to_string(p % 4) + "/*");
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TableFind(kTableRestrictions, text.c_str(), 2));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  ResetContainersState();
}
BENCHMARK(BM_TableCovering)->Arg(10000)->Arg(kTableEntries);

// The rule lookup made for every link: first rule whose pattern matches.
void BM_TableRuleMatch(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  FillRestrictions(entries);
  std::vector<std::string> texts;
  for (int p : Probes(1000, entries)) {
    // Each text lies below a stored rule; p = 9 gives host2/private1/docs/page9.html, which
    // extends Rule(9) past its trailing *.
    texts.push_back("http://" + Host(p / 4) + "/private" + std::to_string(p % 4) + "/docs/page" + std::to_string(p) +
                    ".html");
  }
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TableFind(kTableRestrictions, text.c_str(), 0));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  ResetContainersState();
}
BENCHMARK(BM_TableRuleMatch)->Arg(10000)->Arg(kTableEntries);

// For contrast: the same rule lookup as a plain walk through the list.
void BM_TableRuleMatchByWalk(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  FillRestrictions(entries);
  std::vector<std::string> texts;
  // Only 100 probes, since the walk is linear in the table size for each probe.
  for (int p : Probes(100, entries)) {
    texts.push_back("http://" + Host(p / 4) + "/private" + std::to_string(p % 4) + "/docs/page" + std::to_string(p) +
                    ".html");
  }
  // Reads the table state directly to walk the nodes without the index.
  const NamedTableState& table = g_tables[kTableRestrictions];
  for (auto _ : state) {
    for (const std::string& text : texts) {
      // Visits nodes in the store's order and stops at the first pattern that matches, as the
      // lookup under test does.
      for (TreeNode* n = table.ops.FirstNode(table.root); n != nullptr; n = table.ops.NextNode(n)) {
        if (PatternMatch(static_cast<const TableEntry*>(table.ops.Element(n))->KeyText(), text.c_str())) {
          benchmark::DoNotOptimize(n);
          break;
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
  ResetContainersState();
}
BENCHMARK(BM_TableRuleMatchByWalk)->Arg(10000)->Arg(kTableEntries);

// Building the restriction list of 100,000 rules (insertion into the list
// next to the neighbour the index names).
void BM_TableInsertRestrictions(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // FillRestrictions resets the table each iteration, so the reset is timed along with the
    // 100,000 insertions.
    FillRestrictions(entries);
    benchmark::DoNotOptimize(TableCount(kTableRestrictions));
  }
  state.SetItemsProcessed(state.iterations() * entries);
  ResetContainersState();
}
BENCHMARK(BM_TableInsertRestrictions)->Arg(10000)->Arg(kTableEntries)->Unit(benchmark::kMillisecond);

}  // namespace
