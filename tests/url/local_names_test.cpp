/*
 * Tests for local file naming in a mirror: removing dot segments, unifying slashes, turning URL
 * components into local names with collision numbering and FAT-style shortening, mapping whole
 * paths, adding index names, relative paths between local files, making parent directories and
 * spotting reserved program file names. Most tests share the UrlLayerTest fixture, whose temporary
 * directory dir_ and per-channel Log text the later tests read. Mapping tests build up the
 * kTableMappedNames table case by case, so the order of cases within a test matters.
 */
#include "crawlmere/url/local_names.h"
#include "crawlmere/base/mirror_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "crawlmere/platform/posix_files.h"
#include "crawlmere/url/url_record.h"
#include "tests/url/url_fixture.h"

// The cases show the rule: "." and ".." segments are dropped, a ".." with no parent is simply
// dropped, a trailing slash survives and empty segments from "//" stay. A ".." removal can leave a
// leading slash even on relative input ("a/../b" gives "/b"), and "/a/.." gives "" rather than
// "/".
TEST(NormalizePath, RemovesDotSegments) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},      {"./x", "x"},           {"/a/..", ""},
      {"a//b", "a//b"},        {"a/../b", "/b"},     {"/.", ""},             {"/..", ""},
      {"/./x", "/x"},          {"../../x", "x"},     {"/a/b/", "/a/b/"},     {"/a/b/../", "/a/"},
      {"/a/b/./", "/a/b/"},    {"/a/x./y", "/a/x./y"}, {"/a/..b/c", "/a/..b/c"}, {"", ""},
      {"/a/b/../../../c", "/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizedPath(c.path), c.expected) << c.path;
}

// Both kinds of slash become the given character one for one, so "\\\\" gives two; the second call
// shows that forward slashes written by the first call are replaced as well.
TEST(UnifySlashes, ReplacesBothKindsOfSlash) {
  char text[] = "a\\b/c\\\\d";
  UnifySlashes(text, '/');
  EXPECT_STREQ(text, "a/b/c//d");
  UnifySlashes(text, '_');
  EXPECT_STREQ(text, "a_b_c__d");
}

using LocalNamesTest = UrlLayerTest;

TEST_F(LocalNamesTest, NormalizePathWorksOnADynamicString) {
  DstrSet(kDstrParsePath, "/a/./b/../c");
  NormalizePath(kDstrParsePath);
  EXPECT_STREQ(DstrText(kDstrParsePath), "/a/c");
}

// The table fills up across cases, so a cleaned name already taken gets the next number before its
// extension: "a?b.html" cleans to "a_b.html", which "a b.html" already holds, so it becomes
// "a_b.1.html", and "a&b.html" then gets ".2". "A?B.HTML" lowercases to its own earlier entry and
// gets ".1" again, not a new number. Each control or high byte becomes one "_".
TEST_F(LocalNamesTest, MapNameCleansAndNumbersCollisions) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"b.html", "b.html"},         {"a b.html", "a_b.html"},       {"a?b.html", "a_b.1.html"},
      {"a&b.html", "a_b.2.html"},   {"A?B.HTML", "a_b.1.html"},     {"q?x=1", "q_x_1"},
      {"ok@#^_-.x", "ok@#^_-.x"},   {"tab\there", "tab_here"},     {"line\nbreak", "line_break"},      {"ctl\x01\x7f", "ctl__"},
      {"b.html", "b.html"},         {".htaccess", ".htaccess"},     {"caf\xc3\xa9", "caf__"},
  };
  for (const auto& c : cases) {
    // MapName returns 1 for every case here, collisions and repeats included.
    EXPECT_EQ(MapName(kTableMappedNames, c.text, kDstrTableName, 0), 1);
    EXPECT_STREQ(DstrText(kDstrTableName), c.expected) << c.text;
  }
  // Names kept unchanged are not logged, nor is the uppercase repeat, nor any name holding a
  // control byte; the high bytes of the last name are logged as they stand.
  EXPECT_EQ(Log(kLogUpdate),
            "mapfile a b.html a_b.html\n"
            "mapfile a?b.html a_b.1.html\n"
            "mapfile a&b.html a_b.2.html\n"
            "mapfile q?x=1 q_x_1\n"
            "mapfile caf\xc3\xa9 caf__\n");  // control characters never reach the file
}

