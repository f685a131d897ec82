#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crawlmere/base/statistics.h"
#include "crawlmere/html/image_map.h"
#include "tests/html/html_fixture.h"

namespace html_test {
namespace {

// Words are counted from 0 after leading blanks. An index past the last word reads as empty and
// leaves the line unchanged on replace. Replacing with an empty word keeps the blanks on both
// sides.
TEST(MapWords, CountReadAndReplaceAfterLeadingWhitespace) {
  EXPECT_EQ(MapWordCount("  rect\ta.html  1,2 "), 3);
  EXPECT_EQ(MapWordCount(""), 0);
  EXPECT_EQ(MapWordCount(" \t "), 0);
  EXPECT_EQ(MapWord("  rect\ta.html  1,2 ", 1), "a.html");
  EXPECT_EQ(MapWord("rect a", 5), "");
  EXPECT_EQ(ReplaceMapWord("rect a.html 1,2", 1, "b"), "rect b 1,2");
  EXPECT_EQ(ReplaceMapWord("rect a.html 1,2", 1, ""), "rect  1,2");  // the blanks stay
  EXPECT_EQ(ReplaceMapWord("rect a.html", 4, "x"), "rect a.html");
}

struct KindCase {
  const char* line;
  MapLineKind kind;
};

// Blank lines, lines whose first word starts with '#', and one-word lines such as "default" or
// "<html>" are all copied. A '<' line counts as HTML only with a second word. Parenthesised
// coordinates mark a CERN line.
TEST(ClassifyMapLine, TellsCopiedHtmlNcsaAndCernLines) {
  const KindCase cases[] = {
      {"", kMapLineCopy},
      {"   \t", kMapLineCopy},
      {"# rect a.html 1,2 3,4", kMapLineCopy},
      {"  #x y", kMapLineCopy},
      {"default", kMapLineCopy},
      {"<html>", kMapLineCopy},
      {"<html> <head>", kMapLineHtml},
      {"rect a.html 10,20 30,40", kMapLineNcsa},
      {"default a.html", kMapLineNcsa},
      {"rect (10,20) (30,40) a.html", kMapLineCern},
      {"  circle (1,2) 3 u", kMapLineCern},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ClassifyMapLine(c.line), c.kind);
  }
}

struct ConvertCase {
  const char* line;
  const char* converted;
};

// Deleting the URL word leaves the blanks around it, so converted CERN lines
// keep trailing blanks.
TEST(CernToNcsa, MovesTheUrlAndTurnsRadiiIntoPoints) {
  // The radius is added to the centre's y, so (10,20) 5 becomes the points 10,20 and 10,25. A
  // radius that is not a number, or one too large to read, is kept as text. A rect with no target
  // word is left whole.
  const ConvertCase cases[] = {
      {"rect (10,20) (30,40) a.html", "rect  a.html 10,20   30,40  "},
      {"circle (10,20) 5 a.html", "circle  a.html 10,20  10,25 "},
      {"CIRCLE (0,0) 7 u", "CIRCLE  u 0,0  0,7 "},
      {"poly (1,2) (3,4) (5,6) u", "poly  u 1,2   3,4   5,6  "},
      {"point (4,5) u", "point  u 4,5  "},
      {"default a.html", "default a.html"},
      {"circle (a,b) r u", "circle  u a,b  r "},
      {"rect (1,2)", "rect (1,2)"},
      {"circle (1,2) 99999999999999 u", "circle  u 1,2  99999999999999 "},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CernToNcsa(c.line), c.converted);
  }
}

