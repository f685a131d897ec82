/*
 * Tests ProcessRetrievedFile, which sorts a retrieved document into html, map, other or failed,
 * scans links, and saves the copy under a mirror directory. Each test builds a record with
 * Retrieved, processes it, deletes it, and then checks the saved file, its times and mode, the
 * directory listing, the logs, the statistics and the admitted link texts. A save writes a
 * ".part-N" temporary file and renames it over the copy, and the tests check that this leaves no
 * temporary behind when it succeeds, fails, is cut short or the process exits. One test swaps in a
 * RecordingFiles object as the session's files to check the exact sequence of file calls.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/file_processing.h"
#include "crawlmere/html/file_processing_internal.h"
#include "crawlmere/media/media_state.h"
#include "tests/html/html_fixture.h"
#include "tests/support/recording_files.h"

namespace html_test {
namespace {

constexpr std::time_t kLastModified = 1000000000;  // 2001-09-09 01:46:40 UTC

class FileProcessingTest : public HtmlTest {
 protected:
  // The mkdir must succeed, so each test starts with a fresh, empty server directory under the
  // fixture's local path.
  void SetUp() override {
    HtmlTest::SetUp();
    DstrSet(kDstrLocalPath, dir_.c_str());
    ASSERT_EQ(::mkdir((dir_ + "/127.0.0.1").c_str(), 0755), 0);
    file_ = dir_ + "/127.0.0.1/page.html";
  }

  // A retrieved record as the crawl loop hands it over.
  UrlRecord* Retrieved(const std::string& body, const char* content, int status = 200) {
    // The caller owns the record and deletes it after processing. The record is also stored in
    // g_script.document.
    auto* record = new UrlRecord;
    record->Service = "http:";
    record->Server = "127.0.0.1";
    record->Port = 80;
    // The index name in this path is dropped when the page is entered in the visited table.
    record->OldPath = "/d/index.html";
    record->NewFile = file_;
    record->Content = content;
    record->Status = status;
    record->Time = kLastModified;
    record->Stream = SpoolOf(body);
    record->Length = static_cast<long>(body.size());
    g_script.document = record;
    return record;
  }

  bool Exists(const std::string& name) {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0;
  }

  // Lists the server directory without "." and "..", so a leftover temporary file shows up as an
  // extra name. An unopenable directory gives an empty list.
  std::vector<std::string> ServerDirectory() {
    std::vector<std::string> names;
    DIR* d = ::opendir((dir_ + "/127.0.0.1").c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

  std::string file_;
  // The run's html and media states the files are processed with.
  HtmlState html_;
  MediaState media_;
};

TEST_F(FileProcessingTest, HtmlIsScannedSavedAndDatedFromLastModified) {
  UrlRecord* record = Retrieved("<a href=\"x.html#s\">x</a>\n", "text/html; charset=utf-8");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  struct stat info;  // before reading, which may move the access time
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The record's Time sets both the modification time and the access time.
  EXPECT_EQ(info.st_mtime, kLastModified);
  EXPECT_EQ(info.st_atime, kLastModified);
  // The link gains the "m/" prefix and keeps its fragment "#s".
  EXPECT_EQ(ReadFile(file_), "<a href=\"m/x.html#s\">x</a>\n");
  EXPECT_EQ(StatValue(kStatFiles), 1.0);
  EXPECT_EQ(ServerDirectory(), std::vector<std::string>{"page.html"});  // no temporary file left
}

TEST_F(FileProcessingTest, VisitedUrlDropsTheIndexName) {
  // Upper-case "TEXT/HTML" is still processed as html.
  UrlRecord* record = Retrieved("x", "TEXT/HTML");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  // Only the directory form of the URL is recorded.
  EXPECT_NE(TableFind(kTableVisited, "http://127.0.0.1/d/", 1), nullptr);
  EXPECT_EQ(TableFind(kTableVisited, "http://127.0.0.1/d/index.html", 1), nullptr);
}

TEST_F(FileProcessingTest, OtherFilesAreCopiedByteForByte) {
  // The explicit length keeps the embedded zero bytes in the body.
  std::string body("\x00\xff\x01<a href=x>\r\n\x00\x80 end", 20);
  // An empty, plain-text or binary content type, or a missing one, is copied without scanning. The
  // empty call list shows that no script calls were made.
  for (const char* content : {"application/octet-stream", "", "text/plain"}) {
    SCOPED_TRACE(content);
    UrlRecord* record = Retrieved(body, content);
    EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessOther);
    delete record;
    EXPECT_EQ(ReadFile(file_), body);
  }
  UrlRecord* absent = Retrieved(body, nullptr);
  EXPECT_EQ(ProcessRetrievedFile(absent, &html_, &media_), kProcessOther);
  delete absent;
  EXPECT_EQ(ReadFile(file_), body);
  EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(FileProcessingTest, ImagesAreInspectedThenCopied) {
  // GIF89a, 1x1, global colour table of 2 entries, one image.
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                  "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35);
  UrlRecord* record = Retrieved(gif, "image/gif");
  DocumentScan scan;
  // When a scan is passed in, its signature receives the body's first 32 bytes.
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_, &scan), kProcessOther);
  delete record;
  EXPECT_EQ(ReadFile(file_), gif);
  EXPECT_NE(LocalLog().find("Image type: GIF89a, 1x1, 2 colors<br>\n"), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scan.signature.data()), 32), gif.substr(0, 32));

  // The two bytes after the JFIF zero give version 1 and minor 02, which the log shows as "1.02".
  std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x02\x00", 14);
  record = Retrieved(jpeg, "image/jpeg");
  scan = DocumentScan{};
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_, &scan), kProcessOther);
  delete record;
  EXPECT_EQ(ReadFile(file_), jpeg);
  EXPECT_NE(LocalLog().find("Image type: JPEG version 1.02<br>\n"), std::string::npos);
  // Bytes past the end of a short body read as 0xFF.
  EXPECT_EQ(scan.signature[14], 0xFF);
  EXPECT_EQ(scan.signature[31], 0xFF);
}

TEST_F(FileProcessingTest, SignatureNeedsTheZeroAfterJfif) {
  // "X" stands where the zero should follow "JFIF", so InspectMedia reports nothing, logs nothing,
  // and leaves the stream at its start for the copy.
  std::string exif("\xff\xd8\xff\xe1\x00\x10JFIFX\x01\x02", 13);
  UrlRecord* record = Retrieved(exif, "image/jpeg");
  DocumentScan scan;
  EXPECT_EQ(InspectMedia(&scan, &media_, record, nullptr), 0);
  EXPECT_EQ(std::ftell(record->Stream), 0);
  delete record;
  EXPECT_EQ(LocalLog(), "");
}

// A 304 keeps the existing copy, counts it as unchanged rather than saved, and still admits the
// link found in the body.
TEST_F(FileProcessingTest, NotModifiedWritesNothingButCounts) {
  std::string old_copy = "old copy";
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  std::fwrite(old_copy.data(), 1, old_copy.size(), f);
  std::fclose(f);
  UrlRecord* record = Retrieved("<a href=y>", "text/html", 304);
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  EXPECT_EQ(ReadFile(file_), old_copy);
  EXPECT_EQ(StatValue(kStatUnchanged), 1.0);
  EXPECT_EQ(StatValue(kStatFiles), 0.0);
  EXPECT_EQ(AdmittedTexts(), std::vector<std::string>{"y"});
}

// Both a check-only record and an empty local path scan and admit links in order, but write no
// file and count no save, for html and for other content alike.
TEST_F(FileProcessingTest, CheckOnlyAndLogsOnlyRunsStillScan) {
  UrlRecord* checked = Retrieved("<a href=y>", "text/html");
  checked->Flags |= FLAG_CHECK_ONLY;
  EXPECT_EQ(ProcessRetrievedFile(checked, &html_, &media_), kProcessHtml);
  delete checked;
  EXPECT_FALSE(Exists(file_));

  DstrSet(kDstrLocalPath, "");
  UrlRecord* logs_only = Retrieved("<a href=z>", "text/html");
  EXPECT_EQ(ProcessRetrievedFile(logs_only, &html_, &media_), kProcessHtml);
  delete logs_only;
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(AdmittedTexts(), (std::vector<std::string>{"y", "z"}));

  UrlRecord* other = Retrieved("GIF87a", "image/gif");
  EXPECT_EQ(ProcessRetrievedFile(other, &html_, &media_), kProcessOther);
  delete other;
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(StatValue(kStatFiles), 0.0);
}

// A missing directory makes the save fail. The same error line goes to the local and remote logs,
// and the failure is counted before any scanning happens.
TEST_F(FileProcessingTest, UnwritableFileIsReportedAndNotProcessed) {
  file_ = dir_ + "/missing/page.html";
  UrlRecord* record = Retrieved("<a href=y>", "text/html");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessFailed);
  delete record;
  std::string line = " <BR><B>ERROR: unable to write to file \"" + file_ + "\"</B>\n";
  EXPECT_EQ(LocalLog(), line);
  EXPECT_EQ(RemoteLog(), line);
  EXPECT_EQ(StatValue(kStatFileErrors), 1.0);
  EXPECT_TRUE(g_script.calls.empty());
}

TEST_F(FileProcessingTest, CutShortSaveKeepsThePreviousCopy) {
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  std::fputs("previous copy", f);
  std::fclose(f);
  g_user_command_state = 3;  // the user interrupts the document
  UrlRecord* record = Retrieved("<p>new text that is never finished", "text/html");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  // An interrupted document leaves the previous copy in place and removes its temporary file.
  EXPECT_EQ(ReadFile(file_), "previous copy");
  EXPECT_EQ(ServerDirectory(), std::vector<std::string>{"page.html"});
}

// Exits with a code the death test below can recognise, from inside link admission.
int AbortingAdmit(const char*, int, int, long) { std::exit(15); }

// An interrupt signal ends the program with exit() from inside the work, for
// example while a link's server is being resolved.
TEST_F(FileProcessingTest, AbortDuringASaveLeavesNoPartialFile) {
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  std::fputs("previous copy", f);
  std::fclose(f);
  // The block runs in a child process, so the hook replaced there does not reach the parent. The
  // 100000 bytes before the link mean the exit comes well into writing the document, and the
  // parent then checks what that exit left on disk.
  EXPECT_EXIT(
      {
        g_session->link_ops.admit = AbortingAdmit;
        UrlRecord* record = Retrieved(std::string(100000, 't') + "<a href=x>", "text/html");
        (void)ProcessRetrievedFile(record, &html_, &media_);
      },
      ::testing::ExitedWithCode(15), "");
  EXPECT_EQ(ReadFile(file_), "previous copy");
  EXPECT_EQ(ServerDirectory(), std::vector<std::string>{"page.html"});
}

// Every look at and change of the mirror goes through the session's files:
// the exact calls of a save, and what a failing one leaves.
TEST_F(FileProcessingTest, SavesGoThroughTheSessionFiles) {
  // Each case names the call that fails, whether a copy exists first, the text expected
  // afterwards, and the exact call sequence. A failing rename is followed by removing the
  // temporary file, while a failing writable check stops before anything is created.
  struct Case {
    const char* failing;  // the kind of call that fails; "" none
    bool previous;        // a copy is there before the save
    const char* kept;     // the copy's text afterwards
    std::vector<std::string> calls;
  } cases[] = {
      {"", false, "new", {"stat 127.0.0.1/page.html", "create 127.0.0.1/page.html.part-0", "mode",
                          "rename 127.0.0.1/page.html.part-0 127.0.0.1/page.html", "times 127.0.0.1/page.html"}},
      {"", true, "new", {"stat 127.0.0.1/page.html", "writable 127.0.0.1/page.html",
                         "create 127.0.0.1/page.html.part-0", "mode",
                         "rename 127.0.0.1/page.html.part-0 127.0.0.1/page.html", "times 127.0.0.1/page.html"}},
      {"rename", true, "old", {"stat 127.0.0.1/page.html", "writable 127.0.0.1/page.html",
                               "create 127.0.0.1/page.html.part-0", "mode",
                               "rename 127.0.0.1/page.html.part-0 127.0.0.1/page.html",
                               "remove 127.0.0.1/page.html.part-0"}},
      {"writable", true, "old", {"stat 127.0.0.1/page.html", "writable 127.0.0.1/page.html"}},
  };
  // Restored after each case so that later tests use the session's real files.
  MirrorFiles* saved = g_session->files;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.previous ? " over a copy" : " first save"));
    ::unlink(file_.c_str());
    if (c.previous) {
      std::FILE* f = std::fopen(file_.c_str(), "wb");
      std::fputs("old", f);
      std::fclose(f);
    }
    RecordingFiles files(dir_);
    // An empty name makes no call fail.
    files.Fail(c.failing);
    g_session->files = &files;
    UrlRecord* record = Retrieved("new", "text/plain");
    (void)ProcessRetrievedFile(record, &html_, &media_);
    delete record;
    g_session->files = saved;
    EXPECT_EQ(files.calls(), c.calls);
    EXPECT_EQ(ReadFile(file_), c.kept);
    // No case leaves a temporary file behind.
    EXPECT_EQ(ServerDirectory(), std::vector<std::string>{"page.html"});
  }
}

// A shorter new copy must not keep the tail of the longer previous one.
TEST_F(FileProcessingTest, CompleteSaveReplacesTheOldCopy) {
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  std::fputs("a much longer previous copy of the page", f);
  std::fclose(f);
  UrlRecord* record = Retrieved("short", "text/html");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  EXPECT_EQ(ReadFile(file_), "short");
}

TEST_F(FileProcessingTest, ReplacedCopyKeepsItsPermissions) {
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  std::fclose(f);
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  UrlRecord* record = Retrieved("new", "text/html");
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
  delete record;
  struct stat info;
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The 0640 mode of the replaced copy carries over to the new one, and g_partial_file is cleared
  // once the save completes.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(g_partial_file, "");
}

// A run killed while saving leaves its write-only temporary file; the next
// save of the document takes it over unless a live writer holds it, and a
// file of that name that is not in the writing mode is not touched.
TEST_F(FileProcessingTest, TemporaryFileOfAKilledRunIsTakenOver) {
  // A write-only 0200 file counts as left by a killed run. A held flock or any other mode makes
  // the save leave that file alone and still succeed.
  struct {
    const char* label;
    mode_t mode;
    bool held;
    std::vector<std::string> directory;
  } cases[] = {
      {"abandoned", 0200, false, {"page.html"}},
      {"held by a live writer", 0200, true, {"page.html", "page.html.part-0"}},
      {"not in the writing mode", 0644, false, {"page.html", "page.html.part-0"}},
  };
  const std::string part = file_ + ".part-0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(file_.c_str());
    ::unlink(part.c_str());
    // O_EXCL makes the test fail if an earlier case left the temporary file.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "left", 4), 4);
    ASSERT_EQ(::fchmod(fd, c.mode), 0);
    if (c.held) {
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    UrlRecord* record = Retrieved("saved", "text/html");
    EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessHtml);
    delete record;
    ::close(fd);
    EXPECT_EQ(ReadFile(file_), "saved");
    std::vector<std::string> names = ServerDirectory();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.directory);
    // When the temporary file is left alone, its contents are untouched too.
    if (c.directory.size() > 1) {
      EXPECT_EQ(ReadFile(part), "left");
    }
    struct stat info;
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // Taking over the leftover file must not leave the saved copy in its write-only mode.
    EXPECT_NE(info.st_mode & 07777, 0200u);
  }
}

// A local name of the longest legal length is saved: its temporary file
// takes a short name in the same directory, and what a killed run left
// under that name is taken over by the next save.
TEST_F(FileProcessingTest, NameOfTheLongestLegalLengthIsSaved) {
  // NAME_MAX - 5 characters plus ".html" reach exactly NAME_MAX, so appending ".part-0" would make
  // the name too long.
  const std::string longest = dir_ + "/127.0.0.1/" + std::string(NAME_MAX - 5, 'n') + ".html";
  const std::string left = PartialFileName(longest, 0);
  EXPECT_EQ(left.rfind('/'), longest.rfind('/'));  // the same directory
  EXPECT_LE(left.size() - left.rfind('/') - 1, 40u);
  // An ordinary name gets ".part-" followed by the given number.
  EXPECT_EQ(PartialFileName(file_, 3), file_ + ".part-3");
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "after a killed run" : "first save");
    ::unlink(longest.c_str());
    if (leftover) {
      // This leftover is created write-only under the short temporary name, as a killed run would
      // leave it.
      int fd = ::open(left.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    UrlRecord* record = Retrieved("whole", "text/plain");
    record->NewFile = longest;
    EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessOther);
    delete record;
    EXPECT_EQ(ReadFile(longest), "whole");
    // Only the long name remains, whether or not a leftover existed.
    EXPECT_EQ(ServerDirectory(), std::vector<std::string>{longest.substr(longest.rfind('/') + 1)});
  }
}

TEST_F(FileProcessingTest, HeadOfTheMapQueueIsProcessedAsAMap) {
  UrlRecord* record = Retrieved("rect (10,20) (30,40) b.html\n", "text/html");
  // Being at the head of the map queue makes the file count as a map. Processing does not pop it,
  // so the test pops and deletes the record itself.
  QueueInsert(kQueueMap, record);
  EXPECT_EQ(ProcessRetrievedFile(record, &html_, &media_), kProcessMap);
  UrlRecord* popped = QueuePopHead(kQueueMap);
  EXPECT_EQ(popped, record);
  delete popped;
  // The rewritten link "m/b.html" now comes first, and the coordinates follow with their
  // parentheses turned into blanks.
  EXPECT_EQ(ReadFile(file_), "rect  m/b.html 10,20   30,40  \n");
}

}  // namespace
}  // namespace html_test
