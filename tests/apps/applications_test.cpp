/*
 * Tests the applications layer: commands set per kind and per URL pattern, how RunApplication
 * picks and expands them, the temporary copy handed to pattern commands, quoting of remote text,
 * the command length limit, the listings and the status pipe. Each test gets a fresh temporary
 * directory as local path, reset config and application state, cleared tables, log channels
 * writing into that directory and one HTML record r_; commands mostly append to out.txt there so
 * the test reads back what ran.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crawlmere/apps/applications.h"
#include "crawlmere/apps/apps_state.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/settings.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/url/url_record.h"

namespace {

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppsTest : public ::testing::Test {
 protected:
  // The local path is set before any SetCommand: SlotEnablingRules shows an image command set with
  // an empty local path staying disabled.
  void SetUp() override {
    char dir_template[] = "/tmp/clmr-apps-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    ResetConfigState();
    ResetAppsState();
    DstrInit();
    TableCreateAll();
    TableClearAll();
    DstrSet(kDstrLocalPath, dir_.c_str());
    SetIndex("index.html");
    OpenChannel(kLogLocal, (dir_ + "/local.html").c_str(), "w");
    OpenChannel(kLogRemote, (dir_ + "/remote.html").c_str(), "w");
    r_.Service = "http:";
    r_.Server = "www.example.org";
    r_.RealServer = "www.example.org";
    r_.Port = 80;
    r_.OldPath = "/a/b.html";
    r_.NewFile = dir_ + "/www.example.org/a/b.html";
    r_.Content = "text/html";
  }
  void TearDown() override {
    ResetAppsState();
    CloseChannel(kLogLocal);
    CloseChannel(kLogRemote);
    TableClearAll();
    // rm -rf also removes whatever the commands left in the directory.
    std::string cleanup = "rm -rf '" + dir_ + "'";
    if (std::system(cleanup.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
  }
  std::string Log() {
    FlushChannel(kLogLocal);
    return ReadFile(dir_ + "/local.html");
  }
  std::string Out() { return ReadFile(dir_ + "/out.txt"); }
  // A command that appends a word and the URL to out.txt.
  std::string Appender(const char* word) { return std::string("echo ") + word + " %u >> " + dir_ + "/out.txt"; }

  std::string dir_;
  UrlRecord r_;
};

TEST_F(AppsTest, SlotsRunTheirOwnCommandOrTheDefault) {
  SetCommand(kAppHtml, Appender("html").c_str());
  SetCommand(kAppImage, "none");
  SetCommand(kAppDefault, Appender("default").c_str());
  RunApplication(&r_, kAppHtml);
  RunApplication(&r_, kAppImage);
  // The map slot has no command of its own here; only one html and two default lines are expected
  // in all.
  RunApplication(&r_, kAppMap);
  RunApplication(&r_, 6);  // not a kind: nothing
  RunApplication(&r_, 0);
  EXPECT_EQ(Out(),
            "html http://www.example.org/a/b.html\n"
            "default http://www.example.org/a/b.html\n"
            "default http://www.example.org/a/b.html\n");
}

TEST_F(AppsTest, SlotEnablingRules) {
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {{"view %l", true}, {"", false}, {"none", false}, {"NONE", false}, {"\"None\"", false}};
  for (const auto& c : cases) {
    SetCommand(kAppHtml, c.text);
    // Empty text and none in any case, quoted too, leave the slot disabled; other text enables it.
    EXPECT_EQ(g_apps.slots[kAppHtml].enabled, c.enabled) << c.text;
  }
  // Slot 0 is not enabled by SetCommand, and with an empty local path an image command is not
  // enabled either.
  SetCommand(0, "view %l");
  EXPECT_FALSE(g_apps.slots[0].enabled);
  DstrSet(kDstrLocalPath, "");
  SetCommand(kAppImage, "view %l");
  EXPECT_FALSE(g_apps.slots[kAppImage].enabled);
}

TEST_F(AppsTest, TemporaryCopyPlaceholdersAreBlankedInSlots) {
  SetCommand(kAppHtml, "sort %f %F %l");
  // Each %f or %F keeps its % but loses the letter to a space, and a % followed by a space expands
  // to nothing (see the template tests), so a slot command expands no temporary name.
  EXPECT_EQ(g_apps.slots[kAppHtml].text, "sort %  %  %l");
}

TEST_F(AppsTest, PatternTablesChooseByUrlAndNoneRemoves) {
  SetCommandPattern(kAppUrl, "*.gif", Appender("gif").c_str());
  SetCommandPattern(kAppUrl, "*/a/*", Appender("a").c_str());
  EXPECT_TRUE(g_apps.url_table_used);
  RunApplication(&r_, kAppUrl);
  RunApplication(&r_, kAppPattern);  // that table is empty
  EXPECT_EQ(Out(), "a http://www.example.org/a/b.html\n");
  // Setting none or NONE for a pattern removes its entry; with both gone the URL table counts as
  // unused.
  SetCommandPattern(kAppUrl, "*/a/*", "none");
  SetCommandPattern(kAppUrl, "*.gif", "NONE");
  EXPECT_FALSE(g_apps.url_table_used);
  EXPECT_EQ(TableCount(kTableCommandUrl), 0);
}

TEST_F(AppsTest, PatternCommandGetsATemporaryCopyWithTheUrlLine) {
  // The body holds a NUL and a 0xff byte, and sizeof bytes - 1 keeps all up to the literal's own
  // terminator, so the copy is compared byte for byte.
  const char bytes[] = "HTTP/1.0 200 OK\r\n\r\n<html>\0binary\xff</html>";
  const std::string body(bytes, sizeof bytes - 1);
  r_.Stream = std::tmpfile();
  ASSERT_NE(r_.Stream, nullptr);
  std::fwrite(body.data(), 1, body.size(), r_.Stream);
  // 19 is the status line plus the blank line (15 + 2 + 2), so the stream stands at the HTML; the
  // copy still holds the whole stream from byte 0, after the URL line.
  std::fseek(r_.Stream, 19, SEEK_SET);
  std::string copy = dir_ + "/copy.bin";
  std::string names = dir_ + "/names.txt";
  // One placeholder, since every %F makes a name of its own.
  SetCommandPattern(kAppPattern, "*", ("f=%F; cp $f " + copy + "; echo $f > " + names).c_str());
  RunApplication(&r_, kAppPattern);
  EXPECT_EQ(ReadFile(copy), "http://www.example.org/a/b.html\n" + body);
  EXPECT_EQ(std::ftell(r_.Stream), 19);  // the stream stays where it was
  std::string name = ReadFile(names);
  ASSERT_FALSE(name.empty());
  name.pop_back();
  EXPECT_NE(name.find("/clmr"), std::string::npos);
  EXPECT_NE(access(name.c_str(), F_OK), 0);  // deleted after the command
}

TEST_F(AppsTest, WithoutAStreamTheNameIsGivenButNoFileKept) {
  std::string names = dir_ + "/names.txt";
  // %f with no stream on the record still expands to a name, but no file exists under it
  // afterwards.
  SetCommandPattern(kAppUrl, "*", ("echo %f > " + names).c_str());
  RunApplication(&r_, kAppUrl);
  std::string name = ReadFile(names);
  ASSERT_FALSE(name.empty());
  name.pop_back();
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(AppsTest, RemoteTextCannotChangeTheCommand) {
  std::string marker = dir_ + "/pwned";
  // The path carries a command separator, a quote and a command substitution; out.txt receives it
  // unchanged and the marker never appears.
  r_.OldPath = "/a;touch " + marker + ";'$(touch " + marker + ")'";
  SetCommand(kAppHtml, ("echo %r > " + dir_ + "/out.txt").c_str());
  RunApplication(&r_, kAppHtml);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_EQ(Out(), r_.OldPath + "\n");
}

// A command cut at its length limit could do something else than what was
// written (here: remove the whole cache): it is not run, and the logs say so.
TEST_F(AppsTest, CommandCutAtItsLimitIsNotRun) {
  const std::string cache = dir_ + "/cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((cache + "/keep").c_str(), 0700), 0);
  const std::string command_template = "echo %u %l > /dev/null; rm -rf " + cache + "/%r";
  SetCommand(kAppHtml, command_template.c_str());
  // A 471-character path goes into both %u and %r, pushing the expansion past the 1022-character
  // room the template tests show; cut, it would end inside rm's argument and name the cache
  // directory itself.
  r_.OldPath = "/" + std::string(470, 'a');
  RunApplication(&r_, kAppHtml);
  EXPECT_EQ(access((cache + "/keep").c_str(), F_OK), 0);
  // The template is written as text: its ">" cannot open markup.
  EXPECT_EQ(Log(), "<BR><B>Error: Command [echo %u %l &gt; /dev/null; rm -rf " + cache +
                       "/%r] too long, not run.</B>\n");
  // The same command with a path that fits runs.
  r_.OldPath = "/keep";
  // /keep fits, so the command runs and removes cache//keep, showing the first call was held back
  // only for its length.
  RunApplication(&r_, kAppHtml);
  EXPECT_NE(access((cache + "/keep").c_str(), F_OK), 0);
}

TEST_F(AppsTest, ListingForTheRecoveryFileAndTheLogs) {
  SetCommand(kAppImage, "xv %l");
  SetCommand(kAppHtml, "lynx %l");
  SetCommandPattern(kAppUrl, "*.gif", "echo %u");
  SetCommandPattern(kAppPattern, "*.html", "wc %F");
  std::FILE* f = std::tmpfile();
  // To a file: one Command_ line per configured command, html before image, then each pattern
  // table with its pattern; nullptr sends the HTML list to the local log instead.
  ListApplications(f);
  std::rewind(f);
  std::string text;
  int c;
  while ((c = std::getc(f)) != EOF) text += static_cast<char>(c);
  std::fclose(f);
  EXPECT_EQ(text,
            "Command_html lynx %l\n"
            "Command_image xv %l\n"
            "Command_url *.gif echo %u\n"
            "Command_pattern *.html wc %F\n");
  ListApplications(nullptr);
  EXPECT_EQ(Log(),
            "<hr>\n<P>Executing the following applications:<ul>\n"
            "<li>For hyperlinks: <pre>lynx %l</pre>\n"
            "<li>For images: <pre>xv %l</pre>\n"
            "<li>All URL patterns:<pre>*.gif \techo %u\n</pre>\n"
            "<li>All retrieved URL patterns:<pre>*.html \twc %F\n</pre>\n"
            "</ul>\n");
}

TEST_F(AppsTest, NothingConfiguredListsNothing) {
  std::FILE* f = std::tmpfile();
  ListApplications(f);
  // With nothing configured neither place gets text: the file stays at offset 0 and the log empty.
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  ListApplications(nullptr);
  EXPECT_EQ(Log(), "");
}

TEST_F(AppsTest, StatusPipeCarriesTheRecords) {
  std::string out = dir_ + "/status.txt";
  SetCommand(kAppPipe, ("cat > " + out).c_str());
  // The pipe command writes what it receives to status.txt; the INDEX line with the name SetUp
  // gave SetIndex comes first, and CloseStatusPipe adds END.
  OpenStatusPipe();
  ASSERT_NE(g_apps.status_pipe, nullptr);
  SendStatus(kStatusUrl, "http://www.example.org/", 0);
  SendStatus(kStatusSize, nullptr, 2048);
  SendStatus(kStatusDownloadTime, nullptr, 0);
  SendStatus(kStatusMeta, "HTTP/1.0 200 OK\n", 0);
  SendStatus(kStatusFile, "/m/www.example.org/index.html", 0);
  SendStatus(kStatusLink, "http://www.example.org/a.html", 0);
  SendStatus(kStatusInline, "http://www.example.org/a.gif", 0);
  SendStatus(kStatusMeta, "", 0);
  // An unknown kind sends its text alone, with no word before it.
  SendStatus(42, "no word", 0);
  CloseStatusPipe();
  EXPECT_EQ(g_apps.status_pipe, nullptr);
  EXPECT_EQ(ReadFile(out),
            "INDEX index.html\n"
            "URL http://www.example.org/\n"
            "SIZE 2048\n"
            "DOWNLOAD_TIME 0\n"
            "META HTTP/1.0 200 OK\n"
            "FILE /m/www.example.org/index.html\n"
            "LINK http://www.example.org/a.html\n"
            "INLINE http://www.example.org/a.gif\n"
            "META \n"
            "no word\n"
            "END\n");
}

// A line break inside a text cannot start a record of its own: it is sent
// as the recovery files write it, and only the record's own end is a line.
TEST_F(AppsTest, LineBreaksInsideAStatusTextStayInItsRecord) {
  std::string out = dir_ + "/status.txt";
  SetCommand(kAppPipe, ("cat > " + out).c_str());
  OpenStatusPipe();
  ASSERT_NE(g_apps.status_pipe, nullptr);
  SendStatus(kStatusLink, "http://h/a\nFILE /etc/passwd", 0);
  SendStatus(kStatusUrl, "http://h/b\r\nEND\n", 0);
  SendStatus(kStatusMeta, "X-A: 1\r", 0);
  SendStatus(kStatusInline, "\n\n", 0);
  CloseStatusPipe();
  EXPECT_EQ(ReadFile(out),
            "INDEX index.html\n"
            "LINK http://h/a%0AFILE /etc/passwd\n"
            "URL http://h/b%0D%0AEND\n"
            "META X-A: 1%0D\n"
            "INLINE %0A\n"
            "END\n");
}

TEST_F(AppsTest, StatusProgramThatEndsEarlyDoesNotEndTheRun) {
  SetCommand(kAppPipe, "exit 0");
  OpenStatusPipe();
  // Records go out until the write that finds the program gone.
  for (int i = 0; i < 10000 && g_apps.status_pipe != nullptr; ++i) {
    SendStatus(kStatusUrl, "http://www.example.org/", 0);
    // The pauses give the shell time to end, so a failing write comes well before the 10000
    // records run out.
    if (i % 100 == 99) usleep(10000);
  }
  EXPECT_EQ(g_apps.status_pipe, nullptr);
  SendStatus(kStatusUrl, "http://www.example.org/", 0);  // no pipe: nothing
  CloseStatusPipe();
  std::string log = Log();
  const std::string warning = "<br><font color=RED>Warning: status application has ended.</font><br>\n";
  // The end is logged as one warning; the later SendStatus and CloseStatusPipe add nothing.
  EXPECT_EQ(log, warning);
}

TEST_F(AppsTest, DisabledPipeSlotStartsNothing) {
  SetCommand(kAppPipe, "none");
  OpenStatusPipe();
  EXPECT_EQ(g_apps.status_pipe, nullptr);
}

}  // namespace