// The radius is the distance between the two points: (0,0) to (3,4) gives 5, and (0,0) to (1,1)
// gives 1. Coordinates at the 32-bit extremes give 4294967295, so the distance does not wrap.
// Points that are not numbers, or are too large, stay as parenthesised pairs.
TEST(NcsaToCern, MovesTheUrlLastAndTurnsPointsIntoRadii) {
  const ConvertCase cases[] = {
      {"rect a.html 10,20 30,40", "rect  (10,20) (30,40) a.html"},
      {"circle a.html 10,20 10,25", "circle  (10,20) 5 a.html"},
      {"circle u 0,0 3,4", "circle  (0,0) 5 u"},
      {"circle u 0,0 1,1", "circle  (0,0) 1 u"},
      {"circle u -2147483648,0 2147483647,0", "circle  (-2147483648,0) 4294967295 u"},
      {"poly u 1,2 3,4 5,6", "poly  (1,2) (3,4) (5,6) u"},
      {"rect u", "rect  u"},
      {"DEFAULT a.html", "DEFAULT a.html"},
      {"circle u x,y 1,2", "circle  (x,y) (1,2) u"},
      {"circle u 99999999999,1 2,3", "circle  (99999999999,1) (2,3) u"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(NcsaToCern(c.line), c.converted);
  }
}

// The second argument names the wanted format, 1 for NCSA and 2 for CERN. Lines already in that
// format, and copied lines, come back unchanged.
TEST(ConvertMapLine, ConvertsOnlyToTheOtherFormat) {
  EXPECT_EQ(ConvertMapLine("rect a.html 10,20 30,40", 1), "rect a.html 10,20 30,40");
  EXPECT_EQ(ConvertMapLine("rect a.html 10,20 30,40", 2), "rect  (10,20) (30,40) a.html");
  EXPECT_EQ(ConvertMapLine("rect (10,20) (30,40) a.html", 2), "rect (10,20) (30,40) a.html");
  EXPECT_EQ(ConvertMapLine("rect (10,20) (30,40) a.html", 1), "rect  a.html 10,20   30,40  ");
  EXPECT_EQ(ConvertMapLine("# (x) y", 1), "# (x) y");
  EXPECT_EQ(ConvertMapLine(std::string(100000, '('), 1), std::string(100000, '('));
}

// One line of each kind, with the NCSA and CERN lines naming different targets so their admissions
// can be told apart.
const char kMap[] =
    "# comment\n"
    "\n"
    "onlyword\n"
    "rect a.html 10,20 30,40\n"
    "rect (10,20) (30,40) b.html\n"
    "default c.html\n";

class ImageMapTest : public HtmlTest {
 protected:
  // The record gets no Length, and the body passes through a spool file just as in a crawl. A run
  // that does not return 0 fails the calling test.
  std::string Process(const std::string& body) {
    UrlRecord record;
    record.Stream = SpoolOf(body);
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    EXPECT_EQ(ProcessImageMap(&record, out), 0);
    std::fclose(out);
    std::string copy(data, size);
    std::free(data);
    return copy;
  }
};

// Each target is admitted as kind 5 into kDstrMapResult and counted once in kStatUrlsFound. Only
// the lines with a target reach the local log, each wrapped in PRE. The remote log stays empty.
TEST_F(ImageMapTest, NcsaMapsKeepTheirFormatAndCernLinesAreConverted) {
  EXPECT_EQ(Process(kMap),
            "# comment\n"
            "\n"
            "onlyword\n"
            "rect m/a.html 10,20 30,40\n"
            "rect  m/b.html 10,20   30,40  \n"
            "default m/c.html\n");
  ASSERT_EQ(g_script.calls.size(), 3u);
  for (const Admission& a : g_script.calls) {
    EXPECT_EQ(a.kind, 5);
    EXPECT_EQ(a.key, kDstrMapResult);
  }
  EXPECT_EQ(AdmittedTexts(), (std::vector<std::string>{"a.html", "b.html", "c.html"}));
  EXPECT_EQ(LocalLog(),
            "<PRE>rect m/a.html 10,20 30,40</PRE>\n"
            "<PRE>rect  m/b.html 10,20   30,40  </PRE>\n"
            "<PRE>default m/c.html</PRE>\n");
  EXPECT_EQ(RemoteLog(), "");
  EXPECT_EQ(StatValue(kStatUrlsFound), 3.0);
}

TEST_F(ImageMapTest, CernMapsKeepTheirFormatAndNcsaLinesAreConverted) {
  g_settings.MapType = 2;
  EXPECT_EQ(Process(kMap),
            "# comment\n"
            "\n"
            "onlyword\n"
            "rect  (10,20) (30,40) m/a.html\n"
            "rect (10,20) (30,40) m/b.html\n"
            "default m/c.html\n");
}

// The HTML line and everything after it are neither copied nor admitted. One notice goes to both
// logs.
TEST_F(ImageMapTest, HtmlErrorPageStopsTheMap) {
  EXPECT_EQ(Process("rect a.html 1,2 3,4\n<html> <head><title>404</title>\nrect b.html 1,2 3,4\n"),
            "rect m/a.html 1,2 3,4\n");
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"a.html"});
  const char* line = "<BR><B>Invalid map type.  Server probably returned wrong error code.</B>\n";
  EXPECT_EQ(LocalLog(), std::string("<PRE>rect m/a.html 1,2 3,4</PRE>\n") + line);
  EXPECT_EQ(RemoteLog(), line);
}

// A refusal (code 8) still puts the returned text in place and still counts the link.
TEST_F(ImageMapTest, RefusedTargetIsStillReplacedAndCounted) {
  g_script.answers["http://far.test/x.html"] = {8, "http://far.test/x.html"};
  EXPECT_EQ(Process("rect http://far.test/x.html 1,2 3,4"), "rect http://far.test/x.html 1,2 3,4\n");
  EXPECT_EQ(StatValue(kStatUrlsFound), 1.0);
}

// Only '>' is escaped in the logged line; '&' and '"' pass through as they are.
TEST_F(ImageMapTest, MapLinesInTheLogCannotAddMarkup) {
  Process("rect a>b.html?x=1&y=\"2\" 1,2 3,4\n");
  EXPECT_EQ(LocalLog(), "<PRE>rect m/a&gt;b.html?x=1&y=\"2\" 1,2 3,4</PRE>\n");
}

// A 20000-byte word survives whole, and each zero byte ends the current line. For example, "a\0b"
// yields the lines "rect m/a" and "b m/1,2". The 50000 empty lines are copied one for one.
TEST_F(ImageMapTest, HostileMapBodiesDoNotBreakTheReader) {
  std::string long_line = "rect " + std::string(20000, 'u') + " 1,2 3,4\n";
  std::string copy = Process(long_line);
  EXPECT_EQ(std::count(copy.begin(), copy.end(), 'u'), 20000);
  // A zero byte ends the text of its read.
  EXPECT_EQ(Process(std::string("rect a\0b 1,2\n\0\0\n", 16)), "rect m/a\nb m/1,2\n\n\n\n");
  EXPECT_EQ(Process(std::string(50000, '\n')), std::string(50000, '\n'));
}

}  // namespace
}  // namespace html_test
