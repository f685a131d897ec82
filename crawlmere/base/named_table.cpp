#include "crawlmere/base/named_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "crawlmere/base/ascii.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/display.h"
#include "crawlmere/base/fatal_exit.h"
#include "crawlmere/base/settings.h"

namespace {

constexpr const char* kForbidMessage = "Server explicitly forbids this software.";

bool SameTextIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (ascii::LowerByte(static_cast<unsigned char>(*a)) != ascii::LowerByte(static_cast<unsigned char>(*b))) return false;
    if (*a == '\0') return true;
  }
}

// True when text begins with run (n characters), ignoring case.
bool StartsWith(const char* text, const char* run, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\0') return false;
    if (ascii::LowerByte(static_cast<unsigned char>(text[i])) != ascii::LowerByte(static_cast<unsigned char>(run[i]))) return false;
  }
  return true;
}

// Leftmost occurrence of run (n characters, no '*') in text, ignoring case.
const char* FindRun(const char* text, const char* run, std::size_t n) {
  for (; *text != '\0'; ++text) {
    if (StartsWith(text, run, n)) return text;
  }
  return nullptr;
}

bool IsPatternTable(int table) {
  return table == kTableRestrictions || table == kTableCommandPattern || table == kTableCommandUrl;
}

bool IsValidTable(int table) { return table >= 0 && table < kTableCount; }

// The tables whose texts follow FileCaseFormat: names that become files or
// are compared with file names.
bool FollowsFileCase(int table) {
  return table == kTableServers || table == kTableMappedNames || table == kTableVisited ||
         table == kTableRestrictions || table == kTableContentTypes || table == kTableServices;
}

