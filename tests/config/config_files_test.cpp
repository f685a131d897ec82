/*
 * Tests how configuration files are read: single lines, one file's settings, a named file tried in
 * a directory, and the full order over ETC, HOME, the working directory and argument files. The
 * ConfigFiles fixture adds to ConfigTest by saving the working directory and the ETC and HOME
 * variables, which the tests change, and restoring them in TearDown. Each TempDir gives a test its
 * own files and removes them at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crawlmere/config/config_files.h"
#include "crawlmere/core/core_state.h"
#include "tests/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory removed with its contents at the end of the test.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of the pattern in place, so on success the pattern holds the
  // created directory; on failure the path is empty.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "cfgtest.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  // The error_code overload keeps the destructor from throwing, even for an empty path.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Binary mode writes embedded NUL and '\r' bytes unchanged.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

class ConfigFiles : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    for (const char* name : {"ETC", "HOME"}) {
      const char* v = std::getenv(name);
      // Slot 0 holds ETC and slot 1 holds HOME, picked by the first letter; an unset variable is
      // saved as "".
      saved_[name[0] == 'E' ? 0 : 1] = v != nullptr ? v : "";
    }
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_), 0);
    setenv("ETC", saved_[0].c_str(), 1);
    setenv("HOME", saved_[1].c_str(), 1);
    ConfigTest::TearDown();
  }
  // SetUp fails if the working directory does not fit in these 4096 bytes.
  char old_cwd_[4096] = {};
  std::string saved_[2];
};

// "ab\0c\r\n" gives "abc\r": the NUL is dropped and '\r' is kept, but the newline is not. The
// 10000-character line is returned whole, the unterminated "last" still counts, and 0 marks the
// end of the file.
TEST_F(ConfigFiles, ReadConfigLineDropsNulAndStopsAtNewline) {
  TempDir dir;
  std::string bytes = std::string("ab\0c\r\n", 6) + std::string(10000, 'x') + "\nlast";
  std::FILE* f = std::fopen(dir.Write("lines", bytes).c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadConfigLine(f, kDstrLine), 4);
  EXPECT_EQ(Text(kDstrLine), "abc\r");
  EXPECT_EQ(ReadConfigLine(f, kDstrLine), 10000);
  EXPECT_EQ(Text(kDstrLine), std::string(10000, 'x'));
  EXPECT_EQ(ReadConfigLine(f, kDstrLine), 4);
  EXPECT_EQ(Text(kDstrLine), "last");
  EXPECT_EQ(ReadConfigLine(f, kDstrLine), 0);
  std::fclose(f);
}

// Leading blanks, a colon after the keyword, CRLF endings, a NUL inside "User", a 9000-character
// value and a final line with no newline are all accepted.
TEST_F(ConfigFiles, ReadConfigFileAppliesEveryLine) {
  TempDir dir;
  std::string long_spoof(9000, 's');
  std::string file = dir.Write("a.cfg", std::string("# comment\r\n\r\n  Sleep: 7\r\nInteractive false\n") +
                                            std::string("Us\0er me@here.org\n", 18) + "Spoof " + long_spoof + "\n" +
                                            "RestrictDepth 4");
  EXPECT_EQ(ReadConfigFile(file.c_str(), &report_.config_warnings), 0);
  EXPECT_EQ(g_settings.Sleep, 7);
  EXPECT_EQ(g_settings.Interactive, 0);
  EXPECT_EQ(Text(kDstrUser), "me@here.org");
  EXPECT_EQ(Text(kDstrSpoof), long_spoof);
  EXPECT_EQ(g_settings.RestrictDepth, 4);
}

// A file that cannot be opened gives -1.
TEST_F(ConfigFiles, ReadConfigFileRefusesAMissingFile) {
  TempDir dir;
  EXPECT_EQ(ReadConfigFile((dir.path() + "/missing.cfg").c_str(), &report_.config_warnings), -1);
}

// An absent name returns 0 and leaves the default Sleep of 5; a found file returns 1, with or
// without a trailing slash on the directory.
TEST_F(ConfigFiles, TryConfigFileReadsOnlyExistingFiles) {
  TempDir dir;
  dir.Write("crawlmere.cfg", "Sleep 11\n");
  EXPECT_EQ(TryConfigFile(dir.path().c_str(), "clmr.cfg", &report_.config_warnings), 0);
  EXPECT_EQ(g_settings.Sleep, 5);
  EXPECT_EQ(TryConfigFile(dir.path().c_str(), "crawlmere.cfg", &report_.config_warnings), 1);
  EXPECT_EQ(g_settings.Sleep, 11);
  g_settings.Sleep = 5;
  EXPECT_EQ(TryConfigFile((dir.path() + "/").c_str(), "crawlmere.cfg", &report_.config_warnings), 1);
  EXPECT_EQ(g_settings.Sleep, 11);
}

// Traced: Sleep 4 comes from the argument file, RestrictDepth 3 from the working directory and
// Ismap from HOME. Index comes from crawlmer.cfg, read after .clmrrc in ETC. Spoof is set only
// once, in ETC. The missing argument file still leaves a result of 0.
TEST_F(ConfigFiles, ReadConfigurationReadsEtcHomeWorkingDirectoryThenArguments) {
  TempDir etc, home, work, args;
  setenv("ETC", etc.path().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  // Each later file overrides one setting of the earlier ones; the five
  // names of one directory are read in their fixed order.
  etc.Write(".clmrrc", "Sleep 1\nRestrictDepth 1\nIsmap /etc\nIndex etc.html\nSpoof etc\n");
  etc.Write("crawlmer.cfg", "Index etc-last.html\n");
  home.Write(".crawlmererc", "Sleep 2\nRestrictDepth 2\nIsmap /home\n");
  work.Write("clmr.cfg", "Sleep 3\nRestrictDepth 3\n");
  std::string arg = args.Write("run.cfg", "Sleep 4\nInteractive false\n");
  std::string missing = args.path() + "/missing.cfg";
  char program[] = "crawlmere";
  char* argv[] = {program, arg.data(), missing.data(), nullptr};
  EXPECT_EQ(ReadConfiguration(3, argv, &report_.config_warnings), 0);
  EXPECT_EQ(g_settings.Sleep, 4);
  EXPECT_EQ(g_settings.RestrictDepth, 3);
  EXPECT_EQ(Text(kDstrIsmap), "/home");
  EXPECT_EQ(g_settings.Index, "etc-last.html");
  EXPECT_EQ(Text(kDstrSpoof), "etc");
}

// With no files at all, the call returns 1, restores Sleep to 5 and empties the schedule.
TEST_F(ConfigFiles, ReadConfigurationStartsFromTheDefaults) {
  TempDir etc, home, work;
  setenv("ETC", etc.path().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  g_settings.Sleep = 42;
  AddScheduledUrl("http://h/old", 1, 1);
  char program[] = "crawlmere";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(ReadConfiguration(1, argv, &report_.config_warnings), 1);
  EXPECT_EQ(g_settings.Sleep, 5);
  EXPECT_EQ(ScheduleCount(), 0);
}

}  // namespace

namespace {

// Without a terminal to write to (as here: no console), the warnings wait
// for the local log; their line numbers count blank and comment lines.
TEST_F(ConfigFiles, UnknownKeywordsAreKeptWithFileAndLine) {
  // A fresh report keeps only this file's warnings. The line numbers 4 and 6 count the comment and
  // blank lines, the later Sleep 3 overrides Sleep 2, and RestrictDepth keeps its default of 1.
  report_ = RunReport{};
  TempDir dir;
  const std::string file = dir.Write("site.cfg", "# comment\n\nSleep 2\nRestrictDeph 0\r\n  \nKepAlive true\nSleep 3\n");
  EXPECT_EQ(ReadConfigFile(file.c_str(), &report_.config_warnings), 1);
  EXPECT_EQ(g_settings.Sleep, 3);
  EXPECT_EQ(g_settings.RestrictDepth, 1);
  EXPECT_EQ(report_.config_warnings,
            (std::vector<std::string>{
                "Warning: " + file + " line 4: unknown setting \"RestrictDeph\" ignored (did you mean \"RestrictDepth\"?)",
                "Warning: " + file + " line 6: unknown setting \"KepAlive\" ignored (did you mean \"KeepAlive\"?)"}));
  report_ = RunReport{};
}

}  // namespace