// The third argument is the attempt number, placed before the extension. A long base is cut to 128
// characters before ".html" is added, while a long extension is cut so that the whole name is 128
// characters (2 + 126).
TEST_F(LocalNamesTest, MapNameHonoursAttemptAndLengthLimits) {
  EXPECT_EQ(MappedName(kTableMappedNames, "x.html", 3), "x.3.html");
  EXPECT_EQ(MappedName(kTableMappedNames, std::string(200, 'a') + ".html", 0), std::string(128, 'a') + ".html");
  EXPECT_EQ(MappedName(kTableMappedNames, "a." + std::string(200, 'b'), 0), "a." + std::string(126, 'b'));
  EXPECT_EQ(MappedName(kTableMappedNames, "", 0), "");
}

// FatFormat 3 gives eight-plus-three names: long extensions shorten (shtml and html to htm, jpeg
// to jpg, MPEG to mpg, text to txt), the base is cut to eight and dots in it become "_". When the
// cut collides, as "verylongnamf" would with "verylong", the last three characters become a letter
// counter: "verylAAA", then "verylAAB".
TEST_F(LocalNamesTest, MapNameFatFormat) {
  g_settings.FatFormat = 3;
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"index.shtml", "index.htm"},
      {"picture.jpeg", "picture.jpg"},
      {"movie.MPEG", "movie.mpg"},
      {"notes.text", "notes.txt"},
      {"page.html", "page.htm"},
      {"verylongname.html", "verylong.htm"},
      {"verylongnamf.html", "verylAAA.htm"},
      {"verylongnamg.html", "verylAAB.htm"},
      {"www.example.com", "www_exam.com"},
      {"noext", "noext"},
  };
  for (const auto& c : cases) EXPECT_EQ(MappedName(kTableMappedNames, c.text, 0), c.expected) << c.text;
  EXPECT_EQ(MappedName(kTableMappedNames, "abcdefgh.txt", 27), "abcdeABA.txt");
  // At this attempt number the counter no longer fits in three letters and overwrites the whole
  // base, leaving only the extension from the source name.
  EXPECT_EQ(MappedName(kTableMappedNames, "zbcdefgh.txt", 17577), "AAAABAAA.txt");
}

// A name seen before maps to the same result: "X Y.HTML" lowercases onto the existing "x_y.html"
// entry instead of being numbered, and the repeated "x?y.html" returns its stored ".1" name.
TEST_F(LocalNamesTest, MappedComponentKeepsItsName) {
  EXPECT_EQ(MappedName(kTableMappedNames, "x y.html", 0), "x_y.html");
  EXPECT_EQ(MappedName(kTableMappedNames, "x?y.html", 0), "x_y.1.html");
  EXPECT_EQ(MappedName(kTableMappedNames, "X Y.HTML", 0), "x_y.html");
  EXPECT_EQ(MappedName(kTableMappedNames, "x?y.html", 0), "x_y.1.html");
  EXPECT_EQ(TableCount(kTableMappedNames), 3);  // ".." and the two names
}

// Entries inserted directly, as mapfile lines would be, are returned as stored, and their mapped
// values count as taken, so the source name "taken.html" is numbered.
TEST_F(LocalNamesTest, NamesFromMapfileLinesAreTakenAndKept) {
  TableInsert(kTableMappedNames, "long component", "short", 1);
  TableInsert(kTableMappedNames, "other", "taken.html", 1);
  EXPECT_EQ(MappedName(kTableMappedNames, "long component", 0), "short");
  EXPECT_EQ(MappedName(kTableMappedNames, "taken.html", 0), "taken.1.html");
}

