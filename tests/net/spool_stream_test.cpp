/*
 * Tests OpenSpoolStream, a FILE stream that keeps written bytes in memory up to a limit and beyond
 * it moves them into a temporary file with no name. Descriptors open in the process are counted
 * through /proc/self/fd: one more after the move, and back to the starting count after fclose.
 * TMPDIR is pointed at a fresh directory, or at one that does not exist, to see where the file
 * goes and how a failed move shows.
 */
#include "crawlmere/net/spool_stream.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The count includes the "." and ".." entries and the descriptor of the listing itself, so only
// differences between two counts mean anything. It returns -1 where /proc is not mounted.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

std::string ReadAll(std::FILE* stream) {
  std::string out;
  char buffer[333];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) out.append(buffer, n);
  return out;
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  // Letters stepping by 7 through the alphabet, so a byte at a wrong offset shows.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  return text;
}

// The same bytes come back whether the spool stays in memory or moves to a
// temporary file part way, and seeking works across the move.
TEST(SpoolStream, KeepsBytesInMemoryAndAfterMovingToDisk) {
  struct Case {
    std::size_t limit;
    std::size_t size;
    int extra_descriptors;
  } cases[] = {{1 << 20, 5000, 0}, {1000, 5000, 1}, {4096, 4096, 0}, {4096, 4097, 1}, {16, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    SCOPED_TRACE(c.size);
    const int before = OpenDescriptors();
    std::FILE* spool = OpenSpoolStream(c.limit);
    ASSERT_NE(spool, nullptr);
    const std::string data = Pattern(c.size);
    // Written in uneven pieces, as a network read delivers them.
    for (std::size_t at = 0; at < data.size(); at += 777) {
      std::size_t piece = std::min<std::size_t>(777, data.size() - at);
      ASSERT_EQ(std::fwrite(data.data() + at, 1, piece, spool), piece);
    }
    ASSERT_EQ(std::fflush(spool), 0);
    // An extra descriptor means the spool moved to its temporary file.
    EXPECT_EQ(OpenDescriptors() - before, c.extra_descriptors);
    std::rewind(spool);
    EXPECT_EQ(ReadAll(spool), data);
    if (c.size > 10) {
      ASSERT_EQ(std::fseek(spool, 10, SEEK_SET), 0);
      EXPECT_EQ(std::ftell(spool), 10);
      EXPECT_EQ(std::getc(spool), data[10]);
      ASSERT_EQ(std::fseek(spool, -3, SEEK_END), 0);
      EXPECT_EQ(ReadAll(spool), data.substr(c.size - 3));
    }
    EXPECT_EQ(std::fclose(spool), 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// rmdir succeeds only on an empty directory, which proves the file made in TMPDIR had no name left
// behind.
TEST(SpoolStream, MovesIntoTheTemporaryDirectoryAndLeavesNoName) {
  char directory[] = "/tmp/spooltestXXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", directory, 1);
  std::FILE* spool = OpenSpoolStream(8);
  ASSERT_NE(spool, nullptr);
  ASSERT_GE(std::fputs("more than eight bytes", spool), 0);
  ASSERT_EQ(std::fflush(spool), 0);
  std::rewind(spool);
  EXPECT_EQ(ReadAll(spool), "more than eight bytes");
  std::fclose(spool);
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Nothing named was left behind in the directory.
  EXPECT_EQ(rmdir(directory), 0);
}

TEST(SpoolStream, WriteFailsWhenTheTemporaryFileCannotBeMade) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  // The spool still opens, because nothing moves to disk until the limit is passed; the failure
  // must show at the flush or as the error flag.
  setenv("TMPDIR", "/nonexistent-spool-directory", 1);
  std::FILE* spool = OpenSpoolStream(8);
  ASSERT_NE(spool, nullptr);
  std::fputs("more than eight bytes", spool);
  EXPECT_TRUE(std::fflush(spool) != 0 || std::ferror(spool));
  std::fclose(spool);
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
