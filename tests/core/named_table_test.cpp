/*
 * Tests the named tables: ordered entries with a key, an optional second text and a type. Pattern
 * tables such as restrictions and command patterns are kept in PatternOrder, which puts a specific
 * entry before the '*' patterns that cover it. Keyed tables such as visited, servers, credentials
 * and mapped names are looked up by key or by value. The fixture clears all container state and
 * FileCaseFormat around each test. Small fixed cases pin down matching, ordering, case folding,
 * Forbid rules and cursors; seeded random rounds then compare each indexed lookup against a plain
 * walk over TableNth.
 */
#include "crawlmere/base/named_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/support/fake_console.h"

namespace {

class NamedTableTest : public ::testing::Test {
 protected:
  // Every table starts empty. FileCaseFormat 0 keeps key case unless a test sets it; the saved
  // value is restored in TearDown.
  void SetUp() override {
    ResetContainersState();
    saved_case_ = g_settings.FileCaseFormat;
    g_settings.FileCaseFormat = 0;
  }
  void TearDown() override {
    g_settings.FileCaseFormat = saved_case_;
    ResetContainersState();
  }
  int saved_case_ = 0;
};

// A copy of one entry as TableNth reports it; a missing second text reads as "" (see the case
// table further down).
struct Row {
  std::string key;
  std::string second;
  int type;
};

// One Row is reused for each index from 0 until TableNth returns false; push_back copies it, so
// each element keeps its own values.
std::vector<Row> Rows(int table) {
  std::vector<Row> rows;
  Row row;
  for (int i = 0; TableNth(i, table, &row.key, &row.second, &row.type); ++i) rows.push_back(row);
  return rows;
}

std::vector<std::string> Keys(int table) {
  std::vector<std::string> keys;
  for (const Row& row : Rows(table)) keys.push_back(row.key);
  return keys;
}

// Captures what the terminal shows while a table refuses a change.
class ScreenCapture {
 public:
  // The session console is swapped for the fake one for as long as the capture lives; the
  // destructor restores it through Take if the test never called it.
  ScreenCapture() : saved_(g_session->console) { g_session->console = &console_; }
  ~ScreenCapture() { Take(); }
  // Ends the capture at the first call; later calls give the same text.
  std::string Take() {
    // Only the first call restores the saved console and collects the text; later calls return the
    // stored copy.
    if (g_session->console == &console_) {
      g_session->console = saved_;
      text_ = console_.Take();
    }
    return text_;
  }