void ApplyFileCase(std::string* text) {
  int format = g_settings.FileCaseFormat;
  for (char& c : *text) {
    if (format == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (format == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string_view LiteralPrefix(std::string_view key) {
  std::size_t star = key.find('*');
  return key.substr(0, star == std::string_view::npos ? key.size() : star);
}

// The text after the key's last '*'; empty when it has none (its literal
// prefix alone decides) or ends with one.
std::string_view LastRun(std::string_view key) {
  std::size_t star = key.rfind('*');
  return star == std::string_view::npos ? std::string_view() : key.substr(star + 1);
}

void AddCount(std::map<std::size_t, int>& counts, std::size_t length) { ++counts[length]; }

void DropCount(std::map<std::size_t, int>& counts, std::size_t length) {
  auto found = counts.find(length);
  if (found != counts.end() && --found->second <= 0) counts.erase(found);
}

int CompareEntries(const void* a, const void* b) {
  return PatternOrder(static_cast<const TableEntry*>(a)->KeyText(), static_cast<const TableEntry*>(b)->KeyText());
}

void DeleteEntry(void* element) { TableEntry::Destroy(static_cast<TableEntry*>(element)); }

[[noreturn]] void OutOfMemory() {
  MessageBox("Out of memory. System Aborting.", kMessageError);
  FatalExit(255);
}

NamedTableState& Table(int table) {
  NamedTableState& state = g_tables[table];
  if (state.ops.Insert == nullptr) TreeStoreInit(IsPatternTable(table) ? 1 : 2, &state.ops);
  return state;
}

void ForgetCursor(int table) {
  if (g_table_cursor.table == table) g_table_cursor = TableCursor{};
}

// Gives the entry its second text (none when second is null), keeping any
// earlier second text alive for holders of its pointer.
void SetSecond(NamedTableState& state, TableEntry* entry, const std::string* second) {
  if (second == nullptr) {
    entry->has_second = false;
    entry->second = EntryText{};
    return;
  }
  if (entry->has_second && entry->second == *second) return;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[second->size() + 1]);
  if (copy == nullptr) OutOfMemory();
  std::memcpy(copy.get(), second->c_str(), second->size() + 1);
  entry->has_second = true;
  entry->second.text = copy.get();
  state.texts.push_back(std::move(copy));
}

void AddToIndexes(NamedTableState& state, int table, TableEntry* entry) {
  if (IsPatternTable(table)) {
    state.by_key.insert(entry);
    if (entry->type == kForbid) state.forbid_by_key.insert(entry);
    std::string_view prefix = LiteralPrefix(entry->Key());
    std::string_view run = LastRun(entry->Key());
    NamedTableState::LastRuns& runs = state.by_prefix[ascii::ToLower(prefix)];
    runs.by_run[ascii::ToLower(run)].insert(entry);
    AddCount(runs.run_lengths, run.size());
    AddCount(state.prefix_lengths, prefix.size());
  } else {
    state.by_folded_key.Insert(entry);
    if (entry->has_second) state.by_value[ascii::ToLower(entry->second)].insert(entry);
  }
}

void EraseFrom(std::map<std::string, EntrySet, std::less<>>& index, const std::string& folded, TableEntry* entry) {
  auto bucket = index.find(folded);
  if (bucket == index.end()) return;
  bucket->second.erase(entry);
  if (bucket->second.empty()) index.erase(bucket);
}

void RemoveFromIndexes(NamedTableState& state, int table, TableEntry* entry) {
  if (IsPatternTable(table)) {
    state.by_key.erase(entry);
    state.forbid_by_key.erase(entry);
    std::string_view prefix = LiteralPrefix(entry->Key());
    std::string_view run = LastRun(entry->Key());
    auto runs = state.by_prefix.find(ascii::ToLower(prefix));
    if (runs != state.by_prefix.end()) {
      EraseFrom(runs->second.by_run, ascii::ToLower(run), entry);
      DropCount(runs->second.run_lengths, run.size());
      if (runs->second.by_run.empty()) state.by_prefix.erase(runs);
    }
    DropCount(state.prefix_lengths, prefix.size());
  } else {
    state.by_folded_key.Erase(entry);
    if (entry->has_second) EraseFrom(state.by_value, ascii::ToLower(entry->second), entry);
  }
}

// The entry whose key equals the text without regard to case.
TableEntry* FindByKey(NamedTableState& state, int table, const char* text) {
  if (IsPatternTable(table)) {
    auto found = state.by_key.find(text);
    return found == state.by_key.end() ? nullptr : *found;
  }
  // Equal keys under PatternOrder are exactly the keys equal ignoring case.
  return state.by_folded_key.Find(text);
}

// First entry in table order whose second text, or key when it has none,
// equals the text: the entry keyed by the text (if it has no second text)
// against the first entry of the value index.
TableEntry* FindByValue(NamedTableState& state, int table, const char* text) {
  TableEntry* by_key = FindByKey(state, table, text);
  if (by_key != nullptr && by_key->has_second) by_key = nullptr;
  TableEntry* by_value = nullptr;
  auto bucket = state.by_value.find(ascii::ToLower(text));
  if (bucket != state.by_value.end() && !bucket->second.empty()) by_value = *bucket->second.begin();
  if (by_key == nullptr) return by_value;
  if (by_value == nullptr) return by_key;
  return PatternOrder(by_key->KeyText(), by_value->KeyText()) <= 0 ? by_key : by_value;
}

// Makes *best the first entry of the set, in table order, that matches the
// text, unless *best already comes first.
void FirstMatchIn(const EntrySet& entries, const char* text, TableEntry** best) {
  for (TableEntry* entry : entries) {
    if (*best != nullptr && PatternOrder(entry->KeyText(), (*best)->KeyText()) >= 0) return;
    if (PatternMatch(entry->KeyText(), text)) {
      *best = entry;
      return;
    }
  }
}

void FirstMatchInRun(const NamedTableState::LastRuns& runs, std::string_view run, const char* text,
                     TableEntry** best) {
  auto found = runs.by_run.find(run);
  if (found != runs.by_run.end()) FirstMatchIn(found->second, text, best);
}

// First entry in table order whose key, used as a pattern, matches the text.
// A match needs the key's literal prefix to begin the text, and the text
// after its last '*' to end the text or to follow a '*' of the text (which
// takes that '*' of the key), so only those buckets are tried.
TableEntry* FindMatching(NamedTableState& state, const char* text) {
  std::string folded = ascii::ToLower(text);
  std::string_view view(folded);
  std::vector<std::size_t> stars;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == '*') stars.push_back(i);
  }
  TableEntry* best = nullptr;
  for (const auto& [length, count] : state.prefix_lengths) {
    if (length > folded.size()) break;
    auto bucket = state.by_prefix.find(view.substr(0, length));
    if (bucket == state.by_prefix.end()) continue;
    const NamedTableState::LastRuns& runs = bucket->second;
    for (const auto& [run_length, run_count] : runs.run_lengths) {
      if (run_length > folded.size()) break;
      FirstMatchInRun(runs, view.substr(folded.size() - run_length), text, &best);
      if (run_length == 0) continue;
      for (std::size_t star : stars) {
        if (star + 1 + run_length <= folded.size()) {
          FirstMatchInRun(runs, view.substr(star + 1, run_length), text, &best);
        }
      }
    }
  }
  return best;
}

// Covering lookup: first entry, in table order, matched by the text used as
// a pattern or equal to it, the walk ending at the first other entry that
// sorts after the text. Entries sorting before the text's literal prefix
// cannot match, so the walk starts there.
TableEntry* FindCovered(NamedTableState& state, const char* text) {
  const char* star = std::strchr(text, '*');
  std::string literal(text, star == nullptr ? std::strlen(text) : static_cast<std::size_t>(star - text));
  for (auto it = state.by_key.lower_bound(literal.c_str()); it != state.by_key.end(); ++it) {
    TableEntry* entry = *it;
    int order = PatternOrder(entry->KeyText(), text);
    if (order == 0 || PatternMatch(text, entry->KeyText())) return entry;
    if (order > 0) return nullptr;
  }
  return nullptr;
}

// Whether a Forbid entry lies where FindCovered walks for the text: from
// the text's literal prefix up to the text in table order, and the one
// entry after it. Where none does, the first covered entry is not a Forbid
// rule, whatever it is.
bool MayCoverForbid(NamedTableState& state, const char* text) {
  const char* star = std::strchr(text, '*');
  std::string literal(text, star == nullptr ? std::strlen(text) : static_cast<std::size_t>(star - text));
  auto first = state.forbid_by_key.lower_bound(literal.c_str());
  if (first != state.forbid_by_key.end() && PatternOrder((*first)->KeyText(), text) <= 0) return true;
  auto after = state.by_key.upper_bound(text);
  return after != state.by_key.end() && (*after)->type == kForbid;
}

void InsertNew(NamedTableState& state, int table, TableEntry* entry) {
  if (!IsPatternTable(table)) {
    state.entries.push_back(entry);
    state.ordered.clear();
  } else {
    // Link the node right after its neighbour in table order, which the
    // ordered index names, instead of walking the list from its head.
    auto next = state.by_key.lower_bound(entry);
    if (next == state.by_key.begin()) {
      state.root = state.ops.Insert(state.root, entry, CompareEntries);
      state.list_nodes[entry] = state.root;
    } else {
      TreeNode* before = state.list_nodes[*std::prev(next)];
      state.ops.Insert(before, entry, CompareEntries);
      state.list_nodes[entry] = state.ops.NextNode(before);
    }
  }
  AddToIndexes(state, table, entry);
  ++state.count;
}

void Unlink(NamedTableState& state, int table, TableEntry* entry) {
  if (!IsPatternTable(table)) {
    // Only a user's command takes an entry out: a walk is cheap enough.
    auto at = std::find(state.entries.begin(), state.entries.end(), entry);
    if (at != state.entries.end()) {
      *at = state.entries.back();
      state.entries.pop_back();
    }
    state.ordered.clear();
  } else {
    auto at = state.by_key.find(entry);
    if (at == state.by_key.begin()) {
      state.root = state.ops.Remove(state.root, entry, CompareEntries, nullptr);
    } else {
      state.ops.Remove(state.list_nodes[*std::prev(at)], entry, CompareEntries, nullptr);
    }
    state.list_nodes.erase(entry);
  }
  RemoveFromIndexes(state, table, entry);
  --state.count;
}

// A replacement keeps the entry object: the key is rewritten over its own
// bytes (equal keys differ at most in case, so the length is the same).
void Replace(NamedTableState& state, int table, TableEntry* entry, const std::string& key, const std::string* second,
             int type) {
  if (!IsPatternTable(table) && entry->has_second) EraseFrom(state.by_value, ascii::ToLower(entry->second), entry);
  entry->RewriteKey(key);
  SetSecond(state, entry, second);
  entry->type = type;
  if (!IsPatternTable(table) && entry->has_second) state.by_value[ascii::ToLower(entry->second)].insert(entry);
  if (IsPatternTable(table)) {
    if (type == kForbid) {
      state.forbid_by_key.insert(entry);
    } else {
      state.forbid_by_key.erase(entry);
    }
  }
}

}  // namespace

