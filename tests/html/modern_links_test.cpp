#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/file_processing.h"
#include "crawlmere/html/modern_links.h"
#include "tests/html/html_fixture.h"
#include "tests/support/recording_files.h"

namespace html_test {
namespace {

struct ModernCase {
  const char* input;
  const char* copy_on;  // with ModernLinks; without it the copy is the input
  std::vector<std::string> admitted_on;
  std::vector<int> kinds_on;
  std::vector<std::string> admitted_off;
  const char* copy_off = nullptr;  // none: the input itself
};

// Links come back from the stand-in admission as "m/" + the link text.
const ModernCase kModern[] = {
    {"<img src=a.png srcset=\"a.png 1x, b.png 2x\">", "<img src=\"m/a.png\" srcset=\"m/a.png 1x, m/b.png 2x\">",
     {"a.png", "a.png", "b.png"}, {2, 2, 2}, {"a.png"}, "<img src=\"m/a.png\" srcset=\"a.png 1x, b.png 2x\">"},
    {"<source srcset=\"  x.png  ,y.png 100w,  z.png,\">", "<source srcset=\"  m/x.png  ,m/y.png 100w,  m/z.png,\">",
     {"x.png", "y.png", "z.png"}, {2, 2, 2}, {}},
    {"<img srcset=\"data:image/png;base64,AA== 1x, b.png#f 2x\">",
     "<img srcset=\"data:image/png;base64,AA== 1x, m/b.png#f 2x\">", {"b.png"}, {2}, {}},
    {"<link rel=preload as=image imagesrcset=\"p.png 1x\">", "<link rel=preload as=image imagesrcset=\"m/p.png 1x\">",
     {"p.png"}, {2}, {}},
    {"<object type=\"image/svg+xml\" data=\"f.svg\"></object>",
     "<object type=\"image/svg+xml\" data=\"m/f.svg\"></object>", {"f.svg"}, {2}, {}},
    {"<object data=\"data:image/svg+xml,x\">", "<object data=\"data:image/svg+xml,x\">", {}, {}, {}},
    {"<video poster=\"p.jpg\" src=\"v.mp4\">", "<video poster=\"m/p.jpg\" src=\"m/v.mp4\">", {"v.mp4", "p.jpg"},
     {2, 2}, {"v.mp4"}, "<video poster=\"p.jpg\" src=\"m/v.mp4\">"},
    {"<meta http-equiv=\"refresh\" content=\"5; url=next.html\">",
     "<meta http-equiv=\"refresh\" content=\"5; url=m/next.html\">", {"next.html"}, {1}, {}},
    {"<META HTTP-EQUIV=Refresh CONTENT=\"0;URL='a.html#t'\">", "<META HTTP-EQUIV=Refresh CONTENT=\"0;URL='m/a.html#t'\">",
     {"a.html"}, {1}, {}},
    {"<meta http-equiv=\"content-type\" content=\"text/html; url=x\">",
     "<meta http-equiv=\"content-type\" content=\"text/html; url=x\">", {}, {}, {}},
    {"<div style=\"background: url('bg.png') no-repeat\">", "<div style=\"background: url('m/bg.png') no-repeat\">",
     {"bg.png"}, {2}, {}},
    {"<p style=\"background:url(&quot;q.png&quot;)\">", "<p style=\"background:url(&quot;m/q.png&quot;)\">", {"q.png"},
     {2}, {}},
    {"<style>@import \"a.css\";\nbody{background:url(b.png)}</style><a href=x>",
     "<style>@import \"m/a.css\";\nbody{background:url(m/b.png)}</style><a href=\"m/x\">", {"a.css", "b.png", "x"},
     {1, 2, 1}, {"x"}, "<style>@import \"a.css\";\nbody{background:url(b.png)}</style><a href=\"m/x\">"},
    {"<STYLE type=\"text/css\">/* url(no.png) */ p{x:url(data:,a)} a<b</STYLE >z",
     "<STYLE type=\"text/css\">/* url(no.png) */ p{x:url(data:,a)} a<b</STYLE >z", {}, {}, {}},
    // A style element that never ends: its sheet runs to the end.
    {"<style>p{x:url(a.png)}", "<style>p{x:url(m/a.png)}", {"a.png"}, {2}, {}},
};

class ModernLinksTest : public HtmlTest {};

TEST_F(ModernLinksTest, NewLinkSourcesAreAdmittedAndRewrittenOnlyWhenOn) {
  for (const ModernCase& c : kModern) {
    SCOPED_TRACE(c.input);
    g_settings.ModernLinks = true;
    g_script.calls.clear();
    EXPECT_EQ(Scan(c.input), c.copy_on);
    EXPECT_EQ(AdmittedTexts(), c.admitted_on);
    std::vector<int> kinds;
    for (const Admission& a : g_script.calls) kinds.push_back(a.kind);
    EXPECT_EQ(kinds, c.kinds_on);

    g_settings.ModernLinks = false;
    g_script.calls.clear();
    EXPECT_EQ(Scan(c.input), c.copy_off != nullptr ? c.copy_off : c.input);
    EXPECT_EQ(AdmittedTexts(), c.admitted_off);
  }
}

TEST_F(ModernLinksTest, ResultsThatWouldEndAValueAreEscaped) {
  g_settings.ModernLinks = true;
  g_script.answers["a b.html"] = {1, "a b(1).html"};
  g_script.answers["q.png"] = {8, "http://x.test/q\".png"};
  EXPECT_EQ(Scan("<meta http-equiv=refresh content=\"0; url=a b.html\">"),
            "<meta http-equiv=refresh content=\"0; url=a%20b%281%29.html\">");
  EXPECT_EQ(Scan("<img srcset='q.png'>"), "<img srcset='http://x.test/q%22.png'>");
}

TEST_F(ModernLinksTest, StyleSheetDocumentsKeepEveryOtherByte) {
  g_settings.ModernLinks = true;
  const std::string sheet =
      "@charset \"utf-8\";\r\n@import url(\"base.css\") screen;\n/* url(x.png) */\n"
      "h1{background:url( img/h.png ) }\np{content:\"\\201C\"}\n";
  UrlRecord record;
  record.Content = "text/css";
  record.Stream = SpoolOf(sheet);
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  DocumentScan scan;
  ProcessStyleSheet(&scan, &record, out);
  std::fclose(out);
  std::string copy(data, size);
  std::free(data);
  EXPECT_EQ(copy,
            "@charset \"utf-8\";\r\n@import url(\"m/base.css\") screen;\n/* url(x.png) */\n"
            "h1{background:url( m/img/h.png ) }\np{content:\"\\201C\"}\n");
  EXPECT_EQ(AdmittedTexts(), (std::vector<std::string>{"base.css", "img/h.png"}));
}

// The copy a served style sheet gets, read from its spool file.
std::string ServedSheetCopy(const std::string& sheet) {
  UrlRecord record;
  record.Content = "text/css";
  record.Stream = SpoolOf(sheet);
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  DocumentScan scan;
  ProcessStyleSheet(&scan, &record, out);
  std::fclose(out);
  std::string copy(data, size);
  std::free(data);
  return copy;
}

// A reference is found and rewritten wherever the pieces a sheet is read in
// end: the padding moves every byte of the references over the places
// where a served sheet (8192 bytes a read) and a <style> element (a chunk
// of at most 8191 bytes) are cut.
TEST_F(ModernLinksTest, StyleSheetsAreRewrittenWhereverTheirPiecesEnd) {
  g_settings.ModernLinks = true;
  const std::string sheet = "p{background:url( \"img/a.png#f\" )}@import url(b.css);q{x:url('c.png')}";
  const std::string copy = "p{background:url( \"m/img/a.png#f\" )}@import url(m/b.css);q{x:url('m/c.png')}";
  const std::vector<std::string> admitted = {"img/a.png", "b.css", "c.png"};
  for (size_t pad = 8192 - sheet.size() - 2; pad <= 8192 + 1; ++pad) {
    SCOPED_TRACE(pad);
    const std::string blanks(pad, ' ');
    g_script.calls.clear();
    EXPECT_EQ(ServedSheetCopy(blanks + sheet), blanks + copy);
    EXPECT_EQ(AdmittedTexts(), admitted);
    g_script.calls.clear();
    EXPECT_EQ(Scan("<style>" + blanks + sheet + "</style>"), "<style>" + blanks + copy + "</style>");
    EXPECT_EQ(AdmittedTexts(), admitted);
  }
}

// A reference longer than any link (64 KiB), or with more blanks than that
// before its ')', is not held: it is copied as it came and logged.
TEST_F(ModernLinksTest, StyleSheetReferencesTooLongToHoldAreCopiedUnread) {
  g_settings.ModernLinks = true;
  const std::string longest(64 * 1024, 'a');
  const std::string blanks(64 * 1024, ' ');
  const struct {
    std::string sheet;
    std::string copy;  // none: the sheet itself
    std::vector<std::string> admitted;
    std::string log;
  } kCases[] = {
      {"p{x:url(" + longest + ")}", "p{x:url(m/" + longest + ")}", {longest}, ""},
      {"p{x:url(" + longest + "b)} q{x:url(c.png)}", "p{x:url(" + longest + "b)} q{x:url(m/c.png)}", {"c.png"},
       "  <li>Link of 65537 bytes not followed.\n"},
      {"@import '" + longest + "b';", "", {}, "  <li>Link of 65537 bytes not followed.\n"},
      {"p{x:url('a.png'" + blanks.substr(1) + ")}", "p{x:url('m/a.png'" + blanks.substr(1) + ")}", {"a.png"}, ""},
      {"p{x:url('a.png'" + blanks + ")}", "", {}, "  <li>Link of 5 bytes not followed.\n"},
      // Left as they stand without a word, as ever.
      {"p{x:url(data:" + longest + ")} q{x:url(#" + longest + ")}", "", {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sheet.substr(0, 12));
    const std::string& copy = c.copy.empty() ? c.sheet : c.copy;
    g_script.calls.clear();
    const size_t logged = LocalLog().size();
    EXPECT_TRUE(ServedSheetCopy(c.sheet) == copy);
    EXPECT_TRUE(AdmittedTexts() == c.admitted);
    EXPECT_EQ(LocalLog().substr(logged), c.log);
    g_script.calls.clear();
    const size_t element_logged = LocalLog().size();
    EXPECT_TRUE(Scan("<style>" + c.sheet + "</style>") == "<style>" + copy + "</style>");
    EXPECT_TRUE(AdmittedTexts() == c.admitted);
    EXPECT_EQ(LocalLog().substr(element_logged), c.log);
  }
}

// What a style sheet's copy has been given so far, and how far that lags
// behind what was read of the sheet.
struct Progress {
  std::FILE* input = nullptr;
  long written = 0;
  long most_behind = 0;
};

ssize_t WriteNoting(void* cookie, const char* /*bytes*/, size_t size) {
  // How far the copy was behind when these bytes came.
  Progress* progress = static_cast<Progress*>(cookie);
  const long read = std::ftell(progress->input);
  progress->most_behind = std::max(progress->most_behind, read - progress->written);
  progress->written += static_cast<long>(size);
  return static_cast<ssize_t>(size);
}

// A sheet of many megabytes is written as it is read: the copy never lags
// far behind, so memory does not follow the sheet's size.
TEST_F(ModernLinksTest, LargeStyleSheetsAreWrittenAsTheyAreRead) {
  g_settings.ModernLinks = true;
  std::string rules;
  while (rules.size() < (8u << 20)) rules += "h1{color:red} /* url(no.png) */ p{x:url(a.png)}\n";
  for (bool element : {false, true}) {
    SCOPED_TRACE(element ? "element" : "served");
    UrlRecord record;
    record.Content = "text/css";
    record.Stream = SpoolOf(element ? "<style>" + rules + "</style>" : rules);
    Progress progress;
    progress.input = record.Stream;
    std::FILE* out = ::fopencookie(&progress, "w", {nullptr, WriteNoting, nullptr, nullptr});
    ASSERT_NE(out, nullptr);
    DocumentScan scan;
    if (element) {
      ASSERT_EQ(ScanHtmlDocument(&scan, &record, out), 1);
    } else {
      ProcessStyleSheet(&scan, &record, out);
    }
    std::fclose(out);
    EXPECT_EQ(static_cast<size_t>(progress.written), rules.size() + g_script.calls.size() * 2 + (element ? 15 : 0));
    EXPECT_LT(progress.most_behind, 1 << 19);
    g_script.calls.clear();
  }
}

TEST_F(ModernLinksTest, StyleSheetsAreKnownByTypeOrByName) {
  UrlRecord record;
  const struct {
    const char* content;
    const char* name;
    bool sheet;
  } kCases[] = {
      {"text/css", "a/x", true},         {"TEXT/CSS; charset=utf-8", "a/x.txt", true},
      {"", "a/s.css", true},             {"", "a/S.CSS", true},
      {"text/plain", "a/s.css", false},  {"", "a/s.cssx", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    record.Content = c.content;
    record.NewFile = c.name;
    EXPECT_EQ(IsStyleSheetDocument(&record), c.sheet);
  }
}

// Admission that also says which document each queued link points to, as
// AdmitLink does while ExpandFailedLinks is set.
int TargetAdmit(const char* text, int kind, int key, long depth) {
  const int code = FakeAdmit(text, kind, key, depth);
  if (code == 1 || code == 2) {
    g_admitted_target.valid = true;
    g_admitted_target.new_file = g_script.document->NewFile.substr(0, g_script.document->NewFile.rfind('/') + 1) +
                                 std::string(DstrText(key));
    g_admitted_target.url = std::string("http://h.test/") + text;
  }
  return code;
}

class ExpandFailedLinksTest : public HtmlTest {
 protected:
  // Saves body as the copy page.html in the test directory, with its links
  // indexed.
  void Save(const std::string& body) {
    g_settings.ExpandFailedLinks = true;
    g_session->link_ops.admit = TargetAdmit;
    page_.NewFile = dir_ + "/page.html";
    page_.Stream = SpoolOf(body);
    g_script.document = &page_;
    std::FILE* out = std::fopen(page_.NewFile.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    DocumentScan scan;
    BeginLinkIndexing(&scan, &index_, &page_, out);
    ScanHtmlDocument(&scan, &page_, out);
    EndLinkIndexing(&scan);
    std::fclose(out);
  }
  // Gives the copy fixed file times (reading it may move its access time).
  void SetTimes() {
    struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, page_.NewFile.c_str(), times, 0), 0);
  }
  void Fail(const std::string& name) {
    UrlRecord gone;
    gone.NewFile = dir_ + "/" + name;
    NoteUnstoredDocument(&index_, &gone);
  }
  UrlRecord page_;
  // The run's index the saved copies' links enter.
  FailedLinkIndex index_;
};

TEST_F(ExpandFailedLinksTest, LinksToMissingDocumentsBecomeAbsolute) {
  g_settings.ModernLinks = true;
  g_script.answers["known.html"] = {3, "known.html"};
  Save("<a href=gone.html#s>a</a><img src=ok.png alt=x srcset=\"gone.png 1x, ok.png 2x\">"
       "<a href=\"known.html\">k</a><style>p{x:url(gone.png)}</style><p style=\"x:url(gone.png)\">");
  const std::string saved = ReadFile(page_.NewFile);
  ASSERT_EQ(saved,
            "<a href=\"m/gone.html#s\">a</a><img src=\"m/ok.png\" alt=x srcset=\"m/gone.png 1x, m/ok.png 2x\">"
            "<a href=\"known.html\">k</a><style>p{x:url(m/gone.png)}</style><p style=\"x:url(m/gone.png)\">");
  // ok.png arrived; the two others never did.
  ASSERT_EQ(::mkdir((dir_ + "/m").c_str(), 0755), 0);
  std::FILE* ok = std::fopen((dir_ + "/m/ok.png").c_str(), "wb");
  ASSERT_NE(ok, nullptr);
  std::fclose(ok);
  Fail("m/gone.html");
  Fail("m/gone.png");
  Fail("m/ok.png");
  SetTimes();
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 4);
  struct stat info;
  ASSERT_EQ(::stat(page_.NewFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 2000000);
  EXPECT_EQ(info.st_atime, 1000000);
  EXPECT_EQ(ReadFile(page_.NewFile),
            "<a href=\"http://h.test/gone.html#s\">a</a><img src=\"m/ok.png\" alt=x "
            "srcset=\"http://h.test/gone.png 1x, m/ok.png 2x\"><a href=\"known.html\">k</a>"
            "<style>p{x:url(http://h.test/gone.png)}</style><p style=\"x:url(http://h.test/gone.png)\">");
  // Done once: a second pass finds the texts changed and leaves them.
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 0);
}

// The copies are looked at, read and replaced through the session's files;
// when reading or replacing fails, the copy stays as it was saved.
TEST_F(ExpandFailedLinksTest, CopiesAreRewrittenThroughTheSessionFiles) {
  struct Case {
    const char* failing;  // the kind of call that fails; "" none
    long expanded;
    const char* copy;
    std::vector<std::string> calls;
  } cases[] = {
      {"", 1, "<a href=\"http://h.test/gone.html\">a</a>",
       {"stat m/gone.html", "stat page.html", "read page.html", "replace page.html"}},
      {"replace", 0, "<a href=\"m/gone.html\">a</a>",
       {"stat m/gone.html", "stat page.html", "read page.html", "replace page.html"}},
      {"read", 0, "<a href=\"m/gone.html\">a</a>", {"stat m/gone.html", "stat page.html", "read page.html"}},
  };
  MirrorFiles* saved = g_session->files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Save("<a href=gone.html>a</a>");
    Fail("m/gone.html");
    RecordingFiles files(dir_);
    files.Fail(c.failing);
    g_session->files = &files;
    EXPECT_EQ(ExpandFailedLinksNow(&index_), c.expanded);
    g_session->files = saved;
    EXPECT_EQ(files.calls(), c.calls);
    EXPECT_EQ(ReadFile(page_.NewFile), c.copy);
    ResetHtmlState();
    index_ = FailedLinkIndex{};
  }
}

TEST_F(ExpandFailedLinksTest, RemoveRestrictedRemovesWholeAttributesOnly) {
  g_settings.RemoveRestricted = true;
  g_settings.ModernLinks = true;
  Save("<img alt=a src=\"gone.png\" title=t srcset=\"gone.png 1x\">");
  Fail("m/gone.png");
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 2);
  // As a refused link is removed while the page is saved: the blanks on
  // both sides stay.
  EXPECT_EQ(ReadFile(page_.NewFile), "<img alt=a  title=t srcset=\"http://h.test/gone.png 1x\">");
}