 private:
  FakeConsole console_;
  Console* saved_;
  std::string text_;
};

TEST(PatternMatch, FollowsTheStarRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // Matching ignores case, and '*' spans any run, including '/' and nothing. A pattern without '*'
  // matches any text it begins ("/d" matches "/dir/x"), but the empty pattern matches only empty
  // text. With a '*', the text must end where the pattern ends, so "a*b" fails on "abc".
  const Case cases[] = {
      {"*.GIF", "/a.gif", true},
      {"/d", "/dir/x", true},
      {"/h/*/x", "/h/a/b/x", true},
      {"a*b", "ab", true},
      {"a*b", "abc", false},
      {"", "a", false},
      {"", "", true},
      {"/dir/*.html", "/dir/a/b.HTML", true},
      {"/dir/*.html", "/other/b.html", false},
      {"/dir/*.html", "/dir/b.htm", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a**b", "axxb", true},
      {"*ab*cd", "xxabyycd", true},
      {"*ab*cd", "xxcdyyab", false},
      {"http://h/*", "http://h/", true},
      {"/h/*", "/h/*", true},  // a '*' in the text is consumed only by a '*'
      {"*.gif", "*.gif", true},
      {"abc", "ab", false},
      {"a*c", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternMatch(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
  }
}

TEST(PatternOrder, PutsSpecificEntriesBeforeThePatternsThatCoverThem) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"/h/a", "/h/*", -1}, {"/h/*", "*", -1}, {"ABC", "abc", 0},   {"/h/*", "/h/a", 1},
      {"a", "ab", -1},      {"ab", "a", 1},    {"a*", "a*b", 1},    {"a*b", "a*", -1},
      {"a*", "a", 1},       {"", "", 0},       {"a", "b", -1},      {"B", "a", 1},
  };
  for (const Case& c : cases) {
    int order = PatternOrder(c.a, c.b);
    // Only the sign of PatternOrder is specified, so the result is reduced to -1, 0 or 1.
    int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(NamedTableTest, TablesKeepEntriesInPatternOrder) {
  // Keys inserted in mixed order read back sorted: the most specific first and the bare "*" last.
  // Plain keys in the visited table sort without regard to case (Alpha, beta, zeta).
  for (const char* key : {"*", "/h/*", "/h/a", "/a", "/h/b*"}) TableInsert(kTableRestrictions, key, key, kDeny);
  EXPECT_EQ(Keys(kTableRestrictions), (std::vector<std::string>{"/a", "/h/a", "/h/b*", "/h/*", "*"}));
  for (const char* key : {"zeta", "Alpha", "beta"}) TableInsert(kTableVisited, key, key, 1);
  EXPECT_EQ(Keys(kTableVisited), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
  EXPECT_EQ(TableCount(kTableRestrictions), 5);
  EXPECT_EQ(TableCount(kTableVisited), 3);
}

TEST_F(NamedTableTest, FileCaseFormatFoldsOnlyTheFileNameTables) {
  struct Case {
    int format;
    int table;
    const char* key;
    const char* second;
    const char* stored_key;
    const char* stored_second;
  };
  // Format 1 lower-cases and 2 upper-cases the key and second text only for the visited,
  // mapped-names and services tables; credentials and server types keep their case. A null second
  // text, or one equal to the key, reads back as "".
  const Case cases[] = {
      {1, kTableVisited, "/A/B", "/A/B", "/a/b", ""},
      {1, kTableCredentials, "Realm", "QWxhZGRpbg==", "Realm", "QWxhZGRpbg=="},
      {2, kTableMappedNames, "Name.Html", "local.htm", "NAME.HTML", "LOCAL.HTM"},
      {0, kTableMappedNames, "Name.Html", "local.htm", "Name.Html", "local.htm"},
      {1, kTableServices, "HTTP:", nullptr, "http:", ""},
      {2, kTableServerTypes, "Apache/1.3", nullptr, "Apache/1.3", ""},
  };
  for (const Case& c : cases) {
    ResetContainersState();
    g_settings.FileCaseFormat = c.format;
    TableInsert(c.table, c.key, c.second, 1);
    std::vector<Row> rows = Rows(c.table);
    ASSERT_EQ(rows.size(), 1u) << c.key;
    EXPECT_EQ(rows[0].key, c.stored_key);
    EXPECT_EQ(rows[0].second, c.stored_second);
  }
}

TEST_F(NamedTableTest, ASecondTextEqualToTheKeyIsNotKept) {
  // The second text equals the key apart from case, so it is dropped and Value falls back to the
  // key.
  TableInsert(kTableMappedNames, "Index.HTML", "index.html", 1);
  const TableEntry* entry = TableFind(kTableMappedNames, "index.html", 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->has_second);
  EXPECT_STREQ(entry->Value(), "Index.HTML");
  TableInsert(kTableMappedNames, "long-name.html", "LONG-N~1.HTM", 1);
  // Lookup by key ignores case, so the upper-case form finds the lower-case entry.
  EXPECT_STREQ(TableValue(kTableMappedNames, "LONG-NAME.HTML"), "LONG-N~1.HTM");
}

TEST_F(NamedTableTest, ForbidRulesCannotBeWeakened) {
  // With Interactive 0 the refusal only writes its message to the screen and does not wait for a
  // key.
  g_settings.Interactive = 0;
  TableInsert(kTableRestrictions, "/h/*", "/h/*", kForbid);
  {
    ScreenCapture screen;
    // An Allow rule with the same key as a Forbid rule is refused, and the Forbid rule stays.
    TableInsert(kTableRestrictions, "/h/*", "/h/*", kAllow);
    EXPECT_NE(screen.Take().find("Server explicitly forbids this software."), std::string::npos);
  }
  TableInsert(kTableRestrictions, "/k/x", "/k/x", kForbid);
  {
    ScreenCapture screen;
    TableInsert(kTableRestrictions, "/k/*", "/k/*", kDeny);  // would cover the Forbid rule
    EXPECT_NE(screen.Take().find("Server explicitly forbids this software."), std::string::npos);
  }
  {
    ScreenCapture screen;
    // A Forbid rule cannot be removed either: TableRemove returns 0 and the message is shown.
    EXPECT_EQ(TableRemove(kTableRestrictions, "/h/*"), 0);
    EXPECT_NE(screen.Take().find("Server explicitly forbids this software."), std::string::npos);
  }
  std::vector<Row> rows = Rows(kTableRestrictions);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "/h/*");
  EXPECT_EQ(rows[0].type, kForbid);
  EXPECT_EQ(rows[1].key, "/k/x");
  EXPECT_EQ(rows[1].type, kForbid);
}

TEST_F(NamedTableTest, ARuleReplacesAnEqualRuleOfAnotherKind) {
  TableInsert(kTableRestrictions, "/h/x", "/h/x", kAllow);
  // Keys equal apart from case are one rule: the later insert replaces both the type and the key
  // text ("/H/X").
  TableInsert(kTableRestrictions, "/H/X", "/H/X", kDeny);
  std::vector<Row> rows = Rows(kTableRestrictions);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "/H/X");
  EXPECT_EQ(rows[0].type, kDeny);
  // A Forbid rule may replace what it covers.
  TableInsert(kTableRestrictions, "/h/x", "/h/x", kForbid);
  EXPECT_EQ(Rows(kTableRestrictions)[0].type, kForbid);
}

TEST_F(NamedTableTest, PatternTablesFindTheFirstRuleThatMatches) {
  TableInsert(kTableRestrictions, "/h/*", "/h/*", kDeny);
  TableInsert(kTableRestrictions, "/h/a", "/h/a", kAllow);
  TableInsert(kTableRestrictions, "*.gif", "*.gif", kDeny);
  struct Case {
    const char* text;
    int type;
  };
  const Case cases[] = {{"/h/a/page.html", kAllow}, {"/h/b.html", kDeny}, {"/x/y.GIF", kDeny}, {"/x/y.html", 0}};
  for (const Case& c : cases) {
    // Both lookup modes give the same type here. The last argument -1 copies no string (see
    // TableTypeWithoutAStringKeyCopiesNothing), and 0 means that no rule matched.
    EXPECT_EQ(TableType(kTableRestrictions, c.text, 0, -1), c.type) << c.text;
    EXPECT_EQ(TableType(kTableRestrictions, c.text, 1, -1), c.type) << c.text;
  }
}

TEST_F(NamedTableTest, CoveringLookupFindsEntriesTheTextMatches) {
  for (const char* key : {"/a/x", "/h/a", "/h/b", "/z"}) TableInsert(kTableRestrictions, key, key, kDeny);
  struct Case {
    const char* text;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"/h/*", "/h/a"}, {"/h/b", "/h/b"}, {"/H/B", "/h/b"}, {"/h", "/h/a"},
      {"/q", nullptr},  {"*", "/a/x"},    {"/h/c*", nullptr},
  };
  for (const Case& c : cases) {
    const TableEntry* entry = TableFind(kTableRestrictions, c.text, 2);
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.text;
    } else {
      ASSERT_NE(entry, nullptr) << c.text;
      EXPECT_EQ(entry->Key(), c.found) << c.text;
    }
  }
}