// The key's characters follow the header in the same block.
static_assert(sizeof(TableEntry) == sizeof(EntryText) + 2 * sizeof(int), "TableEntry header grew");
static_assert(alignof(TableEntry) <= alignof(std::max_align_t));

TableEntry* TableEntry::Create(std::string_view key) {
  if (key.size() > kMaxKeySize) return nullptr;
  void* block = ::operator new(sizeof(TableEntry) + key.size() + 1, std::nothrow);
  if (block == nullptr) return nullptr;
  TableEntry* entry = new (block) TableEntry(key.size());
  char* text = reinterpret_cast<char*>(entry + 1);
  std::memcpy(text, key.data(), key.size());
  text[key.size()] = '\0';
  return entry;
}

void TableEntry::Destroy(TableEntry* entry) {
  if (entry == nullptr) return;
  entry->~TableEntry();
  ::operator delete(entry);
}

bool TableEntry::RewriteKey(std::string_view key) {
  if (key.size() != key_size_) return false;
  std::memcpy(reinterpret_cast<char*>(this + 1), key.data(), key.size());
  return true;
}

bool EntryKeyLess::operator()(const TableEntry* a, const TableEntry* b) const {
  return PatternOrder(a->KeyText(), b->KeyText()) < 0;
}
bool EntryKeyLess::operator()(const TableEntry* a, const char* b) const { return PatternOrder(a->KeyText(), b) < 0; }
bool EntryKeyLess::operator()(const char* a, const TableEntry* b) const { return PatternOrder(a, b->KeyText()) < 0; }

