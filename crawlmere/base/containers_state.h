#pragma once
// Program-wide state of the containers: the dynamic-string registry, the
// named tables, the update schedule and the run statistics.
#include <array>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/folded_key_index.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/base/tree_store.h"

// Orders table entries (and texts) by PatternOrder of their keys.
struct EntryKeyLess {
  using is_transparent = void;
  bool operator()(const TableEntry* a, const TableEntry* b) const;
  bool operator()(const TableEntry* a, const char* b) const;
  bool operator()(const char* a, const TableEntry* b) const;
};
using EntrySet = std::set<TableEntry*, EntryKeyLess>;

struct DstrRegistry {
  TreeStoreOps ops;           // red-black tree of Dstr records ordered by Key
  TreeNode* root = nullptr;
  bool has_last = false;      // whether last_key/last hold the previous lookup
  int last_key = 0;
  Dstr* last = nullptr;
  // The records of the small keys (all the program's named strings), found
  // without a tree search; emptied whenever a record leaves the tree.
  std::array<Dstr*, 128> by_small_key{};
};

// One numbered table: its store in table order plus the indexes that keep
// the per-link lookups logarithmic. Entries are TableEntry objects owned
// through the store.
struct NamedTableState {
  // Pattern tables: the sorted list (kind 1) that keeps the table order.
  TreeStoreOps ops;
  TreeNode* root = nullptr;
  // Keyed tables: every entry, owned, in no order; a crawl adds one for each
  // name and document, and only a walk by position needs the table order.
  std::vector<TableEntry*> entries;
  // Keyed tables: the entries in table order, made by the first walk after
  // a change (empty again once entries are added or taken out).
  std::vector<TableEntry*> ordered;
  int count = 0;              // entries in the table
  // Keyed tables: entries that have a second text, by that text folded to
  // lower case, each set in table order (lookups by value).
  std::map<std::string, EntrySet, std::less<>> by_value;
  // Keyed tables: each entry by its key without regard to case. Keys are
  // unique up to case, so this names the entry the store's own search finds.
  FoldedKeyIndex by_folded_key;
  // Pattern tables: every entry in table order (covering lookups, neighbours).
  EntrySet by_key;
  // Pattern tables: the list node of each entry (entries never move between
  // list nodes).
  std::unordered_map<const TableEntry*, TreeNode*> list_nodes;
  // Pattern tables: entries by the folded literal text before the first '*'
  // of their key, and how many entries have a literal prefix of each length.
  // Within a prefix, entries by the folded text after their last '*' (empty
  // for a key without '*' or ending in one), which a matching text must end
  // with or hold right after a '*' of its own: rules that share a prefix are
  // told apart without trying each.
  struct LastRuns {
    std::map<std::string, EntrySet, std::less<>> by_run;
    std::map<std::size_t, int> run_lengths;
  };
  std::map<std::string, LastRuns, std::less<>> by_prefix;
  std::map<std::size_t, int> prefix_lengths;
  // Pattern tables: the Forbid entries in table order, so that an insertion
  // looks for a covered Forbid rule only where one can be.
  EntrySet forbid_by_key;
  // Every second text ever stored, so handed-out texts outlive replacement.
  std::vector<std::unique_ptr<char[]>> texts;
  // Entries taken out by TableRemove, kept so that their texts stay valid.
  std::vector<TableEntryPtr> retired;
};

// Remembers the last TableNth position so that a walk by positions is linear.
struct TableCursor {
  int table = -1;
  int position = -1;
  TreeNode* node = nullptr;
};

struct UpdateScheduleState {
  TreeStoreOps ops;           // red-black tree of ScheduledUrl, depth then URL order
  TreeNode* root = nullptr;
};

// Recent readings of file times as local times (ClockUtcFieldsAsLocal), by
// file time. mktime re-reads the time-zone file on every call; the zone is
// taken once per run, so a reading never changes until it is loaded again.
struct FileTimeReading {
  std::time_t when = 0;
  std::time_t local = 0;
  bool known = false;
};
extern FileTimeReading g_file_time_readings[256];

// Recent conversions of local time fields to times (ClockFromLocal): the
// fields asked with, the fields as mktime normalised them, and the time.
// Every response's date asks, and mktime looks at the time-zone file each
// time; a site's documents share few dates. Good until the zone is loaded
// again, as the file time readings.
struct LocalTimeReading {
  std::tm asked{};
  std::tm result{};
  std::time_t when = 0;
  bool known = false;
};
extern LocalTimeReading g_local_time_readings[64];

// The dynamic-string registry.
extern DstrRegistry g_dstr_registry;
// Named tables 0 to 10.
extern NamedTableState g_tables[kTableCount];
// Position memory of TableNth; reset whenever its table changes.
extern TableCursor g_table_cursor;
// URLs from "add" and "update" configuration lines, until the crawl starts.
extern UpdateScheduleState g_update_schedule;
// The run statistics, indexed by StatCounter (slots 8 and 9: start and end time).
extern double g_stat_slots[kStatSlots];

// Frees every string, table entry and scheduled URL and zeroes the
// statistics (tests).
void ResetContainersState();