TEST_F(NamedTableTest, RemovingARestrictionTakesTheFirstCoveredRule) {
  for (const char* key : {"/h/a", "/h/b", "/z"}) TableInsert(kTableRestrictions, key, key, kDeny);
  // Removing by a pattern takes only the first rule it covers, "/h/a", and returns 1; "/h/b"
  // stays.
  EXPECT_EQ(TableRemove(kTableRestrictions, "/h/*"), 1);
  EXPECT_EQ(Keys(kTableRestrictions), (std::vector<std::string>{"/h/b", "/z"}));
  EXPECT_EQ(TableRemove(kTableRestrictions, "/q"), 0);
  TableInsert(kTableCommandPattern, "*.gif", "viewer %s", 1);
  // In the command-pattern table, removal needs a key equal to the pattern apart from case; a text
  // the pattern matches is not enough.
  EXPECT_EQ(TableRemove(kTableCommandPattern, "/a.gif"), 0);  // removal is by equal pattern
  EXPECT_EQ(TableRemove(kTableCommandPattern, "*.GIF"), 1);
  EXPECT_EQ(TableCount(kTableCommandPattern), 0);
}

TEST_F(NamedTableTest, KeyedTablesLookUpByKeyAndByValue) {
  TableInsert(kTableServers, "10.0.0.1", "www.example.com", 1);
  TableInsert(kTableServers, "www.example.com", nullptr, 1);
  TableInsert(kTableServers, "example.com", "www.example.com", 1);
  TableInsert(kTableServers, "bad.host", nullptr, 10);
  // By value: the first entry in table order (digits sort before letters).
  const TableEntry* by_value = TableFind(kTableServers, "WWW.EXAMPLE.COM", 0);
  ASSERT_NE(by_value, nullptr);
  EXPECT_EQ(by_value->Key(), "10.0.0.1");
  const TableEntry* by_key = TableFind(kTableServers, "Example.Com", 1);
  ASSERT_NE(by_key, nullptr);
  EXPECT_EQ(by_key->Key(), "example.com");
  EXPECT_STREQ(TableValue(kTableServers, "example.com"), "www.example.com");
  // kTableServersByKey reads the same entries but returns the stored key rather than the value.
  EXPECT_STREQ(TableValue(kTableServersByKey, "EXAMPLE.com"), "example.com");
  EXPECT_EQ(TableValue(kTableServers, "nowhere"), nullptr);
  // Given a string index, TableType copies the entry's stored key into that string.
  EXPECT_EQ(TableType(kTableServers, "BAD.HOST", 1, kDstrScratch), 10);
  EXPECT_STREQ(DstrText(kDstrScratch), "bad.host");
  EXPECT_EQ(TableFind(kTableServers, "bad.host2", 0), nullptr);
}