// "." and ".." would name the current or parent directory, so they map to underscores; "__" then
// collides with the mapping of ".." and gets a number. Clearing and re-inserting the preset checks
// the same rule under FAT format.
TEST_F(LocalNamesTest, DotComponentsNeverMapToDots) {
  // ".." is preset as mapped to itself; as a local component it must not be.
  const std::string two = MappedName(kTableMappedNames, "..", 0);
  const std::string one = MappedName(kTableMappedNames, ".", 0);
  EXPECT_EQ(two, "__");
  EXPECT_EQ(one, "_");
  EXPECT_EQ(MappedName(kTableMappedNames, "..", 0), two);
  EXPECT_EQ(MappedName(kTableMappedNames, "__", 0), "__.1");
  g_settings.FatFormat = 3;
  ResetUrlState();
  TableClear(kTableMappedNames);
  TableInsert(kTableMappedNames, "..", "..", 1);
  EXPECT_EQ(MappedName(kTableMappedNames, "..", 0), "__");
}

// Each component is mapped on its own; backslashes count as separators, empty components from "//"
// are dropped, and leading and trailing slashes are kept.
TEST_F(LocalNamesTest, MapLocalPathMapsEveryComponent) {
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"/a b/c//d/", "/a_b/c/d/"},
      {"x\\y", "x/y"},
      {"h/q?x=1", "h/q_x_1"},
      {"/", "/"},
      {"", ""},
      {"//a", "/a"},
  };
  for (const auto& c : cases) {
    DstrSet(kDstrParseName1, c.source);
    MapLocalPath(kDstrParseName1, kDstrParseName2);
    EXPECT_STREQ(DstrText(kDstrParseName2), c.expected) << c.source;
  }
}

// Whether the name ends in "/" or not, a last component other than an index name is taken as a
// directory; the index check ignores case, and NewFile and NewPath change together.
TEST_F(LocalNamesTest, AppendIndexNameOnlyWhenMissing) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"h/d/", "h/d/index.html"},
      {"h/d", "h/d/index.html"},
      {"h/d/index.html", "h/d/index.html"},
      {"h/d/INDEX.HTML", "h/d/INDEX.HTML"},
  };
  for (const auto& c : cases) {
    UrlRecord record;
    record.NewFile = c.name;
    record.NewPath = std::string("/") + c.name;
    AppendIndexName(&record);
    EXPECT_EQ(record.NewFile, c.expected);
    EXPECT_EQ(record.NewPath, std::string("/") + c.expected);
  }
}

