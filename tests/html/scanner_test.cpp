/*
 * Drives the HTML scanner through the HtmlTest fixture. Scan feeds a page and returns the saved
 * copy, g_script.calls records each admission with its text, kind and key, and g_script.answers
 * sets the code and result text given back for a link text. Most tests compare the copy byte for
 * byte with the input where only link values may change, along with the admitted texts and the
 * LocalLog and RemoteLog lines. Later tests call AnchorHasIsmapImage and ReadTagText directly on a
 * spooled stream. Others check the stop on a pending interrupt and pages built to hit the length
 * limits: kTagTextLimit, 64 KiB link values, and deep or unclosed markup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/html/scanner.h"
#include "tests/html/html_fixture.h"

namespace html_test {
namespace {

// The admitted texts follow admission order, which need not be document order. The img with src,
// lowsrc and usemap admits "" first (usemap's "#m" without its fragment), then b.gif, then a.gif.
// The applet admits codebase before code.
struct CopyCase {
  const char* input;
  const char* copy;
  std::vector<std::string> admitted;
};

// Links come back from the stand-in admission as "m/" + the link text.
const CopyCase kCopies[] = {
    {"<a href=\"page.html#sec\">x</a>\n", "<a href=\"m/page.html#sec\">x</a>\n", {"page.html"}},
    {"<img src=pic.gif alt=\"p\">", "<img src=\"m/pic.gif\" alt=\"p\">", {"pic.gif"}},
    {"<P>text\n<BR>more</P>", "<P>text\n<BR>more</P>", {}},
    {"<a href=x<b>y", "<a href=\"m/x\"<b>y", {"x"}},
    {"<a href=\"new page.html>", "<a href=\"m/new\" page.html>", {"new"}},
    {"<a  href = 'x' >", "<a  href =\"m/x\" >", {"x"}},
    {"<img alt=\"see src=x.gif\" src=\"y.gif\">", "<img alt=\"see src=\"m/x.gif\" src=\"y.gif\">", {"x.gif"}},
    {"<img src=a.gif lowsrc=b.gif usemap=#m>",
     "<img src=\"m/a.gif\" lowsrc=\"m/b.gif\" usemap=\"m/#m\">",
     {"", "b.gif", "a.gif"}},
    {"<body background=bg.gif>", "<body background=\"m/bg.gif\">", {"bg.gif"}},
    {"<frame src=f.html>", "<frame src=\"m/f.html\">", {"f.html"}},
    {"<applet code=\"A.class\" codebase=\"/j/\">", "<applet code=\"m/A.class\" codebase=\"m//j/\">", {"/j/", "A.class"}},
    {"<param name=movie value=\"f.swf\">", "<param name=movie value=\"m/f.swf\">", {"f.swf"}},
    {"<param name=srcfile value=s.wav>", "<param name=srcfile value=\"m/s.wav\">", {"s.wav"}},
    {"<param valuetype=ref value=r.txt>", "<param valuetype=ref value=\"m/r.txt\">", {"r.txt"}},
    {"<param name=bgcolor value=red>", "<param name=bgcolor value=red>", {}},
    {"<link href=\"s.css\">", "<link href=\"m/s.css\">", {"s.css"}},
    {"<!-- #include virtual=\"x.html\" -->", "<!-- #include virtual=\"m/x.html\" -->", {"x.html"}},
    {"<!--#include virtual=\"x.html\"-->", "<!--#include virtual=\"x.html\"-->", {}},
    {"<!-- a > b --><a href=y>", "<!-- a > b --><a href=\"m/y\">", {"y"}},
    {"<!-- <a href=x> -->z", "<!-- <a href=x> -->z", {}},
    {"<script><a href=x></script><a href=y>", "<script><a href=x></script><a href=\"m/y\">", {"y"}},
    {"<SCRIPT SRC=s.js>if (a<b) x();</SCRIPT >", "<SCRIPT SRC=\"m/s.js\">if (a<b) x();</SCRIPT >", {"s.js"}},
    {"<xmp><img src=x.gif></xmp>", "<xmp><img src=x.gif></xmp>", {}},
    {"<br><hr size=2><td>", "<br><hr size=2><td>", {}},
    {"<a href=>x</a>", "<a href=\"m/\">x</a>", {""}},
    {"<a href=\"\">", "<a href=\"m/\">", {""}},
    // An empty quoted value is empty whatever follows it: the next
    // attribute's quotes are not taken for its end.
    {"<img src=\"\" alt=\"i\">", "<img src=\"m/\" alt=\"i\">", {""}},
    {"<a href= \"\" title=\"t\">", "<a href=\"m/\" title=\"t\">", {""}},
    {"<form action=\"\" method=\"get\">", "<form action=\"http://example.test/dir/\" method=\"get\">", {}},
    {"<a href='' title='t'>x</a>", "<a href=\"m/\" title='t'>x</a>", {""}},
    {"<a name=top>", "<a name=top>", {}},
    {"<a href", "<a href", {}},
    {"<a href=\"x.html", "<a href=\"m/x.html\"", {"x.html"}},
};

// A rewritten value is always written double-quoted right after '='. Blanks before the '=' are
// kept and blanks after it are dropped, so "href = 'x'" becomes "href =\"m/x\"". An unquoted value
// ends at a blank or '<'. A quote never closed before a blank ends the value at that blank, giving
// "m/new". A fragment is split off before admission and written back after the result. A "src="
// inside another attribute's quoted value is taken as the link, and the real src is then left
// alone. An include comment is rewritten only with a blank after "<!--". Every case returns 1.
TEST_F(HtmlTest, SavedCopyIsTheDocumentWithLinkValuesRewritten) {
  for (const CopyCase& c : kCopies) {
    SCOPED_TRACE(c.input);
    g_script.calls.clear();
    EXPECT_EQ(Scan(c.input), c.copy);
    EXPECT_EQ(AdmittedTexts(), c.admitted);
    EXPECT_EQ(scan_result_, 1);
  }
}

// Anchors, frames and link tags without rel get kind 1; img, script and body background get kind
// 2. Every admission uses the kDstrTagResult key.
TEST_F(HtmlTest, LinkKindsFollowTheTag) {
  Scan("<img src=i.gif><a href=p.html><frame src=f.html><script src=s.js></script><link href=c.css>"
       "<body background=b.gif>");
  std::vector<std::pair<std::string, int>> seen;
  for (const Admission& a : g_script.calls) {
    seen.emplace_back(a.text, a.kind);
    EXPECT_EQ(a.key, kDstrTagResult);
  }
  std::vector<std::pair<std::string, int>> expected = {
      {"i.gif", 2}, {"p.html", 1}, {"f.html", 1}, {"s.js", 2}, {"c.css", 1}, {"b.gif", 2}};
  EXPECT_EQ(seen, expected);
}

struct QuoteCase {
  int code;
  const char* result;
  const char* copy;
};

// The quotes depend on the result text: one containing '"' gets single quotes, one holding both
// quote marks goes bare, and one with only an apostrophe gets double quotes. The page's "#s" is
// written after the result in every case. An answer with code 6 is written bare, and code 7 with
// an empty result leaves only the fragment.
TEST_F(HtmlTest, ResultTextChoosesItsQuotes) {
  const QuoteCase cases[] = {
      {1, "a\"b.html", "<a href='a\"b.html#s'>"},
      {1, "a\"b'c.html", "<a href=a\"b'c.html#s>"},
      {1, "it's.html", "<a href=\"it's.html#s\">"},
      {3, "../up.html", "<a href=\"../up.html#s\">"},
      {8, "http://far.test/p.html", "<a href=\"http://far.test/p.html#s\">"},
      {6, "&{x};", "<a href=&{x};#s>"},
      {7, "", "<a href=\"#s\">"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.result);
    g_script.answers["p.html"] = {c.code, c.result};
    EXPECT_EQ(Scan("<a href=\"p.html#s\">"), c.copy);
  }
}

// The '>' inside "&{f()>1};" does not end the tag, so the whole entity is one value, admitted once
// and written without quotes. The "z" after the tag is copied as it came.
TEST_F(HtmlTest, JavaScriptEntityIsOneValueAndWrittenBare) {
  g_script.answers["&{f()>1};"] = {6, "&{f()>1};"};
  EXPECT_EQ(Scan("<img src=\"&{f()>1};\">z"), "<img src=&{f()>1};>z");
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"&{f()>1};"});
}

// With RemoveRestricted on, links answered with code 8 or 7 lose their attribute and value, but
// the blank before them stays, hence "<img  alt". Both "#top" and src="" reach admission as the
// empty text, so the "" answer covers them. Other links are still rewritten. With the setting off,
// a code 8 link is copied unchanged.
TEST_F(HtmlTest, RefusedLinksAreRemovedOnlyWithRemoveRestricted) {
  g_script.answers["http://far.test/x.gif"] = {8, "http://far.test/x.gif"};
  g_script.answers[""] = {7, ""};  // the URL part of "#top" is empty
  g_settings.RemoveRestricted = true;
  EXPECT_EQ(Scan("<img src=\"http://far.test/x.gif\" alt=\"p\">"), "<img  alt=\"p\">");
  EXPECT_EQ(Scan("<a href=\"#top\">"), "<a >");
  EXPECT_EQ(Scan("<img src=\"\" alt=\"i\">"), "<img  alt=\"i\">");
  EXPECT_EQ(Scan("<img src=ok.gif alt=p>"), "<img src=\"m/ok.gif\" alt=p>");
  g_settings.RemoveRestricted = false;
  EXPECT_EQ(Scan("<img src=\"http://far.test/x.gif\" alt=\"p\">"), "<img src=\"http://far.test/x.gif\" alt=\"p\">");
}

// With x_OBJECT off, applet code and param value are not admitted, and the copy equals the input.
TEST_F(HtmlTest, ObjectLinksObeyXObject) {
  g_settings.x_OBJECT = false;
  EXPECT_EQ(Scan("<applet code=\"A.class\"><param name=movie value=f.swf>"),
            "<applet code=\"A.class\"><param name=movie value=f.swf>");
  EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(HtmlTest, FormActionBecomesAbsoluteWithoutAdmission) {
  EXPECT_EQ(Scan("<form action=\"q.cgi#r\" method=get>"),
            "<form action=\"http://example.test/dir/q.cgi#r\" method=get>");
  EXPECT_TRUE(g_script.calls.empty());
}

// The href is cut from the base tag, leaving "<base >". Its value becomes kDstrBaseUrl and is
// logged to both logs, while the later "x" is still admitted as written.
TEST_F(HtmlTest, BaseTagSetsTheBaseUrlAndLosesItsHref) {
  EXPECT_EQ(Scan("<base href=\"http://h.test/d/\"><a href=x>"), "<base ><a href=\"m/x\">");
  EXPECT_STREQ(DstrText(kDstrBaseUrl), "http://h.test/d/");
  EXPECT_EQ(LocalLog(), "  <br>BASE URL is http://h.test/d/<br>");
  EXPECT_EQ(RemoteLog(), "  <br>BASE URL is http://h.test/d/<br>");
}

// Texts are written as the page gives them, with only what could open
// markup escaped: an entity in a title stays one entity.
TEST_F(HtmlTest, RemoteTextsInLogsCannotAddMarkup) {
  Scan("<base href='http://h.test/\"x&y'><title>Tom &amp; Jerry & \"Chips\"</title>"
       "<script language='x\"y&z'></script>");
  EXPECT_EQ(LocalLog(),
            "  <br>BASE URL is http://h.test/\"x&y<br>"
            "<li>Title: <b>Tom &amp; Jerry & \"Chips\"</b>\n"
            "  <li>Inline script: Language is x\"y&z\n");
}

// Script and xmp contents are copied unscanned, so the anchors inside them are never admitted. A
// script without a language attribute is logged as unknown, and each xmp logs one skipped-example
// line.
TEST_F(HtmlTest, ScriptsAndExamplesAreCopiedWithTheirLogLines) {
  std::string page =
      "<script language=\"VBScript\">a<b>c</script>"
      "<script>\n<a href=\"x\">\n</script>"
      "<xmp><a href=y></xmp>";
  EXPECT_EQ(Scan(page), page);
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_EQ(LocalLog(),
            "  <li>Inline script: Language is VBScript\n"
            "  <li>Inline script: Language is unknown (probably JavaScript)\n"
            "  <li>Example code skipped.\n");
}

// "</scripts>" does not end the script but "</script >" with a blank does, so only the anchor
// after it is admitted.
TEST_F(HtmlTest, EndTagMustBeAWholeTag) {
  std::string page = "<script></scripts><a href=x></script >tail<a href=y>";
  EXPECT_EQ(Scan(page), "<script></scripts><a href=x></script >tail<a href=\"m/y\">");
}

// Each title start logs the title before it. "<TITLE>one<title>two" logs "one" and then "two", and
// the newline inside a title is kept.
TEST_F(HtmlTest, TitlesAreLogged) {
  Scan("<title>Hello\nWorld</title><TITLE>one<title>two</title>");
  EXPECT_EQ(LocalLog(),
            "<li>Title: <b>Hello\nWorld</b>\n"
            "<li>Title: <b>one</b>\n"
            "<li>Title: <b>two</b>\n");
}

// Only the first 128 characters are logged, and FLAG_IN_TITLE is clear again after the title
// closes.
TEST_F(HtmlTest, LongTitleIsCutAt128Characters) {
  std::string title(300, 't');
  UrlRecord document;
  Scan("<title>" + title + "</title>", &document);
  EXPECT_EQ(LocalLog(), "<li>Title: <b>" + std::string(128, 't') + "</b>\n");
  EXPECT_EQ(document.Flags & FLAG_IN_TITLE, 0);
}

// A title still open when a document ends is neither logged nor carried into the next scan.
TEST_F(HtmlTest, UnclosedTitleDoesNotLeakIntoTheNextDocument) {
  Scan("<title>first never closed");
  Scan("<title>second</title>");
  EXPECT_EQ(LocalLog(), "<li>Title: <b>second</b>\n");
}

// By default a comment runs to "-->" past any '>', so only the anchor after it is admitted and
// nothing is logged.
TEST_F(HtmlTest, MatchCommentRunsToTheEndMarker) {
  EXPECT_EQ(Scan("<!-- a > <a href=x> b -->c<a href=y>"), "<!-- a > <a href=x> b -->c<a href=\"m/y\">");
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"y"});
  EXPECT_EQ(LocalLog(), "");
}

// With CommentTag 'S', the first '>' closes a comment, so the anchor inside the second comment is
// admitted.
TEST_F(HtmlTest, StrictCommentEndsAtTheFirstCloseAngle) {
  g_settings.CommentTag = 'S';
  EXPECT_EQ(Scan("<!-- a > b --><!-- <a href=x> -->"), "<!-- a > b --><!-- <a href=\"m/x\"> -->");
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"x"});
}

// An unclosed comment is reported once to both logs, and scanning then goes on after its "<!--",
// so both later links are rewritten.
TEST_F(HtmlTest, UnclosedCommentIsReportedOnceAndTheRestScanned) {
  EXPECT_EQ(Scan("<p><!-- never closed <a href=x>\n<img src=y>"), "<p><!-- never closed <a href=\"m/x\">\n<img src=\"m/y\">");
  EXPECT_EQ(LocalLog(), "<br><B>Error: Missing end-comment tag</B>\n");
  EXPECT_EQ(RemoteLog(), "<br><B>Error: Missing end-comment tag</B>\n");
}

// Each of the 2000 unclosed comments adds exactly one line, and the copy stays exact. The count
// starts each search at p + 1.
TEST_F(HtmlTest, ManyUnclosedCommentsEachReportOnce) {
  std::string page;
  for (int i = 0; i < 2000; ++i) page += "<!-- open " + std::string(100, 'c');
  EXPECT_EQ(Scan(page), page);
  std::string log = LocalLog();
  size_t lines = 0;
  for (size_t p = log.find("Missing"); p != std::string::npos; p = log.find("Missing", p + 1)) ++lines;
  EXPECT_EQ(lines, 2000u);
}

// The nofollow flag and the warning need a robots name, matched in any case, with nofollow in its
// content. A nofollow under another name does not count, and MetaExclusion off ignores the tag.
TEST_F(HtmlTest, RobotsMetaNofollowMarksTheDocument) {
  UrlRecord document;
  Scan("<meta name=\"ROBOTS\" content=\"noindex,nofollow\">", &document);
  EXPECT_NE(document.Flags & FLAG_NOFOLLOW, 0);
  EXPECT_EQ(LocalLog(),
            "  <li><font color=RED>Warning: Skipping links due to META robot exclusion in document.</font>\n");

  UrlRecord other;
  Scan("<meta name=\"robots\" content=\"noindex\"><meta name=\"author\" content=\"nofollow\">", &other);
  EXPECT_EQ(other.Flags & FLAG_NOFOLLOW, 0);

  g_settings.MetaExclusion = false;
  UrlRecord ignored;
  Scan("<meta name=robots content=nofollow>", &ignored);
  EXPECT_EQ(ignored.Flags & FLAG_NOFOLLOW, 0);
}

// An anchor gets kind 3 when an ismap image, in any case, follows it before the anchor closes,
// even behind a cut "<b". Other anchors get 1, and an ismap img outside an anchor stays kind 2.
TEST_F(HtmlTest, AnchorAroundIsmapImageIsAMapLink) {
  Scan("<a href=\"map.cgi\"><img src=\"m.gif\" ismap></a><a href=\"p.html\"><img src=\"i.gif\"></a>"
       "<a href=q.html>text</a><img src=z.gif ismap><a href=r.html><b<img src=w.gif ISMAP>");
  std::vector<std::pair<std::string, int>> seen;
  for (const Admission& a : g_script.calls) seen.emplace_back(a.text, a.kind);
  std::vector<std::pair<std::string, int>> expected = {
      {"map.cgi", 3}, {"m.gif", 2}, {"p.html", 1}, {"i.gif", 2}, {"q.html", 1},
      {"z.gif", 2},   {"r.html", 3}, {"w.gif", 2}};
  EXPECT_EQ(seen, expected);
}

// Where the body holds the word ISMAP is found once per document: a
// document without it must not answer for the next one, whose spool may
// even reuse the same stream.
TEST_F(HtmlTest, IsmapLookAheadStartsAfreshForEachDocument) {
  Scan("<a href=a.html><img src=a.gif></a>");
  g_script.calls.clear();
  Scan("<a href=b.html>b</a><a href=m.cgi><img src=m.gif IsMap></a><a href=c.html>c</a>");
  std::vector<std::pair<std::string, int>> seen;
  for (const Admission& a : g_script.calls) seen.emplace_back(a.text, a.kind);
  std::vector<std::pair<std::string, int>> expected = {{"b.html", 1}, {"m.cgi", 3}, {"m.gif", 2}, {"c.html", 1}};
  EXPECT_EQ(seen, expected);
}

// The look-ahead seeks back to offset 0 after reading. A td tag before the image gives 0, and so
// does a record without a stream.
TEST_F(HtmlTest, IsmapLookAheadRestoresThePosition) {
  UrlRecord document;
  document.Stream = SpoolOf("<img src=m.gif ismap></a>rest");
  EXPECT_EQ(AnchorHasIsmapImage(&document), 1);
  EXPECT_EQ(std::ftell(document.Stream), 0);
  UrlRecord table_first;
  table_first.Stream = SpoolOf("<td><img src=m.gif ismap>");
  EXPECT_EQ(AnchorHasIsmapImage(&table_first), 0);
  UrlRecord none;
  EXPECT_EQ(AnchorHasIsmapImage(&none), 0);
}

// A stray '<' ends the tag text without a '>' and is left unread, so the next read starts a tag
// there.
TEST_F(HtmlTest, TagCutByAStrayOpenAngleIsReadAgain) {
  UrlRecord document;
  document.Stream = SpoolOf("a href=x<b>");
  DocumentScan scan;
  EXPECT_EQ(ReadTagText(&scan, &document), 1);
  EXPECT_EQ(scan.tag_text, "a href=x");
  EXPECT_EQ(std::fgetc(document.Stream), '<');
}

// The '<' and '>' inside "&{...};" do not end the tag. The tag text then runs to the real '>' and
// includes it.
TEST_F(HtmlTest, EntityKeepsTheTagOpen) {
  UrlRecord document;
  document.Stream = SpoolOf("img src=\"&{a<b>c};\" alt=x>rest");
  DocumentScan scan;
  EXPECT_EQ(ReadTagText(&scan, &document), 1);
  EXPECT_EQ(scan.tag_text, "img src=\"&{a<b>c};\" alt=x>");
}

// With this state set, the scan stops before copying anything: the copy is empty, the result is 0,
// and nothing is admitted.
TEST_F(HtmlTest, StopsWhenProcessingMayNotContinue) {
  g_user_command_state = 3;  // a pending interrupt
  EXPECT_EQ(Scan("<a href=x>"), "");
  EXPECT_EQ(scan_result_, 0);
  EXPECT_TRUE(g_script.calls.empty());
}

// Hostile documents: the copy stays exact and nothing reads out of bounds.
TEST_F(HtmlTest, HostileDocumentsAreCopiedExactly) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<div><b>";
  const std::string pages[] = {
      deep,
      "<p " + std::string(1 << 20, 'a'),
      "<p title=\"" + std::string(1 << 20, 'v') + "\">x",
      std::string("a\0b<p\0 x=\0>\0<\0>", 15),
      "<img alt=&{" + std::string(100000, 'e') + "> <a name=n>",
      std::string(100000, '<'),
      std::string(100000, '>'),
      "<!--" + std::string(100000, '-'),
      "<title>" + std::string(100000, '\n'),
  };
  for (const std::string& page : pages) {
    EXPECT_EQ(Scan(page), page);
    EXPECT_TRUE(g_script.calls.empty());
  }
}

// A value of up to 64 KiB is a link like any other; a longer one is not
// admitted and stays as it stands, also when an unclosed quote makes it the
// rest of the document.
TEST_F(HtmlTest, OverlongLinkValueIsLeftAsItStands) {
  // A value of exactly 64 KiB is admitted, and one byte more is not. An unclosed quote whose value
  // runs to the end of the page is copied untouched too.
  const std::string longest(64 * 1024, 'x');
  const std::string over(64 * 1024 + 1, 'x');
  const std::string big(1 << 20, 'x');
  struct {
    std::string input, copy;
    std::vector<std::string> admitted;
  } cases[] = {
      {"<img src=\"" + longest + "\">", "<img src=\"m/" + longest + "\">", {longest}},
      {"<img src=\"" + over + "\">", "<img src=\"" + over + "\">", {}},
      {"<a href=\"" + big + "\">x</a>", "<a href=\"" + big + "\">x</a>", {}},
      {"<p><a href=\"" + big + "<b>end</b>\n", "<p><a href=\"" + big + "<b>end</b>\n", {}},
  };
  for (const auto& c : cases) {
    g_script.calls.clear();
    EXPECT_EQ(Scan(c.input), c.copy);
    EXPECT_EQ(AdmittedTexts(), c.admitted);
  }
}

// Where two long texts first differ (their common length when one is the
// other's start), so that a failure does not print megabytes.
size_t FirstDifference(const std::string& a, const std::string& b) {
  // Stops at the shorter length, so equal strings return their size.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// A tag that never closes is not held whole: past the limit the rest of it
// is copied unread, so the copy stays exact and the links after the tag
// are still found.
TEST_F(HtmlTest, TagTooLongToHoldIsCopiedUnread) {
  // An 8 MiB tag that never closes is copied byte for byte with nothing admitted, and the held tag
  // text stays below kTagTextLimit + 8192. One log line gives the tag's length without its '<'.
  const std::string endless = "<a " + std::string(8 << 20, 'x');
  const std::string endless_copy = Scan(endless);
  EXPECT_EQ(FirstDifference(endless_copy, endless), endless.size());
  EXPECT_EQ(endless_copy.size(), endless.size());
  EXPECT_TRUE(g_script.calls.empty());
  EXPECT_LE(scan_.tag_text.size(), kTagTextLimit + 8192);
  EXPECT_EQ(LocalLog(), "  <li>Tag of " + std::to_string(endless.size() - 1) + " bytes copied unread.\n");

  const std::string huge(2 << 20, 'v');
  struct {
    std::string page;
    std::vector<std::string> admitted;
  } cases[] = {
      // The tag ends at its '>'; what follows is scanned as usual.
      {"<img alt=\"" + huge + "\" src=a.gif><a href=b.html>", {"b.html"}},
      // A '<' ends it too and is read again.
      {"<p title=" + huge + "<a href=b.html>", {"b.html"}},
      // A '>' inside a script entity does not end it.
      {"<img alt=&{" + huge + ">x}; src=a.gif><a href=b.html>", {"b.html"}},
      // The block a long comment, script or example tag opens stays unscanned.
      {"<!-- " + huge + " <a href=a.html> --><a href=b.html>", {"b.html"}},
      {"<!-- " + huge + "-->x<a href=b.html>", {"b.html"}},
      {"<script " + huge + "><a href=a.html></script><a href=b.html>", {"b.html"}},
      {"<xmp " + huge + "><a href=a.html></xmp><a href=b.html>", {"b.html"}},
  };
  for (const auto& c : cases) {
    g_script.calls.clear();
    // The anchor after the long tag is rewritten; the rest stays as it came.
    std::string expected = c.page;
    // Only the final "b.html" is turned into the quoted rewritten value. The long texts hold no
    // such name, so rfind always finds the anchor after the long tag.
    expected.replace(expected.rfind("b.html"), 6, "\"m/b.html\"");
    const std::string copy = Scan(c.page);
    // The first 12 bytes of the page name the failing case without printing it whole.
    EXPECT_EQ(FirstDifference(copy, expected), expected.size()) << c.page.substr(0, 12);
    EXPECT_EQ(copy.size(), expected.size());
    EXPECT_EQ(AdmittedTexts(), c.admitted) << c.page.substr(0, 12);
  }
}

// Tags below the limit, however large, are read and rewritten as ever.
TEST_F(HtmlTest, LargeTagBelowTheLimitIsRewritten) {
  // A tag 4096 bytes below the limit is still held whole, its href is rewritten, and nothing is
  // logged.
  const std::string style(kTagTextLimit - 4096, 's');
  const std::string page = "<a style=\"" + style + "\" href=\"p.html#x\">p</a>";
  const std::string expected = "<a style=\"" + style + "\" href=\"m/p.html#x\">p</a>";
  const std::string copy = Scan(page);
  EXPECT_EQ(FirstDifference(copy, expected), expected.size());
  EXPECT_EQ(copy.size(), expected.size());
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"p.html"});
  EXPECT_EQ(LocalLog(), "");
}

// The ISMAP look-ahead keeps only the first part of a tag too long to hold.
TEST_F(HtmlTest, IsmapLookAheadOverLongTagsStaysExact) {
  // An ismap behind the long alt is not seen, so the anchor gets 1. An ismap before the alt is
  // seen, so the anchor gets 3.
  const std::string huge(2 << 20, 'w');
  struct {
    std::string page;
    int kind;
  } cases[] = {
      {"<a href=m.cgi><img alt=" + huge + " src=m.gif ismap></a>", 1},
      {"<a href=m.cgi><img src=m.gif ismap alt=" + huge + "></a>", 3},
  };
  for (const auto& c : cases) {
    g_script.calls.clear();
    std::string expected = c.page;
    // Offset 8 is just past "<a href=", so the 5 bytes replaced are "m.cgi".
    expected.replace(8, 5, "\"m/m.cgi\"");
    const std::string copy = Scan(c.page);
    EXPECT_EQ(FirstDifference(copy, expected), expected.size());
    EXPECT_EQ(copy.size(), expected.size());
    // Only the anchor is admitted. The img tag exceeds the limit and is copied unread, so its src
    // is never admitted in either order.
    ASSERT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(g_script.calls[0].kind, c.kind);
  }
}

}  // namespace
}  // namespace html_test