bool PatternMatch(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return false;
  const char* p = pattern;
  const char* t = text;
  for (;;) {
    if (*p == '\0') return *t == '\0';
    if (*p == '*') {
      // A '*' in the text is consumed only by a '*' of the pattern.
      if (*t == '*') {
        ++p;
        ++t;
        continue;
      }
      const char* run = p + 1;
      const char* run_end = run;
      while (*run_end != '\0' && *run_end != '*') ++run_end;
      std::size_t n = static_cast<std::size_t>(run_end - run);
      if (*run_end == '\0') {
        // Last run: the text must end with it.
        std::size_t rest = std::strlen(t);
        if (rest < n) return false;
        t += rest - n;
        ++p;
        continue;
      }
      if (n == 0) {
        ++p;
        continue;
      }
      const char* hit = FindRun(t, run, n);
      if (hit == nullptr) return false;
      p = run_end;
      t = hit + n;
      continue;
    }
    const char* run_end = p;
    while (*run_end != '\0' && *run_end != '*') ++run_end;
    std::size_t n = static_cast<std::size_t>(run_end - p);
    if (!StartsWith(t, p, n)) return false;
    // A run with no '*' after it matches any text that begins with it.
    if (*run_end == '\0') return true;
    p = run_end;
    t += n;
  }
}

int PatternOrder(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (std::size_t i = 0;; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca == '*' && cb != '*') return 1;
    if (cb == '*' && ca != '*') return -1;
    if (ca == '*') {
      // A final '*' covers more than one that goes on.
      bool a_ends = a[i + 1] == '\0';
      bool b_ends = b[i + 1] == '\0';
      if (a_ends && !b_ends) return 1;
      if (b_ends && !a_ends) return -1;
      continue;
    }
    if (ca == '\0' || cb == '\0') return (ca == '\0' ? 0 : 1) - (cb == '\0' ? 0 : 1);
    int difference = ascii::LowerByte(ca) - ascii::LowerByte(cb);
    if (difference != 0) return difference;
  }
}

namespace {
unsigned long g_table_changes = 0;
}  // namespace

unsigned long TableChangeCount() { return g_table_changes; }

void TableCreateAll() {
  for (int table = 0; table < kTableCount; ++table) {
    TableClear(table);
    TreeStoreInit(IsPatternTable(table) ? 1 : 2, &g_tables[table].ops);
  }
}

void TableInsert(int table, const char* key, const char* second, int type) {
  if (!IsValidTable(table) || key == nullptr) return;
  NamedTableState& state = Table(table);
  std::string new_key(key);
  bool has_second = second != nullptr && !SameTextIgnoringCase(second, key);
  std::string new_second(has_second ? second : "");
  if (FollowsFileCase(table)) {
    ApplyFileCase(&new_key);
    ApplyFileCase(&new_second);
  }
  const std::string* second_text = has_second ? &new_second : nullptr;

  if (table == kTableRestrictions && type != kForbid && MayCoverForbid(state, new_key.c_str())) {
    // A Forbid rule cannot be weakened by an Allow or Deny rule it covers.
    TableEntry* covered = FindCovered(state, new_key.c_str());
    if (covered != nullptr && covered->type == kForbid && type != kForbid) {
      MessageBox(kForbidMessage, kMessageWarning);
      return;
    }
  }
  ForgetCursor(table);
  ++g_table_changes;
  TableEntry* existing = FindByKey(state, table, new_key.c_str());
  if (existing != nullptr) {
    Replace(state, table, existing, new_key, second_text, type);
    return;
  }
  TableEntry* entry = TableEntry::Create(new_key);
  if (entry == nullptr) OutOfMemory();
  entry->type = type;
  SetSecond(state, entry, second_text);
  InsertNew(state, table, entry);
}

