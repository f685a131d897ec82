/*
 * Tests the writing and reading back of recovery files. WriteRecoveryFile renders the current
 * settings, restrictions, credentials, mapped names, visited URLs and queued work as configuration
 * lines, and WriteCheckpoint puts that text in a file whose name can carry a rotating number. The
 * fixture builds the state of a run in progress through ApplyConfigLine, DstrSet and QueueInsert,
 * and gives each test its own temporary directory. Teardown resets core state and removes that
 * directory. Read-back tests reset the state and then feed the written text to ReadConfigFile or
 * ApplyConfigLine, checking that the run comes back. Several tests capture the output in memory
 * with open_memstream, so they need no file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/config/recovery.h"
#include "crawlmere/config/recovery_internal.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/net/cookies.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/platform/public_suffix.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"
#include "crawlmere/url/restrictions.h"
#include "tests/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file as raw bytes by streaming its buffer into a string, so that line endings and
// any binary content are compared exactly as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a fresh directory under the system temporary path, and teardown clears both that
// directory and the global core state, so queues and tables from one test cannot leak into the
// next.
class Recovery : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern's own buffer is passed and
    // then kept as the directory name. If creation fails, the ASSERT stops the setup.
    std::string pattern = (fs::temp_directory_path() / "rectest.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Core state is reset before the base teardown, which mirrors SetUp calling the base first.
    ResetCoreState();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ConfigTest::TearDown();
  }

  // Builds a heap record for the given queue. The local name is the remote path under /m/, and the
  // depth ends up as the number on the record's update line.
  static void Queue(int queue_kind, const char* server, int port, const char* path, long depth) {
    auto* record = new UrlRecord;
    record->Service = "http:";
    record->Server = server;
    record->Port = port;
    record->OldPath = path;
    record->NewFile = std::string("/m/") + path;
    record->Depth = depth;
    QueueInsert(queue_kind, record);
  }

  // The settings and tables of a run that has been going for a while.
  void PrepareRun() {
    // Each line goes through the same parser a configuration file uses. The mapping of same.html
    // to itself does not appear in the expected body, which keeps only long.html under mapped
    // names.
    for (const char* line : {"LocalPath /tmp/m", "Server-File s.txt", "Update-File u.cfg", "CommentTag strict",
                             "DNSLookup false", "FatFormat true", "FileOverwrite false", "Index start.html",
                             "Interactive false", "MapType cern", "ModifySWF false", "ProxyHost proxy.example",
                             "ProxyPort 3128", "RemoveRestricted true", "RestrictDepth 3", "RestrictPath /docs/",
                             "Sleep 2", "User me@here.org", "CheckPointSeconds 300", "CheckPointNumFiles 3",
                             "Command_html echo %u", "Deny /x", "Allow /y", "Forbid /z",
                             "Authorize Realm One UmVhbG0=", "Proxy-Authorize proxy cHJveHk=",
                             "mapfile long.html short.htm", "mapfile same.html same.html",
                             "processed http://h.org/seen.html", "FileCaseFormat lower"}) {
      ApplyConfigLine(line);
    }
    DstrSet(kDstrHostRestriction, "www.h.org");
    // The four records are inserted as hypertext, hypertext, image, map, but the expected body
    // lists image, then map, then both hypertext entries. This shows that update lines are grouped
    // by queue kind and not by insertion order. The port-80 record is written without a port,
    // while the 8080 one keeps it in its URL.
    Queue(kQueueHypertext, "h.org", 80, "/", 1);
    Queue(kQueueHypertext, "h.org", 8080, "/b.html", 2);
    Queue(kQueueImage, "h.org", 80, "/i.gif", 2);
    Queue(kQueueMap, "h.org", 80, "/m.map", 1);
  }

  std::string dir_;
};

// The text expected after the three header lines. It begins with Reset, so a reader starts from
// defaults before applying anything else. Booleans are upper case, and most keys are separated by
// a tab, although FatFormat, RestrictDepth, the x_ keys and Command_html use a space. Settings
// never configured, such as Exclusion, Ismap and Spoof, still appear at their defaults.
// Interactive false is written as FALSE-RESTART, the form that marks a restart.
const char* const kRecoveryBody =
    "\n# Reset parameters to default values\nReset\n"
    "\n# Configurable parameters\n"
    "Server-File\ts.txt\n"
    "Update-File\tu.cfg\n"
    "CommentTag\tSTRICT\n"
    "DNSLookup\tFALSE\n"
    "Exclusion\tTRUE\n"
    "FatFormat TRUE\n"
    "FileCaseFormat\tLOWER\n"
    "FileOverwrite\tFALSE\n"
    "Index\tstart.html\n"
    "Interactive\tFALSE-RESTART\n"
    "Ismap\t/cgi-bin/imagemap\n"
    "LocalPath\t/tmp/m\n"
    "MapType\tCERN\n"
    "MetaExclusion\tTRUE\n"
    "ModifySWF\tFALSE\n"
    "ProxyHost\tproxy.example\n"
    "ProxyPort\t3128\n"
    "RemoteMapping\tTRUE\n"
    "RemoveRestricted\tTRUE\n"
    "RestrictDepth 3\n"
    "RestrictHost\twww.h.org\n"
    "RestrictImages\tFALSE\n"
    "RestrictPath\t/docs/\n"
    "Sleep\t2\n"
    "Spoof\tCrawlmere/3.800\n"
    "User\tme@here.org\n"
    "CheckPointSeconds\t300\n"
    "CheckPointNumFiles\t3\n"
    "x_OBJECT TRUE\n"
    "x_HEADERS FALSE\n"
    "Command_html echo %u\n"
    "\n# Restrictions\n"
    "Deny   /x\n"
    "Allow  /y\n"
    "Forbid /z\n"
    "\n# Authorizations\n"
    "authorize Realm One UmVhbG0=\n"
    "proxy-authorize proxy cHJveHk=\n"
    "\n# Mapped names\n"
    "mapfile long.html short.htm\n"
    "\n# Visited URLs\n"
    "processed http://h.org/seen.html\n"
    "\n# URLs to be processed\n"
    "update 2 image http://h.org/i.gif\n"
    "update 1 map http://h.org/m.map\n"
    "update 1 html http://h.org/\n"
    "update 2 html http://h.org:8080/b.html\n";

TEST_F(Recovery, WritesEveryLineInOrder) {
  PrepareRun();
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream gives a FILE that writes into a malloc'd buffer. The buffer and size are valid
  // only after fclose, which is why the copy and free come after it.
  std::FILE* memory = open_memstream(&buffer, &size);
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);

  std::istringstream lines(text);
  std::string first, notice, generated;
  std::getline(lines, first);
  std::getline(lines, notice);
  std::getline(lines, generated);
  EXPECT_EQ(first, "# Crawlmere/3.800 for RedHat Linux");
  EXPECT_EQ(notice.substr(0, 2), "# ");
  // The second header line only has to be a non-empty comment, so its content is not pinned down.
  EXPECT_GT(notice.size(), 2u);
  // The C library's fixed form: "Wed Jun 30 21:49:08 1993".
  EXPECT_EQ(generated.substr(0, 26), "# Recovery file generated ");
  // 26 characters of prefix plus the 24-character C time form, with no trailing newline since
  // getline removed it.
  EXPECT_EQ(generated.size(), 26u + 24u) << generated;
  // The +3 accounts for the three newlines that getline stripped from the header lines.
  std::string rest = text.substr(first.size() + notice.size() + generated.size() + 3);
  EXPECT_EQ(rest, kRecoveryBody);
}

// Line breaks inside URLs, table keys and string settings must not start new directives when the
// file is read back.
TEST_F(Recovery, RemoteLineBreaksCannotAddLines) {
  Queue(kQueueHypertext, "h.org", 80, "/a\nCommand_html touch x", 1);
  TableInsert(kTableVisited, "http://h.org/b\nUser evil@x", "http://h.org/b\nUser evil@x", 1);
  TableInsert(kTableRestrictions, "/c\r\nSleep 0", "/c\r\nSleep 0", kDeny);
  DstrSet(kDstrRestrictPath, "/d\nLocalPath /");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);
  // A bare line feed is written as %0A and a carriage return plus line feed as %0D%0A, so each
  // value stays on the one line its keyword begins.
  EXPECT_NE(text.find("\nupdate 1 html http://h.org/a%0ACommand_html touch x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nprocessed http://h.org/b%0AUser evil@x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDeny   /c%0D%0ASleep 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestrictPath\t/d%0ALocalPath /\n"), std::string::npos) << text;
  // None of the embedded text may begin a line of its own.
  for (const char* injected : {"\nCommand_html", "\nUser evil", "\nSleep 0", "\nLocalPath /\n"}) {
    EXPECT_EQ(text.find(injected), std::string::npos) << injected;
  }
}

// The recovery text of the run as it stands, without its time line.
std::string RecoveryText() {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&data, &size);
  // A fixed string stands in when the stream cannot be opened, so later comparisons fail instead
  // of dereferencing null.
  if (memory == nullptr) return "(no stream)";
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(data, size);
  std::free(data);
  const std::size_t stamp = text.find("# Recovery file generated");
  // The time line and its newline are removed so that two texts written in different seconds
  // compare equal.
  if (stamp != std::string::npos) text.erase(stamp, text.find('\n', stamp) + 1 - stamp);
  return text;
}

// Without a file nothing is written, and nothing of the run is used up or
// changed: queues, tables and what a recovery file would hold stay as they were.
TEST_F(Recovery, NothingIsWrittenWithoutAFile) {
  PrepareRun();
  const std::string before = RecoveryText();
  ASSERT_NE(before.find("update 2 html"), std::string::npos) << before;
  // The change counter catches any table write, even one that leaves the contents looking the
  // same.
  const unsigned long table_changes = TableChangeCount();
  const long queued[] = {QueueLength(kQueueHypertext), QueueLength(kQueueImage), QueueLength(kQueueMap)};
  // A null stream must be a no-op and must not fall back to any file.
  WriteRecoveryFile(nullptr);
  EXPECT_EQ(TableChangeCount(), table_changes);
  EXPECT_EQ(QueueLength(kQueueHypertext), queued[0]);
  EXPECT_EQ(QueueLength(kQueueImage), queued[1]);
  EXPECT_EQ(QueueLength(kQueueMap), queued[2]);
  EXPECT_EQ(RecoveryText(), before);
  // The directory staying empty shows that no checkpoint file was created as a substitute.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Recovery, CheckpointNamesRotate) {
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  g_settings.CheckPointNumFiles = 3;
  // With three files the numbered names cycle 1, 2, 0, 1, and so on. The first call already gives
  // 1, so the counter advances before the name is formed and the number is that counter modulo 3.
  const std::vector<std::string> expected = {"restart1.cfg", "restart2.cfg", "restart0.cfg", "restart1.cfg",
                                             "restart2.cfg", "restart0.cfg", "restart1.cfg"};
  for (const auto& name : expected) {
    EXPECT_EQ(WriteCheckpoint(1), 0);
    EXPECT_EQ(Text(kDstrRecoveryName), dir_ + "/" + name);
    EXPECT_TRUE(fs::exists(dir_ + "/" + name)) << name;
  }
  // An argument of 0 writes the unnumbered name, base plus extension.
  EXPECT_EQ(WriteCheckpoint(0), 0);
  EXPECT_EQ(Text(kDstrRecoveryName), dir_ + "/restart.cfg");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // Four files in all: restart0, restart1 and restart2, plus restart.cfg.
  EXPECT_EQ(files, 4);
}

TEST_F(Recovery, OneFileIsAlwaysRestartZero) {
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  // With one file the counter modulo 1 is 0 every time, so each numbered checkpoint reuses
  // restart0.cfg.
  g_settings.CheckPointNumFiles = 1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WriteCheckpoint(1), 0);
    EXPECT_EQ(Text(kDstrRecoveryName), dir_ + "/restart0.cfg");
  }
}

TEST_F(Recovery, RecoveryFilesAreForTheOwnerOnly) {
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  std::ofstream(dir_ + "/restart.cfg") << "old";
  // The old file is world-readable, and umask is cleared, so an owner-only mode afterwards comes
  // from the writer itself and not from the process mask.
  ASSERT_EQ(chmod((dir_ + "/restart.cfg").c_str(), 0644), 0);
  mode_t old_mask = umask(0);
  int result = WriteCheckpoint(0);
  umask(old_mask);
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "/restart.cfg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // 34 is the length of the first header line checked in WritesEveryLineInOrder, which shows that
  // the old content was replaced.
  EXPECT_EQ(ReadFile(dir_ + "/restart.cfg").substr(0, 34), "# Crawlmere/3.800 for RedHat Linux");
}

TEST_F(Recovery, CookiesAreKeptOwnerOnlyBesideTheFileThatNamesThem) {
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  ApplyConfigLine("Cookies true");
  ApplyConfigLine("CookieFile /elsewhere/cookies.txt");
  // The jar needs the public suffix list to accept the Domain attribute for example.com.
  g_net.public_suffixes = PublicSuffixList::LoadSystem();
  ASSERT_NE(g_net.public_suffixes, nullptr);
  g_net.cookies = std::make_unique<CookieJar>(g_net.public_suffixes.get());
  ASSERT_EQ(g_net.cookies->Receive("sid=VALUE1; Domain=example.com", {false, "www.example.com", "/"}, ClockNow()),
            kCookieStored);
  // An older file readable by all is replaced by an owner-only one.
  std::ofstream(dir_ + "/restart.cookies") << "old";
  ASSERT_EQ(chmod((dir_ + "/restart.cookies").c_str(), 0644), 0);
  mode_t old_mask = umask(0);
  // The quit write goes to restart.cookies and the numbered checkpoint to restart1.cookies. Each
  // jar takes its name from the recovery file it sits beside.
  const int quit = WriteCheckpoint(0);
  const int checkpoint = WriteCheckpoint(1);
  umask(old_mask);
  ASSERT_EQ(quit, 0);
  ASSERT_EQ(checkpoint, 0);
  for (const char* name : {"restart", "restart1"}) {
    const std::string jar = dir_ + "/" + name + ".cookies";
    struct stat info {};
    ASSERT_EQ(stat(jar.c_str(), &info), 0) << jar;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << jar;
    // The cookie file line in the tab-separated cookies.txt form: domain, subdomain flag, path,
    // secure flag, expiry 0, name, value.
    EXPECT_NE(ReadFile(jar).find("\n.example.com\tTRUE\t/\tFALSE\t0\tsid\tVALUE1\n"), std::string::npos);
    const std::string recovery = ReadFile(dir_ + "/" + name + ".cfg");
    // The recovery file names the jar written beside it in place of the configured CookieFile.
    // Cookie values never enter the recovery file itself.
    EXPECT_NE(recovery.find("\nCookies\tTRUE\nCookieFile\t" + jar + "\n"), std::string::npos) << recovery;
    EXPECT_EQ(recovery.find("VALUE1"), std::string::npos);
    EXPECT_EQ(recovery.find("/elsewhere/cookies.txt"), std::string::npos);
  }
  // CookieFileBeside swaps the given extension for .cookies and keeps the directory part as it
  // was, including a leading ./.
  EXPECT_EQ(CookieFileBeside("/m/restart3.cfg", ".cfg"), "/m/restart3.cookies");
  EXPECT_EQ(CookieFileBeside("./restart.cfg", ".cfg"), "./restart.cookies");
}

// ReplaceFileSafely writes a temporary file and renames it over the target. A directory at the
// target makes the rename fail.
TEST_F(Recovery, AFailedReplacementKeepsWhatWasThere) {
  // A directory cannot be replaced by a file: the rename fails at the end.
  fs::create_directory(dir_ + "/restart.cfg");
  std::ofstream(dir_ + "/restart.cfg/keep") << "kept";
  EXPECT_FALSE(ReplaceFileSafely(dir_ + "/restart.cfg", "new text"));
  EXPECT_EQ(ReadFile(dir_ + "/restart.cfg/keep"), "kept");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // Only the directory remains, so on failure the temporary file is removed.
  EXPECT_EQ(files, 1) << "the temporary file was left behind";
  // A missing parent directory fails before anything is written.
  EXPECT_FALSE(ReplaceFileSafely(dir_ + "/missing/restart.cfg", "text"));
  EXPECT_TRUE(ReplaceFileSafely(dir_ + "/plain.cfg", "text"));
  EXPECT_EQ(ReadFile(dir_ + "/plain.cfg"), "text");
}

TEST_F(Recovery, AFileThatCannotBeCreatedIsLogged) {
  DstrSet(kDstrRecoveryBase, (dir_ + "/missing/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  // The local log channel records the failure. WriteCheckpoint returns 1 on failure and 0 on
  // success.
  ASSERT_EQ(OpenChannel(kLogLocal, (dir_ + "/log.html").c_str(), "w"), 1);
  EXPECT_EQ(WriteCheckpoint(0), 1);
  CloseChannel(kLogLocal);
  // The message is HTML, wrapped in a red font between line breaks, and names the full path that
  // could not be written.
  EXPECT_EQ(ReadFile(dir_ + "/log.html"), "<br><font color=RED>ERROR: Could not write to " + dir_ +
                                              "/missing/restart.cfg.  Aborting.</font><br>\n");
}

TEST_F(Recovery, AFileReadBackRestoresTheRun) {
  PrepareRun();
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  ASSERT_EQ(WriteCheckpoint(0), 0);
  ResetCoreState();
  // restrictduration is set before Reset and survives both that Reset and the one at the top of
  // the file, read as 1:00 into 60. linkchecking, set after the Reset, is cleared by the file's
  // own Reset.
  ApplyConfigLine("restrictduration 1:00");
  ApplyConfigLine("Reset");
  ApplyConfigLine("linkchecking true");
  // -2 is the value ReadConfigFile gives for this restart file, and the web-bug test expects the
  // same.
  EXPECT_EQ(ReadConfigFile((dir_ + "/restart.cfg").c_str(), &report_.config_warnings), -2);
  EXPECT_EQ(g_settings.FileCaseFormat, 1);
  EXPECT_EQ(g_settings.FatFormat, 3);
  // STRICT is stored as its initial letter.
  EXPECT_EQ(g_settings.CommentTag, 'S');
  EXPECT_FALSE(g_settings.linkchecking);
  EXPECT_EQ(g_settings.restrictduration, 60);
  EXPECT_EQ(g_settings.RestrictDepth, 3);
  EXPECT_EQ(ProxyInUse(), 1);
  EXPECT_EQ(g_settings.ProxyPort, 3128);
  // A host name is not a RestrictHost value: the default comes back.
  EXPECT_EQ(Text(kDstrRestrictHost), "true");
  // TableDump lists entries as key|value|type, one per line.
  EXPECT_EQ(TableDump(kTableCredentials), "Realm One|UmVhbG0=|2\n");
  EXPECT_EQ(TableDump(kTableProxyCredentials), "proxy|cHJveHk=|2\n");
  EXPECT_EQ(TableDump(kTableMappedNames), "long.html|short.htm|1\n");
  // A visited entry read back has an empty value.
  EXPECT_EQ(TableDump(kTableVisited), "http://h.org/seen.html||1\n");
  // The four update lines become four scheduled URLs.
  EXPECT_EQ(ScheduleCount(), 4);
  // Its queue is fetched without the If-Modified-Since condition.
  EXPECT_TRUE(g_settings.ResumingRecovery);
}

// The "# Authorizations" block of a recovery file written now.
std::string AuthorizationBlock() {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);
  const std::size_t begin = text.find("\n# Authorizations\n");
  const std::size_t end = text.find("\n# Mapped names\n");
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  return text.substr(begin, end - begin);
}

// Builds a minimal http record whose Server and RealServer are the same host, and asks whether the
// credential may be sent to it.
bool Allowed(const char* credential, const char* server, int port) {
  UrlRecord r;
  r.Service = "http:";
  r.Server = server;
  r.RealServer = server;
  r.Port = port;
  return CredentialAllowed(&r, credential);
}

TEST_F(Recovery, CredentialsKeepTheirServersAcrossAResume) {
  ResetNetState();
  // A configured credential, one typed for 127.0.0.1:8002, one typed and
  // answered "-:-" (no credential), and the starting server 127.0.0.1:8001.
  ApplyConfigLine("Authorize \"Members\" Y29uZjpwdw==");
  TableInsert(kTableCredentials, "\"Typed\"", "dHlwZWQ6cHc=", 1);
  UrlRecord asked;
  asked.Service = "http:";
  asked.Server = asked.RealServer = "127.0.0.1";
  asked.Port = 8002;
  GrantTyped(TableFind(kTableCredentials, "\"Typed\"", 1)->Value(), &asked);
  TableInsert(kTableCredentials, "\"Gone\"", kNoCredential, 1);
  BindStartingUrl("http://127.0.0.1:8001/index.html");
  const std::string written = AuthorizationBlock();
  // Unbound credentials are written bare, and bound ones are prefixed with their server URL. The
  // starting server's line carries the same value written for "Gone". The bare lines come first,
  // followed by the bound ones.
  EXPECT_EQ(written,
            "\n# Authorizations\n"
            "authorize \"Gone\" LTot\n"
            "authorize \"Members\" Y29uZjpwdw==\n"
            "authorize http://127.0.0.1:8002/ \"Typed\" dHlwZWQ6cHc=\n"
            "authorize http://127.0.0.1:8001/ LTot\n");

  // The next run reads the lines back as a configuration file would.
  ResetNetState();
  ApplyConfigLine("Reset");
  std::istringstream lines(written);
  // Each written line goes through the configuration parser, as the next run would do.
  for (std::string line; std::getline(lines, line);) ApplyConfigLine(line.c_str());
  const TableEntry* typed = TableFind(kTableCredentials, "\"Typed\"", 1);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->second, "dHlwZWQ6cHc=");
  EXPECT_EQ(typed->type, 1);
  const TableEntry* configured = TableFind(kTableCredentials, "\"Members\"", 1);
  ASSERT_NE(configured, nullptr);
  // The configured credential is granted again after reading, with the false argument as it
  // stands.
  GrantConfigured(configured->Value(), configured->KeyText(), false);
  struct Case {
    const char* credential;
    int port;
    bool allowed;
  } cases[] = {{"dHlwZWQ6cHc=", 8002, true},  {"dHlwZWQ6cHc=", 8001, false}, {"dHlwZWQ6cHc=", 8003, false},
               {"Y29uZjpwdw==", 8001, true},  {"Y29uZjpwdw==", 8002, false}, {"Y29uZjpwdw==", 8003, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Allowed(c.credential, "127.0.0.1", c.port), c.allowed) << c.credential << " " << c.port;
  }
  // Written again, the block is the same.
  EXPECT_EQ(AuthorizationBlock(), written);
  ResetNetState();
}

TEST_F(Recovery, OnlyARestartModeMarksTheUpdateLinesAsARecoveryQueue) {
  const struct {
    const char* line;
    bool resuming;
  } rows[] = {{"Interactive TRUE-RESTART", true}, {"Interactive false-restart", true},
              {"Interactive false", false},      {"Interactive true", false}};
  for (const auto& row : rows) {
    ResetCoreState();
    ApplyConfigLine("Reset");
    ApplyConfigLine(row.line);
    ApplyConfigLine("update 2 html http://h.org/a.html");
    EXPECT_EQ(g_settings.ResumingRecovery, row.resuming) << row.line;
  }
  // A later Reset forgets it, as it forgets the queued lines.
  ApplyConfigLine("Interactive true-restart");
  ApplyConfigLine("Reset");
  EXPECT_FALSE(g_settings.ResumingRecovery);
}

TEST_F(Recovery, AConfiguredWebBugPageIsWrittenAndReadBack) {
  PrepareRun();
  ApplyConfigLine("WebBugFaqLink http://bugs.example/faq.html");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  WriteRecoveryFile(memory);
  std::fclose(memory);
  std::string text(buffer, size);
  std::free(buffer);
  // WebBugFaqLink follows the x_HEADERS line, tab-separated.
  EXPECT_NE(text.find("x_HEADERS FALSE\nWebBugFaqLink\thttp://bugs.example/faq.html\n"), std::string::npos) << text;

  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  ASSERT_EQ(WriteCheckpoint(0), 0);
  ResetCoreState();
  ApplyConfigLine("Reset");
  EXPECT_EQ(ReadConfigFile((dir_ + "/restart.cfg").c_str(), &report_.config_warnings), -2);
  EXPECT_EQ(g_settings.WebBugFaqLink, "http://bugs.example/faq.html");
}

// Settings beyond the original set are written to a recovery file only when
// they differ from their defaults, so that the file of a run without them is
// as it always was, and they are read back.
TEST_F(Recovery, ExtensionSettingsAreWrittenOnlyWhenChangedAndReadBack) {
  struct Case {
    std::vector<const char*> keys;   // absent from the file at their defaults
    std::vector<const char*> lines;  // configuration lines that change them
    const char* written;             // what the file then holds
    bool (*read_back)();             // the settings are as the lines left them
  };
  // Points worth noting: Compression without Http11 leaves Http11 false. Sleep 1.25 with
  // RateLimits is written as 1.250 and read back as 1 second plus 250 ms. RedirectedStartHost is
  // lower-cased and duplicates are dropped, so three lines give two. Spaces inside CookieFile and
  // CaFile are kept after the tab.
  const Case cases[] = {
      {{"MaxDocumentSize"}, {"MaxDocumentSize 65536"}, "x_HEADERS FALSE\nMaxDocumentSize\t65536\n",
       [] { return g_settings.MaxDocumentSize == 65536; }},
      {{"Connections"}, {"Connections 8"}, "\nConnections\t8\n", [] { return g_settings.Connections == 8; }},
      {{"ModernLinks", "ExpandFailedLinks", "KeepAlive"},
       {"ModernLinks true", "ExpandFailedLinks true", "KeepAlive true"},
       "x_HEADERS FALSE\nModernLinks\tTRUE\nExpandFailedLinks\tTRUE\nKeepAlive\tTRUE\n",
       [] { return g_settings.ModernLinks && g_settings.ExpandFailedLinks && g_settings.KeepAlive; }},
      {{"Http11", "Compression"},
       {"Http11 true", "Compression true"},
       "\nHttp11\tTRUE\nCompression\tTRUE\n",
       [] { return g_settings.Http11 && g_settings.Compression; }},
      {{"Compression"}, {"Compression true"}, "\nCompression\tTRUE\n",
       [] { return !g_settings.Http11 && g_settings.Compression; }},
      {{"VirtualHosts"}, {"VirtualHosts true"}, "\nVirtualHosts\tTRUE\n", [] { return g_settings.VirtualHosts; }},
      {{"RateLimits"}, {"RateLimits true"}, "\nRateLimits\tTRUE\n", [] { return g_settings.RateLimits; }},
      // With RateLimits, Sleep keeps its fraction of a second.
      {{"RateLimits"},
       {"Sleep 1.25", "RateLimits true"},
       "\nSleep\t1.250\n",
       [] { return g_settings.RateLimits && g_settings.Sleep == 1 && g_settings.SleepFractionMs == 250; }},
      {{"Report"}, {"Report true"}, "\nReport\tTRUE\n", [] { return g_settings.Report; }},
      {{"Revalidate"}, {"Revalidate true"}, "\nRevalidate\tTRUE\n", [] { return g_settings.Revalidate; }},
      {{"Requisites"}, {"Requisites true"}, "\nRequisites\tTRUE\n", [] { return g_settings.Requisites; }},
      {{"RobotsRfc", "Sitemaps"}, {"RobotsRfc true", "Sitemaps TRUE"}, "\nRobotsRfc\tTRUE\nSitemaps\tTRUE\n",
       [] { return g_settings.RobotsRfc && g_settings.Sitemaps; }},
      {{"Cookies", "CookieFile"}, {"Cookies true", "CookieFile /tmp/my cookies.txt"},
       "\nCookies\tTRUE\nCookieFile\t/tmp/my cookies.txt\n",
       [] { return g_settings.Cookies && g_settings.CookieFile == "/tmp/my cookies.txt"; }},
      {{"RedirectedStartHost"},
       {"RedirectedStartHost www.Apex.example", "RedirectedStartHost cdn.example", "RedirectedStartHost WWW.apex.example"},
       "\nRedirectedStartHost\twww.apex.example\nRedirectedStartHost\tcdn.example\n",
       [] { return g_settings.RedirectedStartHosts.size() == 2 && IsRedirectedStartHost("www.apex.example"); }},
      {{"Https", "CaFile", "HttpsVerify", "IPv6"},
       {"Https true", "CaFile /tmp/ca dir/ca.pem", "HttpsVerify false", "IPv6 true"},
       "x_HEADERS FALSE\nHttps\tTRUE\nCaFile\t/tmp/ca dir/ca.pem\nHttpsVerify\tFALSE\nIPv6\tTRUE\n",
       [] {
         return g_settings.Https && g_settings.CaFile == "/tmp/ca dir/ca.pem" && !g_settings.HttpsVerify &&
                g_settings.IPv6;
       }},
  };
  // For each case: reset, build the run, confirm the keys are absent, apply the lines, confirm
  // they are written, write a checkpoint, reset, confirm the settings are gone, read the file, and
  // confirm they are back.
  for (const Case& c : cases) {
    ResetCoreState();
    ApplyConfigLine("Reset");
    PrepareRun();
    const std::string plain = RecoveryText();
    for (const char* key : c.keys) {
      EXPECT_EQ(plain.find(std::string("\n") + key + "\t"), std::string::npos) << key;
    }
    for (const char* line : c.lines) ApplyConfigLine(line);
    const std::string text = RecoveryText();
    EXPECT_NE(text.find(c.written), std::string::npos) << text;

    DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
    DstrSet(kDstrRecoveryExt, ".cfg");
    ASSERT_EQ(WriteCheckpoint(0), 0);
    ResetCoreState();
    ApplyConfigLine("Reset");
    // Checking before the read ensures that read_back cannot pass on defaults alone.
    EXPECT_FALSE(c.read_back()) << c.written;
    EXPECT_EQ(ReadConfigFile((dir_ + "/restart.cfg").c_str(), &report_.config_warnings), -2);
    EXPECT_TRUE(c.read_back()) << c.written;
  }
}

// Without RateLimits a fraction of a second is not a pause: Sleep is
// written in whole seconds, as it always was.
TEST_F(Recovery, WithoutRateLimitsSleepIsWrittenInWholeSeconds) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sleep 0.25", "\nSleep\t0\n"}, {"Sleep 2.5", "\nSleep\t2\n"}, {"Sleep 3", "\nSleep\t3\n"}};
  for (const auto& [line, written] : cases) {
    ResetCoreState();
    ApplyConfigLine("Reset");
    PrepareRun();
    ApplyConfigLine(line);
    const std::string text = RecoveryText();
    EXPECT_NE(text.find(written), std::string::npos) << line << "\n" << text;
    // RateLimits is absent entirely at its default.
    EXPECT_EQ(text.find("RateLimits"), std::string::npos) << text;
  }
}

TEST_F(Recovery, UpdateFileOpensWithTheNameFormAndMappedNames) {
  ASSERT_EQ(OpenChannel(kLogUpdate, (dir_ + "/update.cfg").c_str(), "w"), 1);
  ApplyConfigLine("FileCaseFormat lower");
  ApplyConfigLine("mapfile long.html short.htm");
  // Writes the file-configuration block to the update channel. It also seeds the mapped-name table
  // with .. and index.html and the service table with http:, as the dumps below show.
  WriteFileConfigurations();
  CloseChannel(kLogUpdate);
  EXPECT_EQ(ReadFile(dir_ + "/update.cfg"),
            "# File configurations\nFileCaseFormat lower\nFATFormat FALSE\n#\nmapfile long.html short.htm\n");
  EXPECT_EQ(TableDump(kTableMappedNames), "..||1\nindex.html||1\nlong.html|short.htm|1\n");
  EXPECT_EQ(TableDump(kTableServices), "http:||1\n");
  EXPECT_EQ(LocalIndexName(), "index.html");
}

TEST_F(Recovery, UpdateFileBlockNamesFatFormatAndUpperCase) {
  ASSERT_EQ(OpenChannel(kLogUpdate, (dir_ + "/update.cfg").c_str(), "w"), 1);
  ApplyConfigLine("FileCaseFormat upper");
  ApplyConfigLine("FatFormat true");
  ApplyConfigLine("Index index.shtml");
  WriteFileConfigurations();
  CloseChannel(kLogUpdate);
  std::string text = ReadFile(dir_ + "/update.cfg");
  const std::string block = "# File configurations\nFileCaseFormat upper\nFATFormat TRUE\n#\n";
  EXPECT_EQ(text.substr(0, block.size()), block);
  // Upper case with FAT format turns index.shtml into INDEX.HTM, upper-cased with its extension
  // cut to three letters.
  EXPECT_EQ(LocalIndexName(), "INDEX.HTM");
}

}  // namespace
