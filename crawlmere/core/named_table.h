#pragma once
// Numbered keyed tables (0 to 10, and 12 as a second view of table 0), the
// URL-pattern rules they rest on, and the schedule of URLs from "add" and
// "update" configuration lines.
//
// Entries own their texts. Texts handed out (TableValue, TableEntry fields)
// stay valid until the table is cleared: an entry replaced by an equal one
// keeps its storage, so records may hold the pointers.
#include <string>

enum TableNumber : int {
  kTableServers = 0,
  kTableMappedNames = 1,
  kTableVisited = 2,
  kTableRestrictions = 3,
  kTableCredentials = 4,
  kTableProxyCredentials = 5,
  kTableContentTypes = 6,
  kTableServices = 7,
  kTableServerTypes = 8,
  kTableCommandPattern = 9,
  kTableCommandUrl = 10,
  kTableServersByKey = 12,
};
constexpr int kTableCount = 11;

// Restriction types of table 3.
enum RestrictionType : int { kDeny = 1, kAllow = 2, kForbid = 3 };

struct TableEntry {
  std::string key;
  std::string second;
  bool has_second = false;
  int type = 0;
  // The second text, or the key when there is none.
  const char* Value() const { return has_second ? second.c_str() : key.c_str(); }
};

void TableCreateAll();
// Adds an entry, replacing an equal one (pattern order of the keys).
void TableInsert(int table, const char* key, const char* second, int type);
// Modes: see the table lookups of the pattern tables (3, 9, 10) and the
// keyed tables (1 = by key, 0 = by value). Returns none when not found.
const TableEntry* TableFind(int table, const char* text, int mode);
const char* TableValue(int table, const char* text);
int TableType(int table, const char* text, int mode, int string_key);
int TableRemove(int table, const char* text);
bool TableNth(int position, int table, std::string* key, std::string* second, int* type);
int TableCount(int table);
void TableClear(int table);
void TableClearAll();

bool PatternMatch(const char* pattern, const char* text);
int PatternOrder(const char* a, const char* b);

struct ScheduledUrl {
  std::string url;
  int kind = 1;
  long depth = 1;
};
void ScheduleCreate();
void ScheduleClear();
// Takes ownership of nothing; copies the entry in depth, then URL order.
void ScheduleInsert(const ScheduledUrl& entry);
// Removes and returns the first entry in order; false when empty.
bool SchedulePopFirst(ScheduledUrl* out);
int ScheduleCount();