TEST_F(ExpandFailedLinksTest, AttributesRewrittenLaterInTheTagKeepThePlaces) {
  // The src after the href is rewritten once the href has grown (a longer
  // result): the place of each link must follow the later rewrites.
  g_script.answers["long.html"] = {1, "a/much/longer/result.html"};
  Save("<a src=gone1.png href=long.html><base href=b/ src=gone2.png>");
  Fail("m/gone1.png");
  Fail("m/gone2.png");
  Fail("a/much/longer/result.html");
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 3);
  EXPECT_EQ(ReadFile(page_.NewFile),
            "<a src=\"http://h.test/gone1.png\" href=\"http://h.test/long.html\">"
            "<base  src=\"http://h.test/gone2.png\">");
}

TEST_F(ExpandFailedLinksTest, LinksToDocumentsStillQueuedStayLocal) {
  Save("<a href=later.html><a href=gone.html>");
  Fail("m/later.html");
  Fail("m/gone.html");
  // Fetched again after an interrupt, it waits in the queue when the run
  // is quit: the recovery file will resume it.
  UrlRecord* waiting = new UrlRecord;
  waiting->NewFile = dir_ + "/m/later.html";
  QueueInsert(kQueueHypertext, waiting);
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 1);
  QueueClearAll();
  EXPECT_EQ(ReadFile(page_.NewFile), "<a href=\"m/later.html\"><a href=\"http://h.test/gone.html\">");
}

TEST_F(ExpandFailedLinksTest, NothingIsIndexedWhenOff) {
  Save("<a href=gone.html>");
  g_settings.ExpandFailedLinks = false;
  Fail("m/gone.html");
  g_settings.ExpandFailedLinks = true;
  EXPECT_EQ(ExpandFailedLinksNow(&index_), 0);
  EXPECT_EQ(ReadFile(page_.NewFile), "<a href=\"m/gone.html\">");
}

}  // namespace
}  // namespace html_test