TEST_F(NamedTableTest, TableTypeWithoutAStringKeyCopiesNothing) {
  // For credentials the copied string is the second text. Index -1 copies nothing, and a null or
  // unknown key gives type 0 without copying.
  TableInsert(kTableCredentials, "realm", "c2VjcmV0", 2);
  DstrSet(kDstrScratch, "unchanged");
  EXPECT_EQ(TableType(kTableCredentials, "REALM", 1, -1), 2);
  EXPECT_STREQ(DstrText(kDstrScratch), "unchanged");
  EXPECT_EQ(TableType(kTableCredentials, "REALM", 1, kDstrScratch), 2);
  EXPECT_STREQ(DstrText(kDstrScratch), "c2VjcmV0");
  EXPECT_EQ(TableType(kTableCredentials, nullptr, 1, kDstrScratch), 0);
  EXPECT_EQ(TableType(kTableCredentials, "other", 1, kDstrScratch), 0);
}

TEST_F(NamedTableTest, NthReportsNothingPastTheLastEntry) {
  TableInsert(kTableCommandUrl, "http://a/*", "get %s", 1);
  TableInsert(kTableCommandUrl, "http://b/*", "get %s", 1);
  std::string key = "x";
  std::string second = "x";
  int type = -5;
  // Indexes past the end or below zero report false.
  EXPECT_FALSE(TableNth(2, kTableCommandUrl, &key, &second, &type));
  EXPECT_FALSE(TableNth(-1, kTableCommandUrl, &key, &second, &type));
  EXPECT_TRUE(TableNth(1, kTableCommandUrl, &key, &second, &type));
  EXPECT_EQ(key, "http://b/*");
  EXPECT_EQ(second, "get %s");
  EXPECT_EQ(type, 1);
  // The cursor is forgotten when the table changes.
  TableInsert(kTableCommandUrl, "http://a/x", "show %s", 1);
  EXPECT_TRUE(TableNth(1, kTableCommandUrl, &key, &second, &type));
  EXPECT_EQ(key, "http://a/*");
  EXPECT_TRUE(TableNth(0, kTableCommandUrl, &key, &second, &type));
  EXPECT_EQ(key, "http://a/x");
}