const TableEntry* TableFind(int table, const char* text, int mode) {
  if (!IsValidTable(table) || text == nullptr) return nullptr;
  NamedTableState& state = Table(table);
  if (IsPatternTable(table)) return mode == 2 ? FindCovered(state, text) : FindMatching(state, text);
  return mode == 0 ? FindByValue(state, table, text) : FindByKey(state, table, text);
}

const char* TableValue(int table, const char* text) {
  if (table == kTableServersByKey) {
    const TableEntry* entry = TableFind(kTableServers, text, 1);
    return entry == nullptr ? nullptr : entry->KeyText();
  }
  const TableEntry* entry = TableFind(table, text, 1);
  return entry == nullptr ? nullptr : entry->Value();
}

int TableType(int table, const char* text, int mode, int string_key) {
  if (text == nullptr) return 0;
  const TableEntry* entry = TableFind(table, text, mode);
  if (entry == nullptr) return 0;
  if (string_key >= 0) DstrSet(string_key, entry->Value());
  return entry->type;
}

int TableRemove(int table, const char* text) {
  if (!IsValidTable(table) || text == nullptr) return 0;
  NamedTableState& state = Table(table);
  TableEntry* entry = table == kTableRestrictions ? FindCovered(state, text) : FindByKey(state, table, text);
  if (entry == nullptr) return 0;
  if (table == kTableRestrictions && entry->type == kForbid) {
    MessageBox(kForbidMessage, kMessageWarning);
    return 0;
  }
  ForgetCursor(table);
  ++g_table_changes;
  Unlink(state, table, entry);
  // Kept until the table is cleared: records may still point at its texts.
  state.retired.emplace_back(entry);  // owned through TableEntryPtr
  return 1;
}

namespace {

// The entry at the position in table order. Keyed tables sort their entries
// when first walked after a change (their keys are unique without regard to
// case, which is where PatternOrder finds two keys equal, so the order is
// the one a tree would keep); pattern tables keep their list in order.
const TableEntry* EntryAt(NamedTableState& state, int table, int position) {
  if (!IsPatternTable(table)) {
    if (state.ordered.size() != state.entries.size()) {
      state.ordered = state.entries;
      std::sort(state.ordered.begin(), state.ordered.end(), EntryKeyLess{});
    }
    return static_cast<std::size_t>(position) < state.ordered.size() ? state.ordered[position] : nullptr;
  }
  TableCursor& cursor = g_table_cursor;
  TreeNode* node = nullptr;
  if (cursor.table == table && cursor.node != nullptr && cursor.position == position) {
    node = cursor.node;
  } else if (cursor.table == table && cursor.node != nullptr && cursor.position + 1 == position) {
    node = state.ops.NextNode(cursor.node);
  } else {
    node = state.ops.NthNode(state.root, position);
  }
  cursor = node == nullptr ? TableCursor{} : TableCursor{table, position, node};
  return static_cast<const TableEntry*>(state.ops.Element(node));
}

}  // namespace

bool TableNth(int position, int table, std::string* key, std::string* second, int* type) {
  if (!IsValidTable(table) || position < 0) return false;
  NamedTableState& state = Table(table);
  const TableEntry* entry = EntryAt(state, table, position);
  if (entry == nullptr) return false;
  if (key != nullptr) key->assign(entry->Key());
  if (second != nullptr) *second = entry->has_second ? std::string(entry->second.text) : std::string();
  if (type != nullptr) *type = entry->type;
  return true;
}

int TableCount(int table) { return IsValidTable(table) ? Table(table).count : 0; }

void TableClear(int table) {
  if (!IsValidTable(table)) return;
  NamedTableState& state = Table(table);
  ++g_table_changes;
  state.ops.Destroy(state.root, DeleteEntry);
  for (TableEntry* entry : state.entries) DeleteEntry(entry);
  std::vector<TableEntry*>().swap(state.entries);
  std::vector<TableEntry*>().swap(state.ordered);
  state.root = nullptr;
  state.count = 0;
  state.by_value.clear();
  state.by_folded_key.Clear();
  state.by_key.clear();
  state.list_nodes.clear();
  state.by_prefix.clear();
  state.prefix_lengths.clear();
  state.forbid_by_key.clear();
  state.texts.clear();
  state.retired.clear();
  ForgetCursor(table);
}

void TableClearAll() {
  for (int table = 0; table < kTableCount; ++table) TableClear(table);
}
