/*
 * Tests the crawl report from the line format of its records up to the written files. Each
 * document is kept as one tab-separated record line that must survive any text. JsonString escapes
 * text so it can sit inside an HTML script element. The remote log's HTML lines are read to find
 * entries and their links. The fixture points the local and remote log channels into a fresh
 * directory, so report.json, report.html and report.records appear there. Tests note documents
 * with ReportNoteDocument, call WriteCrawlReport, then read the files back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/logs/crawl_report.h"
#include "crawlmere/logs/crawl_report_internal.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/logs/logs_state.h"
#include "tests/config/config_fixture.h"
#include "tests/support/recording_files.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends exactly as written, so comparisons see the bytes the code under test
// produced.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every text field holds a tab, line end, carriage return, backslash or quote, so only escaping
// can keep the record on one line and give the same fields back.
TEST(ReportRecord, RoundTripsEveryFieldWhateverItHolds) {
  ReportDocument d;
  d.outcome = kReportFailed;
  d.status = 404;
  d.size = 1234;
  d.depth = 3;
  d.milliseconds = 17;
  d.type = "text/html; charset=\"x\"";
  d.url = "http://h/a\tb\nc\\d\re";
  d.local = "/h/a_b.html";
  d.referrer_url = "http://h/";
  d.referrer_local = "/h/index.html";
  d.reason = "status 404";
  d.title = "\\t is not a tab\t\n";
  // The encoded record ends in a newline, which the decoder must not be given.
  const std::string line = EncodeReportRecord(d);
  ASSERT_EQ(line.back(), '\n');
  // One line: no tab or line end of a text survives unescaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Twelve fields joined by eleven tabs; any tab left in the url or title would raise this count.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11);

  ReportRecord r;
  // The trailing newline is cut off before decoding, as a reader splitting the records file into
  // lines would do.
  ASSERT_TRUE(DecodeReportRecord(std::string_view(line).substr(0, line.size() - 1), &r));
  EXPECT_EQ(r.outcome, kReportFailed);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.size, 1234);
  EXPECT_EQ(r.depth, 3);
  EXPECT_EQ(r.milliseconds, 17);
  EXPECT_EQ(r.type, d.type);
  EXPECT_EQ(r.url, d.url);
  EXPECT_EQ(r.local, d.local);
  EXPECT_EQ(r.referrer_url, d.referrer_url);
  EXPECT_EQ(r.referrer_local, d.referrer_local);
  EXPECT_EQ(r.reason, d.reason);
  EXPECT_EQ(r.title, d.title);
}

// Each line breaks one rule: field count, a one-letter outcome, or a number field that is not a
// whole number.
TEST(ReportRecord, RefusesLinesThatAreNotWholeRecords) {
  const char* bad[] = {
      "",
      "S\t200\t1\t1\t1\ttype\turl\tlocal\tref\treflocal\treason",                // a field short
      "S\t200\t1\t1\t1\ttype\turl\tlocal\tref\treflocal\treason\ttitle\textra",  // a field more
      "SS\t200\t1\t1\t1\ttype\turl\tlocal\tref\treflocal\treason\ttitle",       // outcome of two letters
      "S\t2x0\t1\t1\t1\ttype\turl\tlocal\tref\treflocal\treason\ttitle",        // status not a number
      "S\t200\t\t1\t1\ttype\turl\tlocal\tref\treflocal\treason\ttitle",         // empty size
  };
  for (const char* line : bad) {
    ReportRecord r;
    EXPECT_FALSE(DecodeReportRecord(line, &r)) << line;
  }
  ReportRecord r;
  // All text fields may be empty, and a size of -1 decodes, which is the size Note gives documents
  // whose status is not 200.
  EXPECT_TRUE(DecodeReportRecord("S\t200\t-1\t0\t0\t\t\t\t\t\t\t", &r));
  EXPECT_EQ(r.size, -1);
  // An unknown escape gives the byte after the backslash; a backslash that
  // ends a field stays.
  EXPECT_TRUE(DecodeReportRecord("S\t200\t1\t0\t0\t\\q\ta\\\t\\\\n\\n\t\t\t\t", &r));
  EXPECT_EQ(r.type, "q");
  EXPECT_EQ(r.url, "a\\");
  EXPECT_EQ(r.local, "\\n\n");
}

TEST(JsonString, EscapesForAScriptElementAndKeepsValidUtf8) {
  struct Case {
    std::string input;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"a&b", "\"a\\u0026b\""},
      {"\t\n\x01\x7f", "\"\\u0009\\u000a\\u0001\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      // Bytes that do not start valid UTF-8 are read as Latin-1.
      {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},
      {"\xc3", "\"\\u00c3\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},               // overlong
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},    // a surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // beyond U+10FFFF
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  // The input is streamed on failure so the failing case can be seen.
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.input), c.expected) << c.input;
}

TEST(RemoteLogLines, NameTheEntryAndItsLinks) {
  std::string local, url;
  // The local name comes from the name attribute and the URL from the href, both as written: the
  // &quot; entity is not decoded here.
  ASSERT_TRUE(RemoteLogEntryName(
      "<LI><a href=\"http://h/a&quot;b\">&lt;Go&gt;</a> <a name=\"/h/a_b.html\"><b>http://h/a&quot;b</b></a>\n", &local,
      &url));
  EXPECT_EQ(local, "/h/a_b.html");
  EXPECT_EQ(url, "http://h/a&quot;b");
  // These lines fail for different reasons: an href with no name anchor, a link line, and a
  // directory line with a name but no Go link.
  const char* not_entries[] = {
      "<LI><a href=\"/h/a.html\">&lt;Go&gt;</a>\n",
      "  <li>Link: <a href=\"#/h/b.html\"><b>http://h/b.html</b></a>\n",
      "<a name=\"/h\"> </a><BR><I>Directory Reference</I>\n",
  };
  for (const char* line : not_entries) EXPECT_FALSE(RemoteLogEntryName(line, &local, &url)) << line;

  struct LinkCase {
    const char* line;
    const char* local;  // nullptr: not a link line
  };
  // A link line yields the local name after the "#" of its href; "First found" lines, mailto links
  // and entry lines give no name.
  const LinkCase links[] = {
      {"  <li>Link: <a href=\"#/h/b.html\"><b>http://h/b.html</b></a>\n", "/h/b.html"},
      {"  <li><font color=red>Adding:</font> Image: <a href=\"#/h/i.gif\"><b>http://h/i.gif</b></a>\n", "/h/i.gif"},
      {" <br>First found at depth 2 by <a href=\"#/h/index.html\"><b>http://h/</b></a>\n", nullptr},
      {"  <li>Service: <a href=\"mailto:x@h\">mailto:x@h</a>\n", nullptr},
      {"<LI><a href=\"http://h/\">&lt;Go&gt;</a> <a name=\"/h/index.html\"><b>http://h/</b></a>\n", nullptr},
  };
  for (const LinkCase& c : links) {
    std::string name;
    EXPECT_EQ(RemoteLogLinkName(c.line, &name), c.local != nullptr) << c.line;
    if (c.local != nullptr) {
      EXPECT_EQ(name, c.local);
    }
  }
}

// Points both log channels into one directory per test, so the report files and the remote log a
// test writes share it.
class CrawlReport : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // The process id keeps parallel test processes apart, and removing first drops anything left
    // by an earlier run.
    dir_ = fs::temp_directory_path() / ("crawlmere-report-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    g_log_channels[kLogLocal].name = (dir_ / "locindex.html").string();
    g_log_channels[kLogRemote].name = (dir_ / "mapindex.html").string();
  }
  void TearDown() override {
    // Clears the noted documents and channel state, so no test sees another's documents.
    ResetLogsState();
    fs::remove_all(dir_);
    ConfigTest::TearDown();
  }
  // Fills only the fields the report tests read; status 200 gets size 100 and every other status
  // -1.
  static void Note(char outcome, int status, const char* url, const char* local, const char* referrer_local,
                   const char* reason) {
    ReportDocument d;
    d.outcome = outcome;
    d.status = status;
    d.size = status == 200 ? 100 : -1;
    d.url = url;
    d.local = local;
    d.referrer_local = referrer_local;
    d.reason = reason;
    ReportNoteDocument(d);
  }
  fs::path dir_;
};

TEST_F(CrawlReport, OffWritesNothing) {
  g_settings.Report = false;
  Note(kReportStored, 200, "http://h/", "/h/index.html", "", "");
  // With the report off nothing is written and the result is -1.
  EXPECT_EQ(WriteCrawlReport(ReportRunFigures()), -1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The remote log has two entries: the index links to gone.html once, and a".html links to it
// twice; the "First found … by gone.html" line is not a link line.
TEST_F(CrawlReport, FailuresGetEveryReferrerTheRemoteLogNames) {
  g_settings.Report = true;
  // Three pages link to the missing page; one of them twice.
  std::ofstream(g_log_channels[kLogRemote].name)
      << "<P>\n<LI><a href=\"http://h/\">&lt;Go&gt;</a> <a name=\"/h/index.html\"><b>http://h/</b></a>\n"
         " <br>First found at depth 1\n<ol>\n"
         "  <li>Link: <a href=\"#/h/gone.html\"><b>http://h/gone.html</b></a>\n"
         "  <li>Link: <a href=\"#/h/a&quot;.html\"><b>http://h/a&quot;.html</b></a>\n</ol>\n"
         "<P>\n<LI><a href=\"http://h/a&quot;.html\">&lt;Go&gt;</a> <a name=\"/h/a&quot;.html\"><b>http://h/a&quot;.html</b></a>\n"
         " <br>First found at depth 2 by <a href=\"#/h/gone.html\"><b>http://h/gone.html</b></a>\n<ol>\n"
         "  <li>Link: <a href=\"#/h/gone.html\"><b>http://h/gone.html</b></a>\n"
         "  <li>Link: <a href=\"#/h/gone.html\"><b>http://h/gone.html</b></a>\n</ol>\n";
  Note(kReportStored, 200, "http://h/", "/h/index.html", "", "");
  Note(kReportStored, 200, "http://h/a\".html", "/h/a\".html", "/h/index.html", "");
  Note(kReportFailed, 404, "http://h/gone.html", "/h/gone.html", "/h/index.html", "status 404");
  // One failed document gives 1 here.
  EXPECT_EQ(WriteCrawlReport(ReportRunFigures()), 1);
  const std::string json = ReadFile(dir_ / "report.json");
  // Each referrer appears once: index.html with the empty URL its note carries, then a".html with
  // its entity read back as a quote and escaped again for JSON.
  EXPECT_NE(json.find("\"failures\":[\n{\"url\":\"http://h/gone.html\",\"local\":\"/h/gone.html\",\"status\":404,"
                      "\"outcome\":\"failed\",\"reason\":\"status 404\",\"referrers\":["
                      "{\"local\":\"/h/index.html\",\"url\":\"\"},"
                      "{\"local\":\"/h/a\\\".html\",\"url\":\"http://h/a\\\".html\"}]}]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"summary\":{\"documents\":3,\"stored\":2,\"unchanged\":0,\"failed\":1,"), std::string::npos);
  // The records stay for the next report until the run ends.
  EXPECT_TRUE(fs::exists(dir_ / "report.records"));
  const std::string html = ReadFile(dir_ / "report.html");
  // The report names the remote log by its file name only, without the directory.
  EXPECT_NE(html.find("\"remote_log\":\"mapindex.html\""), std::string::npos);
  DiscardReportRecords();
  EXPECT_FALSE(fs::exists(dir_ / "report.records"));
}

TEST_F(CrawlReport, PageDataShareUrlPrefixesAndNeverHoldsMarkup) {
  g_settings.Report = true;
  Note(kReportStored, 200, "http://h/dir/a.html", "/h/dir/a.html", "", "");
  Note(kReportStored, 200, "http://h/dir/b.html", "/h/dir/b.html", "", "");
  Note(kReportFailed, 404, "http://h/dir/</script>", "/h/dir/_/script_", "", "status 404");
  ASSERT_EQ(WriteCrawlReport(ReportRunFigures()), 1);
  const std::string html = ReadFile(dir_ / "report.html");
  EXPECT_NE(html.find("[0,\"http://h/dir/a.html\",0,\"/h/dir/a.html\",\"S\",200,100,0,0,0,0]"), std::string::npos);
  EXPECT_NE(html.find("[13,\"b.html\",7,\"b.html\",\"S\",200,100,0,0,0,0]"), std::string::npos);
  // 24 is the length of the searched text, so the substring starts just after the opening tag.
  const size_t data = html.find("type=\"application/json\">");
  ASSERT_NE(data, std::string::npos);
  const size_t end = html.find("</script>", data);
  const std::string inside = html.substr(data + 24, end - data - 24);
  // No <, > or & may appear inside the data, so the URL holding "</script>" cannot end the element
  // early.
  EXPECT_EQ(inside.find_first_of("<>&"), std::string::npos);
  EXPECT_NE(inside.find("http://h/dir/\\u003c/script\\u003e"), std::string::npos);
}

TEST_F(CrawlReport, AReportThatCannotBePutInPlaceKeepsTheEarlierOne) {
  g_settings.Report = true;
  std::ofstream(dir_ / "report.json") << "earlier json";
  std::ofstream(dir_ / "report.html") << "earlier html";
  Note(kReportStored, 200, "http://h/", "/h/index.html", "", "");
  // The recording files write into dir_ and log each call relative to it; making rename fail
  // leaves the new reports unable to replace the old ones.
  RecordingFiles files(dir_.string());
  files.Fail("rename");
  {
    SessionFilesSwap swap(&files);
    EXPECT_EQ(WriteCrawlReport(ReportRunFigures()), -1);
  }
  EXPECT_EQ(ReadFile(dir_ / "report.json"), "earlier json");
  EXPECT_EQ(ReadFile(dir_ / "report.html"), "earlier html");
  EXPECT_FALSE(fs::exists(dir_ / "report.json.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "report.html.tmp"));
  // For each report the failed rename must be directly followed by removing its temporary file,
  // which is why no .tmp file is left.
  for (const char* name : {"report.json", "report.html"}) {
    const std::string temporary = std::string(name) + ".tmp";
    const std::vector<std::string>& calls = files.calls();
    const auto renamed = std::find(calls.begin(), calls.end(), "rename " + temporary + " " + name);
    ASSERT_NE(renamed, calls.end()) << name;
    ASSERT_NE(renamed + 1, calls.end()) << name;
    EXPECT_EQ(*(renamed + 1), "remove " + temporary) << name;
  }
}

TEST_F(CrawlReport, ARefusedLinkIsRecordedOnceHoweverOftenFound) {
  g_settings.Report = true;
  // The same outside and refused links are noted from three pages, but each URL counts once: three
  // documents, one refused and two outside.
  for (int page = 0; page < 3; ++page) {
    Note(kReportOutside, 0, "http://elsewhere/", "/elsewhere/index.html", "/h/index.html", "outside the restrictions");
    Note(kReportRefused, 0, "http://h/private/", "/h/private/index.html", "/h/index.html", "refused");
  }
  Note(kReportOutside, 0, "http://elsewhere/b", "/elsewhere/b", "/h/index.html", "outside the restrictions");
  // With no failed documents the result is 0.
  ASSERT_EQ(WriteCrawlReport(ReportRunFigures()), 0);
  const std::string json = ReadFile(dir_ / "report.json");
  EXPECT_NE(json.find("\"documents\":3,\"stored\":0,\"unchanged\":0,\"failed\":0,\"refused\":1,\"outside\":2,"),
            std::string::npos)
      << json;
}

}  // namespace
