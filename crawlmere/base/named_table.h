#pragma once
// Numbered keyed tables (0 to 10, and 12 as a second view of table 0), the
// URL-pattern rules they rest on, and the schedule of URLs from "add" and
// "update" configuration lines.
//
// Entries own their texts. Texts handed out (TableValue, Value(), and
// key.c_str()) stay valid until the table is cleared: an entry replaced by an
// equal one is updated in place (its key rewritten over the same bytes), a
// replaced second text is kept, and a removed entry is kept aside, so records
// may hold the pointers. Keep Value() rather than second.c_str(), which may
// change when the entry is replaced.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// A text an entry refers to without owning it: its table's stable copy of
// the entry's second text.
struct EntryText {
  const char* text = "";
  const char* c_str() const { return text; }
  operator std::string_view() const { return text; }
  operator std::string() const { return text; }
  friend bool operator==(const EntryText& a, std::string_view b) { return std::string_view(a.text) == b; }
};

// Tables 1 and 2 gain an entry for every name and document of a crawl, so
// the entry is kept small: it is one block, this header followed by the
// key's characters and a terminating NUL, and the second text lives in the
// table's store of texts, which keeps it for as long as the table. Entries
// are made only by Create and freed only by Destroy (or TableEntryPtr).
struct TableEntry {
  // Keys may not be longer than this (Create refuses them).
  static constexpr std::size_t kMaxKeySize = 0x7fffffff;

  // A new entry holding a copy of the key, type 0 and no second text; null
  // when memory runs out or the key is too long. Owned by the caller, who
  // frees it with Destroy.
  static TableEntry* Create(std::string_view key);
  // Frees an entry made by Create (null is ignored).
  static void Destroy(TableEntry* entry);

  TableEntry(const TableEntry&) = delete;
  TableEntry& operator=(const TableEntry&) = delete;

  // The key, borrowed from the entry; its characters never move.
  std::string_view Key() const { return std::string_view(KeyText(), key_size_); }
  // The key as a NUL-terminated text, borrowed from the entry.
  const char* KeyText() const { return reinterpret_cast<const char*>(this + 1); }
  // Rewrites the key with another of the same length (an equal key that
  // differs in case), over the same bytes; false, unchanged, otherwise.
  bool RewriteKey(std::string_view key);
  // The second text, or the key when there is none.
  const char* Value() const { return has_second ? second.text : KeyText(); }

  EntryText second;  // empty when absent
  int type = 0;
  bool has_second : 1 = false;

 private:
  explicit TableEntry(std::size_t key_size) : key_size_(static_cast<std::uint32_t>(key_size)) {}
  ~TableEntry() = default;

  // Beside has_second in the word after type: the header is two words.
  std::uint32_t key_size_ : 31;
};

// Frees a TableEntry through TableEntry::Destroy.
struct TableEntryDeleter {
  void operator()(TableEntry* entry) const { TableEntry::Destroy(entry); }
};
using TableEntryPtr = std::unique_ptr<TableEntry, TableEntryDeleter>;

// Creates tables 0 to 10 empty (clearing any earlier contents); tables 3, 9
// and 10 are sorted lists, the others are put in order when walked.
void TableCreateAll();
// Adds an entry, replacing an equal one (pattern order of the keys). The
// second text is dropped when it equals the key ignoring case; tables 0, 1,
// 2, 3, 6 and 7 fold both texts by FileCaseFormat (2 upper, 1 lower). In
// table 3 a rule that covers a Forbid rule is refused unless it is a Forbid
// rule itself ("Server explicitly forbids this software." shown, kind 1).
// Out of memory: message box and exit status 255.
void TableInsert(int table, const char* key, const char* second, int type);
// Pattern tables (3, 9, 10): mode 2 gives the first entry the text covers
// (matches as a pattern, or equals), modes 0 and 1 the first entry whose
// pattern matches the text. Other tables: mode 0 looks up by value (second
// text, or key when there is none), any other mode by key; case is ignored.
// The entry is borrowed from the table; none when nothing is found.
const TableEntry* TableFind(int table, const char* text, int mode);
// The Value() of TableFind in mode 1; for table 12 the key of the table 0
// entry. None when not found.
const char* TableValue(int table, const char* text);
// The type of TableFind's entry (0 when the text is null or nothing is
// found); when string_key is not negative that dynamic string is set to the
// entry's Value().
int TableType(int table, const char* text, int mode, int string_key);
// Removes the entry keyed by the text (table 3: the first rule the text
// covers) and returns 1; 0 when there is none, or when the rule is a Forbid
// rule (message shown). The entry's texts stay valid until the table is
// cleared.
int TableRemove(int table, const char* text);
// Copies the entry at the 0-based position in table order (second empty when
// absent); false past the end. Walking positions 0, 1, 2, ... costs one step
// each.
bool TableNth(int position, int table, std::string* key, std::string* second, int* type);
// Number of entries.
int TableCount(int table);
// Grows with every insertion, removal and clearing in any table and never
// goes back, so an answer kept with it stays good while it is unchanged.
unsigned long TableChangeCount();
// Frees every entry of the table and every text it handed out.
void TableClear(int table);
// TableClear of tables 0 to 10.
void TableClearAll();

// Whether the text matches the pattern: case is ignored, '*' stands for any
// run of characters, a pattern with no '*' after its last run matches every
// text that begins with it, and a '*' in the text is matched only by a '*'.
bool PatternMatch(const char* pattern, const char* text);
// Table order: negative, zero or positive as a sorts before, equal to or
// after b. Case is ignored and '*' sorts after every character, so specific
// entries come before the patterns that cover them.
int PatternOrder(const char* a, const char* b);

struct ScheduledUrl {
  std::string url;
  int kind = 1;
  long depth = 1;
};
// Creates the schedule empty (clearing any earlier contents).
void ScheduleCreate();
// Frees every scheduled URL.
void ScheduleClear();
// Copies the entry into the schedule, ordered by depth, then URL ignoring
// case; a depth below 1 becomes 1.
void ScheduleInsert(const ScheduledUrl& entry);
// Removes and returns the first entry in order; false when empty.
bool SchedulePopFirst(ScheduledUrl* out);
// Number of scheduled URLs.
int ScheduleCount();
