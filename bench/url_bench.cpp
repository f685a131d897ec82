// Local-name mapping must stay near-linear in the number of components: the
// "name already taken" test and the collision search use an index, never a
// walk over the mapped-name table.
#include <benchmark/benchmark.h>

#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/url/url_state.h"

namespace {

void FreshTables(int fat_format) {
  DstrFreeAll();
  DstrInit();
  TableCreateAll();
  TableClearAll();
  ResetUrlState();
  g_settings = Settings{};
  g_settings.Index = "index.html";
  g_settings.DNSLookup = 0;
  g_settings.FatFormat = fat_format;
  DstrSet(kDstrLocalPath, "");
  TableInsert(kTableMappedNames, "..", "..", 1);
  TableInsert(kTableServices, "http:", "http:", 1);
}

// Distinct components that need no renaming.
void BM_MapDistinctComponents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreshTables(0);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      std::string name = "component" + std::to_string(i) + ".html";
      benchmark::DoNotOptimize(MappedName(kTableMappedNames, name, 0));
    }
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_MapDistinctComponents)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

// Distinct components whose cleaned names all collide ("a b", "a?b", ...).
void BM_MapCollidingComponents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreshTables(0);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      std::string name = "page?id=" + std::to_string(i);
      benchmark::DoNotOptimize(MappedName(kTableMappedNames, name, 0));
    }
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_MapCollidingComponents)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

// FAT names: every long name cuts to the same eight characters and is
// numbered with letters.
void BM_MapFatComponents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreshTables(3);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      std::string name = "longcomponent" + std::to_string(i) + ".html";
      benchmark::DoNotOptimize(MappedName(kTableMappedNames, name, 0));
    }
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_MapFatComponents)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

// Whole URLs of one site, each with new path components.
void BM_ParseUrls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FreshTables(0);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      UrlRecord record;
      record.Service = "";
      std::string url = "http://www.example.com/dir" + std::to_string(i % 100) + "/page" + std::to_string(i) + ".html";
      ParseUrl(&record, url.c_str(), nullptr);
      benchmark::DoNotOptimize(record.NewFile);
    }
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_ParseUrls)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
