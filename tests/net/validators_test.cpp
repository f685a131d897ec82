/*
 * Tests ValidatorStore, which keeps for each URL an ETag and a content type, and IsKeepableEtag,
 * which decides which tags may be kept. It also covers the store's tab-separated text form, and
 * how that form is read back while damaged lines are dropped. Saving writes a ".new" file beside
 * the store and renames it over the old one. RecordingFiles, put in place through
 * SessionFilesSwap, logs the file calls and makes a chosen one fail, so each failure's call order
 * and leftovers can be checked.
 */
#include "crawlmere/net/validators.h"

#include "tests/support/recording_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/crawlmere-validators-XXXXXX";
    // The path is left empty if mkdtemp fails, and each test asserts on that before using it.
    path_ = ::mkdtemp(name) != nullptr ? name : "";
  }
  // Removed through the shell, with the path in single quotes.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // "<absent>" tells a missing file apart from an empty one.
  if (f == nullptr) return "<absent>";
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A tag must be quoted, with an optional upper-case W/ in front. No quote, blank, tab, DEL or
// other control byte may appear inside, while bytes from 0x80 up are allowed. The 1102-byte case
// is refused as too long.
TEST(IsKeepableEtag, AcceptsOnlyEntityTagsThatCannotBreakAHeader) {
  struct Case {
    std::string value;
    bool keep;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"\"\"", true},
      {"\"5f3e-1a\"", true},
      {"\"caf\xc3\xa9\"", true},                   // obs-text
      {"abc", false},                              // not quoted
      {"\"abc", false},                            // unterminated
      {"w/\"abc\"", false},                        // the weak mark is upper case
      {"\"a\"b\"", false},                         // quote inside
      {"\"a b\"", false},                          // blank inside
      {"\"a\r\nSet-Cookie: x=1\"", false},         // header injection
      {"\"a\nX: y\"", false},
      {std::string("\"a\0b\"", 5), false},         // NUL
      {"\"a\tb\"", false},
      {"\"a\x7f\"", false},
      {"\"" + std::string(1100, 'a') + "\"", false},  // too long
  };
  for (const Case& c : cases) EXPECT_EQ(IsKeepableEtag(c.value), c.keep) << c.value;
}

// Put returns false, and keeps nothing, when the URL or type cannot be kept. A tag that cannot be
// kept is only blanked.
TEST(ValidatorStore, KeepsWhatCanBeSentBackAndDropsTheRest) {
  ValidatorStore store;
  EXPECT_TRUE(store.Put("http://h/a.html", "\"1\"", "text/html"));
  EXPECT_TRUE(store.Put("http://h/b.gif", "", "image/gif"));
  // A hostile ETag is not kept; the content type still is.
  EXPECT_TRUE(store.Put("http://h/c.html", "\"x\"\r\nSet-Cookie: a=b", "text/html"));
  EXPECT_FALSE(store.Put("http://h/d\n.html", "\"1\"", "text/html"));
  EXPECT_FALSE(store.Put("http://h/e.html", "\"1\"", "text/html\r\nX: y"));
  EXPECT_FALSE(store.Put("", "\"1\"", "text/html"));
  ASSERT_NE(store.Find("http://h/a.html"), nullptr);
  EXPECT_EQ(store.Find("http://h/a.html")->etag, "\"1\"");
  EXPECT_EQ(store.Find("http://h/b.gif")->etag, "");
  EXPECT_EQ(store.Find("http://h/c.html")->etag, "");
  EXPECT_EQ(store.Find("http://h/c.html")->content, "text/html");
  EXPECT_EQ(store.Find("http://h/d\n.html"), nullptr);
  EXPECT_EQ(store.Find("http://h/e.html"), nullptr);
  // A later answer replaces the entry; one that cannot be kept removes it.
  EXPECT_TRUE(store.Put("http://h/a.html", "W/\"2\"", "text/html; charset=utf-8"));
  EXPECT_EQ(store.Find("http://h/a.html")->etag, "W/\"2\"");
  // A refused Put also removes the earlier entry for that URL, which leaves b.gif and c.html: two
  // entries.
  EXPECT_FALSE(store.Put("http://h/a.html", "\"3\"", "bad\x01type"));
  EXPECT_EQ(store.Find("http://h/a.html"), nullptr);
  EXPECT_EQ(store.size(), 2u);
}