// Paths compare without regard to case; the result climbs one "../" for each directory of the
// source below the shared part, a target directory gets index.html, and a file seen from itself
// gives its own name.
TEST_F(LocalNamesTest, RelativeLocalPathLeadsFromOneFileToAnother) {
  const struct {
    const char* target;
    const char* from;
    const char* expected;
  } cases[] = {
      {"h/b/y.html", "h/a/x.html", "../b/y.html"},
      {"h/a/z.html", "h/a/x.html", "z.html"},
      {"h/a/c/", "h/a/x.html", "c/index.html"},
      {"H/A/Z.html", "h/a/x.html", "Z.html"},
      {"h/x.html", "h/a/b/y.html", "../../x.html"},
      {"g/x.html", "h/y.html", "../g/x.html"},
      {"/m/h/a/x.html", "/m/h/a/x.html", "x.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelativeLocalPathText(c.target, c.from), c.expected) << c.target << " from " << c.from;
  }
  // RelativeLocalPath returns the text held in kDstrRelativePath, as the next check shows.
  EXPECT_STREQ(RelativeLocalPath("h/b/y.html", "h/a/x.html"), "../b/y.html");
  EXPECT_STREQ(DstrText(kDstrRelativePath), "../b/y.html");
}

TEST_F(LocalNamesTest, MakeDirectoriesCreatesEveryParent) {
  PosixFiles files;
  DstrSet(kDstrLocalPath, dir_.c_str());
  // The umask is fixed for the call so that the 0755 check holds whatever umask the test runner
  // has; it is restored before the checks.
  const mode_t old_mask = umask(022);
  const std::string file = dir_ + "/h/a/b/f.html";
  EXPECT_EQ(MakeDirectories(files, file.c_str()), 0);
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(stat((dir_ + "/h/a/b").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_NE(stat(file.c_str(), &info), 0);  // the file itself is not made
  EXPECT_EQ(MakeDirectories(files, file.c_str()), 0);  // existing ones are fine
  // Only the missing part below an existing directory is made.
  const std::string deeper = dir_ + "/h/a/c/d/g.html";
  EXPECT_EQ(MakeDirectories(files, deeper.c_str()), 0);
  ASSERT_EQ(stat((dir_ + "/h/a/c/d").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// With an empty LocalPath, MakeDirectories reports success and makes nothing.
TEST_F(LocalNamesTest, MakeDirectoriesWithoutLocalPathCreatesNothing) {
  PosixFiles files;
  DstrSet(kDstrLocalPath, "");
  const std::string file = dir_ + "/none/f.html";
  EXPECT_EQ(MakeDirectories(files, file.c_str()), 0);
  struct stat info;
  EXPECT_NE(stat((dir_ + "/none").c_str(), &info), 0);
}

// A plain file at "blk" makes every directory below it impossible; the failure returns -1 and is
// logged, with an HTML line break, on the local channel only.
TEST_F(LocalNamesTest, MakeDirectoriesReportsAFailure) {
  PosixFiles files;
  DstrSet(kDstrLocalPath, dir_.c_str());
  std::FILE* blocker = std::fopen((dir_ + "/blk").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  const std::string file = dir_ + "/blk/x/f.html";
  EXPECT_EQ(MakeDirectories(files, file.c_str()), -1);
  EXPECT_EQ(Log(kLogLocal), "Error making directory " + dir_ + "/blk/x<BR>\n");
  EXPECT_EQ(Log(kLogRemote), "");
}

// A name is reserved when, ignoring case, it matches a channel file placed directly in LocalPath,
// or the recovery base plus at most one digit and the extension. "servers.txt" lies elsewhere and
// "mailto.txt" is one directory down, so neither counts; "restart10.cfg" has two digits.
TEST_F(LocalNamesTest, ReservedMirrorNamesAreTheProgramFilesBesideLocalPath) {
  DstrSet(kDstrLocalPath, "/m");
  SetChannelFile(kLogLocal, "/m/locindex.html");
  SetChannelFile(kLogRemote, "/m/mapindex.html");
  SetChannelFile(kLogUpdate, "/m/update.cfg");
  SetChannelFile(kLogServer, "/elsewhere/servers.txt");
  SetChannelFile(kLogMailto, "/m/sub/mailto.txt");
  DstrSet(kDstrRecoveryBase, "/m/restart");
  DstrSet(kDstrRecoveryExt, ".cfg");
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"locindex.html", true}, {"LOCINDEX.HTML", true},   {"mapindex.html", true},   {"update.cfg", true},
      {"restart.cfg", true},   {"restart0.cfg", true},    {"Restart9.CFG", true},    {"restart10.cfg", false},
      {"restartx.cfg", false}, {"restart.cfg.1", false},  {"index.html", false},     {"", false},
      {"servers.txt", false},  {"mailto.txt", false},     {"locindex.html@", false}, {"restart", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedMirrorName(c.name), c.reserved) << c.name;
  // Nothing is stored without a LocalPath, so nothing is in the way.
  DstrSet(kDstrLocalPath, "");
  EXPECT_FALSE(IsReservedMirrorName("restart.cfg"));
  EXPECT_FALSE(IsReservedMirrorName("locindex.html"));
}