TEST_F(NamedTableTest, TextsStayValidWhenEntriesAreReplacedOrRemoved) {
  TableInsert(kTableServers, "www.example.com", nullptr, 2);
  const char* key = TableValue(kTableServersByKey, "www.example.com");
  TableInsert(kTableServers, "WWW.example.com", nullptr, 1);
  EXPECT_EQ(TableValue(kTableServersByKey, "www.example.com"), key);
  EXPECT_STREQ(key, "WWW.example.com");
  EXPECT_EQ(TableType(kTableServers, "www.example.com", 1, -1), 1);

  TableInsert(kTableCredentials, "realm", "Zmlyc3Q=", 2);
  const char* first = TableValue(kTableCredentials, "realm");
  // A new second text of another length gets new storage; the earlier pointer still reads the
  // first credential.
  TableInsert(kTableCredentials, "realm", "YSKftHQtJTeklekvcgBbXBEqhdDvW2IuSZXieKihcA==", 1);
  const char* second = TableValue(kTableCredentials, "realm");
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "Zmlyc3Q=");
  EXPECT_STREQ(second, "YSKftHQtJTeklekvcgBbXBEqhdDvW2IuSZXieKihcA==");

  TableInsert(kTableVisited, "http://h/page.html", nullptr, 1);
  const char* visited = TableValue(kTableVisited, "http://h/page.html");
  EXPECT_EQ(TableRemove(kTableVisited, "HTTP://H/PAGE.HTML"), 1);
  EXPECT_EQ(TableValue(kTableVisited, "http://h/page.html"), nullptr);
  // The text of a removed entry remains readable through a pointer taken before the removal.
  EXPECT_STREQ(visited, "http://h/page.html");
}

// The key lives in the entry's own block: short, long and empty keys read
// back whole and NUL-terminated, and only a key of the same length may be
// written over it.
TEST(TableEntry, HoldsItsKeyAndRewritesItOnlyInPlace) {
  // The lengths reach both sides of 16 and include an empty key and a long URL.
  const std::string keys[] = {"", "a", "index.html", "fifteen-chars-x", "sixteen-chars-xx",
                              "http://127.0.0.1:8080/a/rather/long/path/to/some/document.html"};
  for (const std::string& text : keys) {
    TableEntryPtr entry(TableEntry::Create(text));
    ASSERT_NE(entry, nullptr) << text;
    EXPECT_EQ(entry->Key(), text);
    EXPECT_EQ(std::strlen(entry->KeyText()), text.size()) << text;
    EXPECT_STREQ(entry->Value(), text.c_str());
    EXPECT_FALSE(entry->has_second);
    EXPECT_EQ(entry->type, 0);

    const char* before = entry->KeyText();
    std::string upper = text;
    // ASCII upper-casing keeps the length, so RewriteKey must succeed without moving the text; a
    // key one byte longer is refused and the old key stays.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    EXPECT_TRUE(entry->RewriteKey(upper)) << text;
    EXPECT_EQ(entry->KeyText(), before);
    EXPECT_EQ(entry->Key(), upper);
    EXPECT_FALSE(entry->RewriteKey(text + "x")) << text;
    EXPECT_EQ(entry->Key(), upper);
    EXPECT_EQ(std::strlen(entry->KeyText()), text.size()) << text;
  }
}

