/*
 * Exercises MatchAttribute on tag text as it stands after the '<'. On a hit it returns 1 and fills
 * a TagMatch with ordered offsets into the text: the value runs from ValueStart, its '#' fragment
 * from FragmentStart to ValueEnd, and the rest of the tag from RestStart. The tests check that
 * ordering, and on any miss every position is reset. An empty tag name accepts any tag, and names
 * match regardless of case.
 */
#include <gtest/gtest.h>

#include <string>

#include "crawlmere/html/scanner.h"

namespace {

// The url field is the text from ValueStart to FragmentStart, the fragment runs from FragmentStart
// to ValueEnd, and the rest runs from RestStart to the end of the text.
struct MatchCase {
  const char* text;
  const char* tag;
  const char* attribute;
  const char* separator;
  const char* url;
  const char* fragment;
  const char* rest;
};

// Tag texts as they stand after the '<'.
const MatchCase kFound[] = {
    {"a href=\"x.html#top\">", "a", "href", "=", "x.html", "#top", ">"},
    {"img src=pic.gif alt=\"p\">", "img", "src", "=", "pic.gif", "", " alt=\"p\">"},
    {"a href=\"new page.html>", "a", "href", "=", "new", "", " page.html>"},
    {"a  href = 'x' >", "a", "href", "=", "x", "", " >"},
    {"img src=\"&{f()>1};\">", "img", "src", "=", "&{f()>1};", "", ">"},
    {"a href=\"\">", "a", "href", "=", "", "", ">"},
    {"img src=\"\" alt=\"i\">", "img", "src", "=", "", "", " alt=\"i\">"},
    {"a href= \"\" title=\"t\">", "a", "href", "=", "", "", " title=\"t\">"},
    {"form action='' method='get'>", "form", "action", "=", "", "", " method='get'>"},
    {"a href=\" \" title=t>", "a", "href", "=", "", "", " title=t>"},
    {"a href=\"\"", "a", "href", "=", "", "", ""},
    {"img alt=\"see src=x.gif\" src=\"y.gif\">", "img", "src", "=", "x.gif", "", " src=\"y.gif\">"},
    {"A HREF=Up.html>", "a", "href", "=", "Up.html", "", ">"},
    {"img src=x.gif\">", "", "src", "=", "x.gif", "", ">"},
    {"<<a href=y>", "a", "href", "=", "y", "", ">"},
    {"img src=a.gif lowsrc=b.gif>", "", "lowsrc", "=", "b.gif", "", ">"},
    {"img src=\"m.gif\" ismap>", "img", "ismap", ">", "", "", ""},
    {"a href=>", "a", "href", "=", "", "", ">"},
    {"a href=", "a", "href", "=", "", "", ""},
    {"a href=\"#top\">", "a", "href", "=", "", "#top", ">"},
    {"!-- #include virtual=\"x.html\" -->", "!--", "#include", "=", "x.html", "", " -->"},
};

// An unquoted value ends at a blank or '>', and so does a quoted value that never closes ("new
// page.html" yields "new"). A "&{...};" value is kept whole even when it holds '>', and a quoted
// value of only blanks yields an empty URL. Leading '<' characters are skipped. The "ismap" case
// uses ">" as its separator and so has no value.
TEST(MatchAttribute, FindsUrlFragmentAndRest) {
  for (const MatchCase& c : kFound) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    TagMatch m;
    ASSERT_EQ(MatchAttribute(text, c.tag, c.attribute, c.separator, &m), 1);
    EXPECT_LE(m.AttrStart, m.ValueArea);
    EXPECT_LE(m.ValueArea, m.ValueStart);
    EXPECT_LE(m.ValueStart, m.FragmentStart);
    EXPECT_LE(m.FragmentStart, m.ValueEnd);
    EXPECT_LE(m.ValueEnd, m.RestStart);
    EXPECT_LE(m.RestStart, static_cast<int>(text.size()));
    EXPECT_EQ(text.substr(m.ValueStart, m.FragmentStart - m.ValueStart), c.url);
    EXPECT_EQ(text.substr(m.FragmentStart, m.ValueEnd - m.FragmentStart), c.fragment);
    EXPECT_EQ(text.substr(m.RestStart), c.rest);
  }
}

// AttrStart is the first letter of the attribute name, and ValueArea points just past the
// separator.
TEST(MatchAttribute, AttributeStartsAtItsName) {
  std::string text = "img alt=\"p\" src=\"x.gif\">";
  TagMatch m;
  ASSERT_EQ(MatchAttribute(text, "img", "src", "=", &m), 1);
  EXPECT_EQ(text.substr(m.AttrStart, m.RestStart - m.AttrStart), "src=\"x.gif\"");
  EXPECT_EQ(text.substr(0, m.ValueArea), "img alt=\"p\" src=");
}

struct MissCase {
  const char* text;
  const char* tag;
  const char* attribute;
};

const MissCase kMissing[] = {
    {"br>", "", "href"},                        // no whitespace after the name
    {"a>", "a", "href"},                        // a tag without attributes
    {"img srcset=a.gif>", "img", "src"},        // only the start of a longer word
    {"img lowsrc=a.gif>", "img", "src"},        // only the end of a word
    {"img src>", "img", "src"},                 // no separator after the name
    {"abbr href=x>", "a", "href"},              // the name must end at whitespace
    {"1a href=x>", "", "href"},                 // a tag starts with a letter, / or !
    {"", "", "href"},
    {"a name=x", "a", "href"},
};

// ValueEnd is preset to 99 so the test can show that a miss clears it to 0.
TEST(MatchAttribute, RefusesTagsWithoutTheAttribute) {
  for (const MissCase& c : kMissing) {
    SCOPED_TRACE(c.text);
    TagMatch m;
    m.ValueEnd = 99;
    EXPECT_EQ(MatchAttribute(c.text, c.tag, c.attribute, "=", &m), 0);
    EXPECT_EQ(m.ValueEnd, 0);  // every position is reset
  }
}

// These texts hold unclosed quotes and script values, a value of 1 MiB, embedded zero bytes and
// long runs of '<' or blanks. A match is optional here; any positions reported must still stay
// ordered and inside the text.
TEST(MatchAttribute, KeepsPositionsInsideHostileTexts) {
  const std::string texts[] = {
      std::string("a href=\"") + std::string(1 << 20, 'x'),
      std::string("a href=&{") + std::string(5000, '}'),
      std::string("a href=&{"),
      std::string("a href='"),
      std::string("a\0href=x>", 10),
      std::string("a \0href=\0>", 10),
      std::string(1000, '<'),
      std::string("a ") + std::string(100000, ' '),
  };
  for (const std::string& text : texts) {
    TagMatch m;
    if (MatchAttribute(text, "a", "href", "=", &m) == 1) {
      EXPECT_LE(m.AttrStart, m.ValueArea);
      EXPECT_LE(m.ValueStart, m.FragmentStart);
      EXPECT_LE(m.FragmentStart, m.ValueEnd);
      EXPECT_LE(m.ValueEnd, m.RestStart);
      EXPECT_LE(m.RestStart, static_cast<int>(text.size()));
    }
  }
}

}  // namespace