TEST(ValidatorStore, ReadsBackWhatItWritesAndSkipsBadLines) {
  ValidatorStore store;
  store.Put("http://h/a.html", "\"1\"", "text/html");
  store.Put("http://h/b.gif", "", "image/gif");
  ValidatorStore again;
  // Parse returns how many entries it took. Parsing what Serialize wrote gives back the same text.
  EXPECT_EQ(again.Parse(store.Serialize()), 2);
  EXPECT_EQ(again.Serialize(), store.Serialize());

  struct Case {
    const char* name;
    std::string text;
    // Only complete lines whose three fields all pass are taken. The "#" line is not counted, and
    // an empty tag field is allowed.
    int taken;
  } cases[] = {
      {"good", "# crawlmere validators 1\nhttp://h/a\t\"1\"\ttext/html\n", 1},
      {"torn last line", "http://h/a\t\"1\"\ttext/html\nhttp://h/b\t\"2\"\ttext/h", 1},
      {"torn inside the tag", "http://h/a\t\"1", 0},
      {"too few fields", "http://h/a\t\"1\"\n", 0},
      {"too many fields", "http://h/a\t\"1\"\ttext/html\tx\n", 0},
      {"hostile tag", "http://h/a\t\"1\"\r\tSet-Cookie: x\n", 0},
      {"unquoted tag", "http://h/a\tabc\ttext/html\n", 0},
      {"control in the type", "http://h/a\t\"1\"\ttext/\x1bhtml\n", 0},
      {"empty URL", "\t\"1\"\ttext/html\n", 0},
      {"no tag", "http://h/a\t\ttext/html\n", 1},
      {"binary junk", std::string("\0\xff\n\t\t\n", 6), 0},
  };
  for (const Case& c : cases) {
    ValidatorStore parsed;
    EXPECT_EQ(parsed.Parse(c.text), c.taken) << c.name;
    EXPECT_EQ(parsed.size(), static_cast<std::size_t>(c.taken)) << c.name;
  }
}

TEST(ValidatorStore, SavesWholeOrNotAtAll) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/.crawlmere-validators";
  ValidatorStore store;
  // Load reports false when there is no file, and the store stays empty.
  EXPECT_FALSE(store.Load(path));  // no file yet: an empty store
  store.Put("http://h/a.html", "\"1\"", "text/html");
  // changes counts Puts since the last successful Save, which sets it back to 0.
  EXPECT_EQ(store.changes(), 1);
  ASSERT_TRUE(store.Save(path));
  EXPECT_EQ(store.changes(), 0);
  EXPECT_EQ(ReadFile(path), store.Serialize());
  EXPECT_EQ(ReadFile(path + ".new"), "<absent>");  // nothing left beside it

  // A crash while writing leaves a torn temporary file: the store reads the
  // old file, and the next save replaces the leftover.
  WriteFile(path + ".new", "http://h/a.html\t\"9");
  ValidatorStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  ASSERT_NE(loaded.Find("http://h/a.html"), nullptr);
  EXPECT_EQ(loaded.Find("http://h/a.html")->etag, "\"1\"");
  // A torn main file (written by other means) keeps its whole lines only.
  WriteFile(path, "http://h/a.html\t\"1\"\ttext/html\nhttp://h/b.html\t\"2");
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.size(), 1u);
  loaded.Put("http://h/c.html", "\"3\"", "text/html");
  ASSERT_TRUE(loaded.Save(path));
  ValidatorStore reread;
  ASSERT_TRUE(reread.Load(path));
  EXPECT_EQ(reread.Serialize(), loaded.Serialize());

  // A directory that cannot be written: Save fails and the file stays.
  if (::geteuid() != 0) {
    // Mode 0500 lets the directory be read but not written, so no ".new" file can be made.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    reread.Put("http://h/d.html", "\"4\"", "text/html");
    EXPECT_FALSE(reread.Save(path));
    EXPECT_EQ(ReadFile(path), loaded.Serialize());
    ::chmod(dir.path().c_str(), 0700);
  }
}

// For each failing step, the expected call list shows what Save did before giving up: ".new" is
// removed after a failed sync or rename, but not after a failed create. The old file stays, no
// ".new" is left behind, and changes stays at 1.
TEST(ValidatorStore, AFailedSaveThroughTheSessionFilesKeepsTheEarlierStore) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"create-or-empty", {"create-or-empty v.new"}},
      {"sync", {"create-or-empty v.new", "sync", "remove v.new"}},
      {"rename", {"create-or-empty v.new", "sync", "rename v.new v", "remove v.new"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/v";
    ValidatorStore earlier;
    earlier.Put("http://h/a.html", "\"1\"", "text/html");
    ASSERT_TRUE(earlier.Save(path));
    ValidatorStore later;
    later.Put("http://h/b.html", "\"2\"", "text/html");
    RecordingFiles files(dir.path());
    files.Fail(c.failing);
    {
      // The swap is scoped to this block, so the normal files are back in place for the checks
      // below.
      SessionFilesSwap swap(&files);
      EXPECT_FALSE(later.Save(path)) << c.failing;
    }
    EXPECT_EQ(files.calls(), c.calls) << c.failing;
    EXPECT_EQ(ReadFile(path), earlier.Serialize()) << c.failing;
    EXPECT_EQ(ReadFile(path + ".new"), "<absent>") << c.failing;
    EXPECT_EQ(later.changes(), 1) << c.failing;
  }
}

}  // namespace