TEST_F(NamedTableTest, ClearEmptiesATable) {
  TableInsert(kTableContentTypes, "text/html", nullptr, 1);
  TableInsert(kTableRestrictions, "/x", "/x", kDeny);
  // Clearing one table leaves the others; TableClearAll then empties the rest.
  TableClear(kTableContentTypes);
  EXPECT_EQ(TableCount(kTableContentTypes), 0);
  EXPECT_EQ(TableValue(kTableContentTypes, "text/html"), nullptr);
  EXPECT_EQ(TableCount(kTableRestrictions), 1);
  TableClearAll();
  EXPECT_EQ(TableCount(kTableRestrictions), 0);
  EXPECT_EQ(TableFind(kTableRestrictions, "/x", 0), nullptr);
}

// Marks "no entry" in walk results, so a null TableFind can be compared with a walk as text.
const std::string kNone = "<none>";

// Lookups written as the plain walks through the table that define them, to
// check the indexed lookups against.
std::string WalkMatching(int table, const char* text) {
  // The first row in table order whose key, read as a pattern, matches the text; this is what mode
  // 0 must return for pattern tables.
  for (const Row& row : Rows(table)) {
    if (PatternMatch(row.key.c_str(), text)) return row.key;
  }
  return kNone;
}

// The first row equal to the text or matched by the text as a pattern. The walk gives up at the
// first row that sorts after the text, and mode 2 must agree with that.
std::string WalkCovered(int table, const char* text) {
  for (const Row& row : Rows(table)) {
    int order = PatternOrder(row.key.c_str(), text);
    if (order == 0 || PatternMatch(text, row.key.c_str())) return row.key;
    if (order > 0) return kNone;
  }
  return kNone;
}

// A row's value is its second text when one was kept, else its key; the first row whose value
// equals the text apart from case is returned.
std::string WalkByValue(int table, const char* text) {
  for (const Row& row : Rows(table)) {
    const TableEntry* entry = TableFind(table, row.key.c_str(), 1);
    const std::string value = entry->has_second ? std::string(entry->second) : std::string(entry->Key());
    if (PatternOrder(value.c_str(), text) == 0) return row.key;
  }
  return kNone;
}

// Length 0 to 5 over "abAB/", with '*' added when stars is set; an alphabet of 5 leaves out index
// 5, the '*'.
std::string RandomText(std::mt19937& random, bool stars) {
  const char letters[] = "abAB/*";
  int alphabet = stars ? 6 : 5;
  std::string text;
  int length = static_cast<int>(random() % 6);
  for (int i = 0; i < length; ++i) text += letters[random() % alphabet];
  return text;
}

TEST_F(NamedTableTest, IndexedPatternLookupsAgreeWithTheWalk) {
  // Fixed seeds make every random round repeatable.
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    ResetContainersState();
    for (int i = 0; i < 40; ++i) {
      std::string key = RandomText(random, true);
      TableInsert(kTableCommandPattern, key.c_str(), "cmd", 1 + i);
      if (random() % 5 == 0) TableRemove(kTableCommandPattern, RandomText(random, true).c_str());
    }
    std::vector<std::string> keys = Keys(kTableCommandPattern);
    ASSERT_EQ(static_cast<int>(keys.size()), TableCount(kTableCommandPattern));
    // Strictly increasing order also proves that no two kept keys are equal under PatternOrder.
    for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LT(PatternOrder(keys[i - 1].c_str(), keys[i].c_str()), 0);
    for (int probe = 0; probe < 60; ++probe) {
      std::string text = RandomText(random, probe % 2 == 0);
      const TableEntry* found = TableFind(kTableCommandPattern, text.c_str(), 0);
      ASSERT_EQ(found == nullptr ? kNone : found->Key(), WalkMatching(kTableCommandPattern, text.c_str()))
          << "text " << text;
      const TableEntry* covered = TableFind(kTableCommandPattern, text.c_str(), 2);
      ASSERT_EQ(covered == nullptr ? kNone : covered->Key(), WalkCovered(kTableCommandPattern, text.c_str()))
          << "text " << text;
    }
  }
}

