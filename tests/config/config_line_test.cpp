/*
 * Checks the parsing helpers behind configuration lines: splitting a line into key and value,
 * reading booleans, integers and h:mm clocks, breaking update, map, authorization and pattern
 * values into parts, and naming the nearest keyword for an unknown one. Each test is table-driven
 * and streams its input into the failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/config_files_internal.h"

namespace {

struct SplitCase {
  std::string line;
  std::string key;
  std::string value;
};

TEST(SplitConfigLine, FindsKeyAndValue) {
  // A colon is dropped only when blanks follow the key. Outer double quotes are removed, and a
  // lone quote gives an empty value. Single quotes, backslashes and '#' stay as written, a
  // trailing carriage return is stripped, a vertical tab separates like a blank, and the key is
  // cut to 40 characters.
  const std::vector<SplitCase> cases = {
      {"sleep 3", "sleep", "3"},
      {"sleep:   3   ", "sleep", "3"},
      {"SLEEP 3", "SLEEP", "3"},
      {"  \tLocalPath\t/tmp/m  ", "LocalPath", "/tmp/m"},
      {"sleep:3", "sleep:3", ""},
      {"LocalPath \"/tmp/a b\"", "LocalPath", "/tmp/a b"},
      {"User \"", "User", ""},
      {"User \"\"", "User", ""},
      {"User \"a\" b\"", "User", "a\" b"},
      {"User 'a'", "User", "'a'"},
      {"Spoof a # not a comment", "Spoof", "a # not a comment"},
      {"Reset", "Reset", ""},
      {"Index   \r", "Index", ""},
      {"Spoof \\\"x\\\"", "Spoof", "\\\"x\\\""},
      {"key\x0bvalue", "key", "value"},
      {std::string(41, 'k') + " 1", std::string(40, 'k'), "1"},
  };
  for (const auto& c : cases) {
    ConfigLine out;
    ASSERT_TRUE(SplitConfigLine(c.line, &out)) << c.line;
    EXPECT_EQ(out.key, c.key) << c.line;
    EXPECT_EQ(out.value, c.value) << c.line;
  }
}

// A line that is empty, holds only whitespace, or whose first non-blank character is '#' yields
// false, so it is skipped.
TEST(SplitConfigLine, RefusesEmptyBlankAndCommentLines) {
  for (std::string line : {"", " ", "\r", " \t\v\f\r", "# comment", "   # sleep 3", "#"}) {
    ConfigLine out;
    EXPECT_FALSE(SplitConfigLine(line, &out)) << line;
  }
}

// Only the word true matches, in any case; yes, 1 and t are false.
TEST(ParseBoolean, OnlyTrueInAnyCaseIsTrue) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true}, {"TRUE", true}, {"True", true}, {"yes", false},
      {"1", false},   {"", false},    {"truex", false}, {"t", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseBoolean(text), expected) << text;
}

// Base ten as with strtol: a leading zero is no octal marker, "0x10" stops at the x and gives 0,
// and trailing letters are ignored.
TEST(ParseInteger, ReadsLikeStrtolInBaseTen) {
  const std::vector<std::pair<std::string, long>> cases = {
      {"3", 3}, {"-4", -4}, {"+7", 7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"010", 10}, {"0x10", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInteger(text), expected) << text;
}

// Hours times 60 plus minutes, neither bounded: 25:00 gives 1500 and 0:90 gives 90. Negative input
// gives 0, a missing or unreadable minute part counts as 0, and an overflowing hour saturates at
// 2147483647.
TEST(ParseClock, ReadsHoursAndMinutes) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"1:30", 90}, {"0:00", 0},   {"24:00", 1440}, {"25:00", 1500}, {"0:90", 90},
      {"-1:30", 0}, {"-2:00", 0},  {"2", 120},      {"", 0},         {"1:x", 60},
      {"10:05 pm", 605}, {"99999999999999999999:1", 2147483647},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseClockText(text), expected) << text;
    EXPECT_EQ(ParseClock(text.c_str()), expected) << text;
  }
}

struct UpdateCase {
  std::string value;
  long depth;
  int kind;
  std::string url;
};

// The depth word is read like an integer, so "5x" gives 5, and depths below 1 become 1. Kind words
// match in any case. Only one blank after the kind word is consumed, so a second blank stays at
// the start of the URL.
TEST(ParseUpdateLine, ReadsDepthKindAndUrl) {
  const std::vector<UpdateCase> cases = {
      {"2 html http://h/a", 2, 7, "http://h/a"},
      {"0 HTML http://h/a", 1, 7, "http://h/a"},
      {"-3 image http://h/i.gif", 1, 8, "http://h/i.gif"},
      {"4 Map http://h/m.map", 4, 9, "http://h/m.map"},
      {"5x\t  html  http://h/b", 5, 7, " http://h/b"},
      {"1 html ", 1, 7, ""},
  };
  for (const auto& c : cases) {
    UpdateLine line = ParseUpdateLine(c.value);
    EXPECT_EQ(line.kind, c.kind) << c.value;
    EXPECT_EQ(line.depth, c.depth) << c.value;
    EXPECT_EQ(line.url, c.url) << c.value;
  }
}

// Kind stays 0 for an unknown word, and for a kind word followed by nothing or by a tab.
TEST(ParseUpdateLine, IgnoresUnknownKindWords) {
  for (std::string value : {"2 text http://h/", "2 html", "2 htmlx http://h/", "2", "", "2 html\thttp://h/"}) {
    EXPECT_EQ(ParseUpdateLine(value).kind, 0) << value;
  }
}

struct PairCase {
  std::string value;
  bool ok;
  std::string first;
  std::string second;
};

// Split at the first blank, skipping the blanks after it. With no blank, both halves are the whole
// value, since a tab is no separator; only an empty value fails.
TEST(ParseMapLine, SplitsAtTheFirstBlank) {
  const std::vector<PairCase> cases = {
      {"a.html b.html", true, "a.html", "b.html"},
      {"a.html    b c", true, "a.html", "b c"},
      {"same", true, "same", "same"},
      {"a\tb", true, "a\tb", "a\tb"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    NamePair out;
    EXPECT_EQ(ParseMapLine(c.value, &out), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(out.first, c.first) << c.value;
    EXPECT_EQ(out.second, c.second) << c.value;
  }
}

// Split at the last blank, trimming blanks from the end of the name; with no blank the last tab is
// used, and a value with neither fails.
TEST(ParseAuthorizationLine, SplitsAtTheLastBlankElseTab) {
  const std::vector<PairCase> cases = {
      {"realm dXNlcjpwYXNz", true, "realm", "dXNlcjpwYXNz"},
      {"My Secret Realm   dXNlcjpwYXNz", true, "My Secret Realm", "dXNlcjpwYXNz"},
      {"a\tb\tQQ==", true, "a\tb", "QQ=="},
      {"a\tb c", true, "a\tb", "c"},
      {"nocredential", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    NamePair out;
    EXPECT_EQ(ParseAuthorizationLine(c.value, &out), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(out.first, c.first) << c.value;
    EXPECT_EQ(out.second, c.second) << c.value;
  }
}

// Split at the first blank, with trailing blanks trimmed from the command; a value without a blank
// fails.
TEST(ParsePatternLine, SplitsAtTheFirstBlank) {
  const std::vector<PairCase> cases = {
      {"*.gif  echo %u  ", true, "*.gif", "echo %u"},
      {"http://h/* none", true, "http://h/*", "none"},
      {"pattern-only", false, "", ""},
  };
  for (const auto& c : cases) {
    NamePair out;
    EXPECT_EQ(ParsePatternLine(c.value, &out), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(out.first, c.first) << c.value;
    EXPECT_EQ(out.second, c.second) << c.value;
  }
}

}  // namespace

namespace {

// A line whose key names no setting is reported with the nearest keyword,
// spelled as the manual spells it.
TEST(UnknownKeyword, IsNamedWithTheNearestKnownOne) {
  const struct {
    const char* key;
    bool known;
    const char* nearest;
  } cases[] = {
      {"RestrictDepth", true, "RestrictDepth"}, {"restrictdepth", true, "RestrictDepth"},
      {"RestrictDeph", false, "RestrictDepth"}, {"restrictdeph", false, "RestrictDepth"},
      {"Slep", false, "Sleep"},                 {"KeepAlvie", false, "KeepAlive"},
      {"Moder", false, "Modern"},               {"Conections", false, "Connections"},
      {"Fatformat", true, "FatFormat"},         {"Zzzzzzzzzzzzzzzz", false, ""},
      {"Q", false, ""},
  };
  // Lookup ignores case, and the suggestion comes back in the manual's spelling, such as FatFormat
  // for Fatformat; a key far from every keyword, even one letter long, gets an empty suggestion.
  for (const auto& c : cases) {
    EXPECT_EQ(IsConfigKeyword(c.key), c.known) << c.key;
    EXPECT_EQ(NearestConfigKeyword(c.key), c.nearest) << c.key;
  }
  EXPECT_EQ(FormatUnknownKeyword("/etc/site.cfg", 4, "RestrictDeph"),
            "Warning: /etc/site.cfg line 4: unknown setting \"RestrictDeph\" ignored (did you mean "
            "\"RestrictDepth\"?)");
  EXPECT_EQ(FormatUnknownKeyword("a.cfg", 12, "Zzzzzzzzzzzzzzzz"),
            "Warning: a.cfg line 12: unknown setting \"Zzzzzzzzzzzzzzzz\" ignored");
}

}  // namespace