// Restriction rules as robots.txt and configuration lines give them: many
// rules share a prefix and differ after a '*'. Every insertion is refused
// exactly when the walk finds a covered Forbid rule first, and every lookup
// gives the rule the walk gives, whatever mix of types and stars.
TEST_F(NamedTableTest, RestrictionRulesSharingAPrefixAgreeWithTheWalk) {
  g_settings.Interactive = 0;
  const std::string runs[] = {"", "a", "b", "ab", "zz1", "zz12", "/", "A/b"};
  // "/h/" followed by 0 to 3 runs, each followed by '*' two times in three, for example
  // "/h/ab*zz1*".
  auto random_rule = [&](std::mt19937& random) {
    std::string key = "/h/";
    int parts = static_cast<int>(random() % 4);
    for (int i = 0; i < parts; ++i) {
      key += runs[random() % std::size(runs)];
      if (random() % 3 != 0) key += '*';
    }
    return key;
  };
  std::mt19937 random(29);
  for (int round = 0; round < 30; ++round) {
    ResetContainersState();
    std::vector<Row> model;  // the table as the walks see it
    for (int i = 0; i < 60; ++i) {
      std::string key = random_rule(random);
      int type = static_cast<int>(1 + random() % 3);
      // The refusal is predicted from the walk on the table before the insert, plus the types kept
      // in the model.
      std::string covered = WalkCovered(kTableRestrictions, key.c_str());
      int covered_type = 0;
      for (const Row& row : model) {
        if (row.key == covered) covered_type = row.type;
      }
      // Refused exactly when the first covered rule is Forbid and the new rule is not.
      bool refused = covered_type == kForbid && type != kForbid;
      {
        ScreenCapture screen;
        TableInsert(kTableRestrictions, key.c_str(), key.c_str(), type);
        EXPECT_EQ(screen.Take().find("Server explicitly forbids") != std::string::npos, refused) << key;
      }
      if (!refused) {
        bool replaced = false;
        // An accepted rule replaces every model row equal to it under PatternOrder; otherwise it
        // is appended.
        for (Row& row : model) {
          if (PatternOrder(row.key.c_str(), key.c_str()) == 0) {
            row.type = type;
            replaced = true;
          }
        }
        if (!replaced) model.push_back({key, "", type});
      }
      ASSERT_EQ(TableCount(kTableRestrictions), static_cast<int>(model.size()));
    }
    for (const Row& row : Rows(kTableRestrictions)) {
      bool known = false;
      for (const Row& expected : model) known = known || (expected.key == row.key && expected.type == row.type);
      EXPECT_TRUE(known) << row.key;
    }
    for (int probe = 0; probe < 80; ++probe) {
      std::string text = "/h/";
      int parts = static_cast<int>(random() % 4);
      for (int i = 0; i < parts; ++i) text += runs[random() % std::size(runs)];
      // Every fourth probe gets a '*' at a random position, both ends included.
      if (probe % 4 == 0) text.insert(random() % (text.size() + 1), "*");
      const TableEntry* found = TableFind(kTableRestrictions, text.c_str(), 0);
      ASSERT_EQ(found == nullptr ? kNone : found->Key(), WalkMatching(kTableRestrictions, text.c_str()))
          << "text " << text;
    }
  }
}

// The first row whose key equals the text apart from case; this is what mode 1 must return.
std::string WalkByKey(int table, const char* text) {
  for (const Row& row : Rows(table)) {
    if (PatternOrder(row.key.c_str(), text) == 0) return row.key;
  }
  return kNone;
}

// The key index folds case eight bytes at a time: every byte must fold
// exactly as a single lower-casing would, at every place in a word.
TEST(FoldedText, FoldsExactlyTheAsciiCapitals) {
  FoldedTextHash hash;
  FoldedTextEqual equal;
  for (int b = 0; b < 256; ++b) {
    for (int c = 0; c < 256; ++c) {
      const bool same = b == c || (b >= 'A' && b <= 'Z' && c == b + 32) || (c >= 'A' && c <= 'Z' && b == c + 32);
      // Offsets 0, 5, 7 and 9 place the changed byte inside the first eight-byte word, at its end,
      // and in the second word. Every byte pair must be equal exactly when the bytes are the same
      // or are an ASCII capital and its small letter.
      for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{7}, std::size_t{9}}) {
        std::string x = "Http://X/abcdefgh";
        std::string y = "hTTP://x/ABCDEFGH";
        x[at] = static_cast<char>(b);
        y[at] = static_cast<char>(c);
        ASSERT_EQ(equal(x, y), same) << b << " " << c << " at " << at;
        if (same) {
          // Texts that compare equal must hash alike, or an indexed lookup could miss them.
          ASSERT_EQ(hash(x), hash(y)) << b << " " << c << " at " << at;
        }
      }
    }
  }
  // A longer text never equals its prefix, and two empty texts are equal.
  EXPECT_FALSE(equal("abc", "abcd"));
  EXPECT_TRUE(equal("", ""));
}

// Keys of the keyed tables may hold '*' (a URL can), and are replaced or
// removed under another case: lookups by key must still name the entry the
// ordered table holds.
TEST_F(NamedTableTest, IndexedKeyLookupsAgreeWithTheWalk) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    ResetContainersState();
    for (int i = 0; i < 40; ++i) {
      std::string key = RandomText(random, true);
      // Keys may contain '*'. The second text is null half the time, so some entries keep only
      // their key.
      TableInsert(kTableVisited, key.c_str(), random() % 2 == 0 ? nullptr : "v", 1 + i);
      if (random() % 5 == 0) TableRemove(kTableVisited, RandomText(random, true).c_str());
    }
    std::vector<std::string> keys = Keys(kTableVisited);
    ASSERT_EQ(static_cast<int>(keys.size()), TableCount(kTableVisited));
    for (int probe = 0; probe < 60; ++probe) {
      std::string text = RandomText(random, probe % 2 == 0);
      const TableEntry* found = TableFind(kTableVisited, text.c_str(), 1);
      ASSERT_EQ(found == nullptr ? kNone : found->Key(), WalkByKey(kTableVisited, text.c_str())) << "text " << text;
    }
  }
}

TEST_F(NamedTableTest, IndexedValueLookupsAgreeWithTheWalk) {
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    ResetContainersState();
    for (int i = 0; i < 40; ++i) {
      std::string key = RandomText(random, false);
      // Half the time the second text equals the key and is dropped, so a value lookup must fall
      // back to the key.
      std::string second = random() % 2 == 0 ? key : RandomText(random, false);
      TableInsert(kTableMappedNames, key.c_str(), second.c_str(), 1);
      if (random() % 5 == 0) TableRemove(kTableMappedNames, RandomText(random, false).c_str());
    }
    for (int probe = 0; probe < 60; ++probe) {
      std::string text = RandomText(random, false);
      const TableEntry* found = TableFind(kTableMappedNames, text.c_str(), 0);
      ASSERT_EQ(found == nullptr ? kNone : found->Key(), WalkByValue(kTableMappedNames, text.c_str()))
          << "text " << text;
    }
  }
}

TEST_F(NamedTableTest, ScheduleGivesUrlsByDepthThenUrl) {
  ScheduleCreate();
  // URLs come out by depth, then by URL. "c" and "z" share depth 1 because z's depth 0 is raised
  // to 1, and "A" and "b" share depth 2.
  ScheduleInsert({"http://h/b", 7, 2});
  ScheduleInsert({"http://h/A", 1, 2});
  ScheduleInsert({"http://h/z", 8, 0});  // a depth below 1 counts as 1
  ScheduleInsert({"http://h/c", 9, 1});
  EXPECT_EQ(ScheduleCount(), 4);
  std::vector<std::string> urls;
  std::vector<long> depths;
  ScheduledUrl entry;
  while (SchedulePopFirst(&entry)) {
    urls.push_back(entry.url);
    depths.push_back(entry.depth);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/c", "http://h/z", "http://h/A", "http://h/b"}));
  EXPECT_EQ(depths, (std::vector<long>{1, 1, 2, 2}));
  EXPECT_EQ(ScheduleCount(), 0);
  // Popping from an empty schedule reports false.
  EXPECT_FALSE(SchedulePopFirst(&entry));
}

}  // namespace
