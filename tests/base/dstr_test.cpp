/*
 * Tests the keyed dynamic strings. Each integer key names its own growable, zero-filled buffer,
 * which is read through DstrText, DstrLength and DstrCapacity and changed by set, append, insert,
 * erase and stream-read calls. An unused key reads as an empty 64-byte string. The fixture resets
 * the shared container state before and after each test, so every test starts with no strings. The
 * cases cover capacity rounding to multiples of 64, positions counted from either end, sources
 * that point into the string being changed, refused growth, and the dump of all strings.
 */
#include "crawlmere/base/dstr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crawlmere/base/containers_state.h"

namespace {

// Any key works here; tests that need a second string use kKey + 1.
constexpr int kKey = 100;

class DstrTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetContainersState(); }
  void TearDown() override { ResetContainersState(); }
};

// Checks that every byte from `from` up to the capacity is NUL, which shows that clear and erase
// zero the whole unused tail and not just one terminator; it is true when `from` is at or past the
// capacity.
bool AllZeroFrom(int k, int from) {
  const char* text = DstrText(k);
  for (int i = from; i < DstrCapacity(k); ++i) {
    if (text[i] != '\0') return false;
  }
  return true;
}

TEST_F(DstrTest, FirstUseCreatesAnEmptyStringOf64ZeroBytes) {
  EXPECT_EQ(DstrLength(kKey), 0);
  EXPECT_EQ(DstrCapacity(kKey), 64);
  EXPECT_TRUE(AllZeroFrom(kKey, 0));
}

// Capacity is the smallest multiple of 64 strictly above the length, so the terminator always
// fits: 63 characters fit in 64 bytes, 64 need 128, and 200 get 256. DstrRemove drops the key
// first, so each case grows a fresh string.
TEST_F(DstrTest, GrowthGoesToTheNextMultipleOf64AboveTheLength) {
  struct Case {
    int appended;
    int capacity;
  };
  const Case cases[] = {{1, 64}, {62, 64}, {63, 64}, {64, 128}, {127, 128}, {128, 192}, {200, 256}};
  for (const Case& c : cases) {
    DstrRemove(kKey);
    DstrAppend(kKey, std::string(c.appended, 'x').c_str());
    EXPECT_EQ(DstrLength(kKey), c.appended) << c.appended;
    EXPECT_EQ(DstrCapacity(kKey), c.capacity) << c.appended;
    EXPECT_EQ(DstrText(kKey)[c.appended], '\0') << c.appended;
  }
}

// 8192 is exactly 128 * 64, so the next multiple above it is 129 * 64 = 8256. DstrReserveMore
// counts from the current length: 3 + 100 = 103, which rounds to 128.
TEST_F(DstrTest, ReservingTheLineBufferGives8256Bytes) {
  DstrReserve(kDstrLine, 8192);
  EXPECT_EQ(DstrCapacity(kDstrLine), 8256);
  EXPECT_EQ(DstrLength(kDstrLine), 0);
  DstrSet(kKey, "abc");
  DstrReserveMore(kKey, 100);  // room for 103
  EXPECT_EQ(DstrCapacity(kKey), 128);
  EXPECT_STREQ(DstrText(kKey), "abc");
}

// The 100-character append leaves a 128-byte buffer; clearing it and then setting a shorter text
// both keep that size.
TEST_F(DstrTest, BuffersNeverShrinkAndClearZeroesTheWholeBuffer) {
  DstrAppend(kKey, std::string(100, 'y').c_str());
  DstrClear(kKey);
  EXPECT_EQ(DstrLength(kKey), 0);
  EXPECT_EQ(DstrCapacity(kKey), 128);
  EXPECT_TRUE(AllZeroFrom(kKey, 0));
  DstrSet(kKey, "ab");
  EXPECT_EQ(DstrCapacity(kKey), 128);
}

TEST_F(DstrTest, EmptyingGivesTheSameTextAsAClearWithoutShrinking) {
  // Whatever was in the string, what is read back after emptying and
  // appending is what a clear and the same appends give.
  const char* kAppended[] = {"", "z", "short", "a longer line than the one before it\n"};
  for (const char* appended : kAppended) {
    DstrSet(kKey, std::string(100, 'y').c_str());
    DstrEmpty(kKey);
    EXPECT_EQ(DstrLength(kKey), 0);
    EXPECT_STREQ(DstrText(kKey), "");
    EXPECT_EQ(DstrCapacity(kKey), 128);
    DstrAppend(kKey, appended);
    EXPECT_STREQ(DstrText(kKey), appended);
    EXPECT_EQ(DstrLength(kKey), static_cast<int>(std::strlen(appended)));
    // Position -1 reads the last character, and an empty string gives 0.
    EXPECT_EQ(DstrCharAt(kKey, -1), appended[0] ? appended[std::strlen(appended) - 1] : 0) << appended;
  }
}

// Negative positions count back from the end, so -1 is the last character; any position outside
// the text on either side, such as -4, 3 or 500 on "abc", gives 0.
TEST_F(DstrTest, CharAtCountsFromEitherEnd) {
  struct Case {
    const char* text;
    int position;
    int expected;
  };
  const Case cases[] = {
      {"abc", -1, 'c'}, {"abc", -3, 'a'}, {"abc", -4, 0}, {"", -1, 0},
      {"abc", 0, 'a'},  {"abc", 2, 'c'},  {"abc", 3, 0},  {"abc", 500, 0},
  };
  for (const Case& c : cases) {
    DstrSet(kKey, c.text);
    EXPECT_EQ(DstrCharAt(kKey, c.position), c.expected) << c.text << " at " << c.position;
  }
}

// DstrSetChar writes into the buffer without updating the stored length, so after a NUL at 3 the
// length stays 6 until DstrRecount rescans it to 3. The call returns the character stored, which
// makes writing NUL return 0 as well; a negative position returns 0 and changes nothing.
TEST_F(DstrTest, SetCharLeavesTheLengthUntilRecounted) {
  DstrSet(kKey, "abcdef");
  EXPECT_EQ(DstrSetChar(kKey, 3, '\0'), 0);
  EXPECT_EQ(DstrLength(kKey), 6);
  EXPECT_EQ(DstrRecount(kKey), 3);
  EXPECT_STREQ(DstrText(kKey), "abc");
  EXPECT_EQ(DstrSetChar(kKey, -1, 'z'), 0);
  EXPECT_STREQ(DstrText(kKey), "abc");
  EXPECT_EQ(DstrSetChar(kKey, 1, 'X'), 'X');
  EXPECT_STREQ(DstrText(kKey), "aXc");
}

// A non-negative position erases count characters starting there, and a position at or past the
// length changes nothing. A negative position erases count characters ending at that place from
// the end: "abcdef" at -1 with count 3 drops "def". Counts running past either end are clamped,
// and the freed tail is zeroed.
TEST_F(DstrTest, EraseFollowsItsPositionRules) {
  struct Case {
    const char* text;
    int position;
    int count;
    const char* expected;
  };
  const Case cases[] = {
      {"dir/", -1, 1, "dir"},   {"abcdef", 2, 100, "ab"}, {"abcdef", 7, 1, "abcdef"},
      {"abcdef", 6, 1, "abcdef"}, {"abcdef", 1, 2, "adef"}, {"abcdef", -1, 3, "abc"},
      {"abc", -1, 10, ""},      {"abcdef", 0, 6, ""},     {"abcdef", 0, 0, "abcdef"},
  };
  for (const Case& c : cases) {
    DstrSet(kKey, c.text);
    DstrErase(kKey, c.position, c.count);
    EXPECT_STREQ(DstrText(kKey), c.expected) << c.text << " " << c.position << " " << c.count;
    EXPECT_EQ(DstrLength(kKey), static_cast<int>(std::strlen(c.expected)));
    EXPECT_TRUE(AllZeroFrom(kKey, DstrLength(kKey)));
  }
}

// A position past the length appends: "ab" at 5 gives "abx".
TEST_F(DstrTest, InsertPutsTextAtAPosition) {
  struct Case {
    const char* text;
    int position;
    const char* inserted;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", 0, "x", "xab"}, {"", 0, "x", "x"},     {"ab", 5, "x", "abx"},
      {"ab", 2, "x", "abx"}, {"ab", 1, "xy", "axyb"}, {"", 7, "x", "x"},
  };
  for (const Case& c : cases) {
    DstrSet(kKey, c.text);
    DstrInsert(kKey, c.position, c.inserted);
    EXPECT_STREQ(DstrText(kKey), c.expected) << c.text << " " << c.position;
    EXPECT_EQ(DstrLength(kKey), static_cast<int>(std::strlen(c.expected)));
  }
}

// After an insert, kDstrInsertScratch still holds the text that followed the position, so an
// insert overwrites whatever that key held.
TEST_F(DstrTest, InsertKeepsTheTailInTheScratchString) {
  DstrSet(kKey, "abcd");
  DstrInsert(kKey, 1, "x");
  EXPECT_STREQ(DstrText(kKey), "axbcd");
  EXPECT_STREQ(DstrText(kDstrInsertScratch), "bcd");
}

// At most count characters are copied, and copying stops at the source's end: count 10 on "abc"
// gives "abc".
TEST_F(DstrTest, SetPrefixKeepsTheFirstCharacters) {
  struct Case {
    const char* text;
    int count;
    const char* expected;
  };
  const Case cases[] = {{"abcdef", 3, "abc"}, {"abcdef", 0, ""}, {"abc", 10, "abc"}, {"abcdef", 6, "abcdef"}};
  for (const Case& c : cases) {
    DstrSetPrefix(kKey, c.text, c.count);
    EXPECT_STREQ(DstrText(kKey), c.expected) << c.text << " " << c.count;
  }
}

// Traced: "n=" + "-42" + "," + nothing for char 0 + "1234567890123" + "xy" + nothing for null +
// "!tail" = 2 + 3 + 1 + 13 + 2 + 5 = 26 characters.
TEST_F(DstrTest, AppendsOfEveryKind) {
  DstrSet(kKey, "n=");
  DstrAppendInt(kKey, -42);
  DstrAppendChar(kKey, ',');
  DstrAppendChar(kKey, 0);  // appends nothing
  DstrAppendLong(kKey, 1234567890123L);
  DstrAppendN(kKey, "xyz", 2);
  DstrAppend(kKey, nullptr);
  DstrSet(kKey + 1, "!tail");
  DstrAppendDstr(kKey, kKey + 1);
  EXPECT_STREQ(DstrText(kKey), "n=-42,1234567890123xy!tail");
  EXPECT_EQ(DstrLength(kKey), 26);
}

// The count is only an upper bound; copying stops at the source's NUL.
TEST_F(DstrTest, AppendNNeverReadsPastTheEndOfTheText) {
  DstrSet(kKey, "a");
  DstrAppendN(kKey, "bc", 10);
  EXPECT_STREQ(DstrText(kKey), "abc");
  EXPECT_EQ(DstrLength(kKey), 3);
}

// Every source here lies inside the buffer being rewritten. The first append reads "bcde" from
// offset 60 while 64 characters force growth from 64 to 128 bytes. The insert of "cd" at 1 into
// "abcd" must give "a" + "cd" + "bcd".
TEST_F(DstrTest, SourcesInsideTheSameStringSurviveGrowthAndClear) {
  DstrSet(kKey, std::string(60, 'a').c_str());
  DstrAppend(kKey, "bcde");
  DstrAppend(kKey, DstrText(kKey) + 60);  // grows the buffer while reading it
  EXPECT_EQ(std::string(DstrText(kKey)), std::string(60, 'a') + "bcdebcde");
  DstrSet(kKey, "prefix:rest");
  DstrSet(kKey, DstrText(kKey) + 7);
  EXPECT_STREQ(DstrText(kKey), "rest");
  DstrSet(kKey, "abcd");
  DstrInsert(kKey, 1, DstrText(kKey) + 2);
  EXPECT_STREQ(DstrText(kKey), "acdbcd");
}

TEST_F(DstrTest, UpperAndLowerFoldAsciiLetters) {
  DstrSet(kKey, "MiXeD-1.Html");
  EXPECT_STREQ(DstrUpper(kKey), "MIXED-1.HTML");
  EXPECT_STREQ(DstrLower(kKey), "mixed-1.html");
}

// The caller gets the buffer and must release it with std::free; the key is forgotten, so the next
// read sees a fresh empty 64-byte string.
TEST_F(DstrTest, DetachHandsOverTheBufferAndForgetsTheKey) {
  DstrSet(kKey, "owned");
  char* text = DstrDetach(kKey);
  EXPECT_STREQ(text, "owned");
  std::free(text);
  EXPECT_EQ(DstrLength(kKey), 0);
  EXPECT_EQ(DstrCapacity(kKey), 64);
  DstrSet(kKey, "again");
  DstrRemove(kKey);
  EXPECT_EQ(DstrLength(kKey), 0);
}

// The strings are read back in reverse order of creation, which checks that each key keeps its own
// text.
TEST_F(DstrTest, StringsAreIndependentPerKey) {
  for (int k = 1; k <= 50; ++k) DstrAppendInt(k, k * 10);
  for (int k = 50; k >= 1; --k) EXPECT_EQ(std::string(DstrText(k)), std::to_string(k * 10)) << k;
}

// Neither request can be met. Each prints one error line to stderr and leaves both the text and
// the 64-byte capacity as they were.
TEST_F(DstrTest, RefusedGrowthLeavesTheStringAsItWas) {
  DstrSet(kKey, "keep");
  testing::internal::CaptureStderr();
  DstrReserve(kKey, INT_MAX - 10);
  DstrReserveMore(kKey, INT_MAX);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages,
            "ERROR: unable to reallocate dynamic string.\n"
            "ERROR: unable to reallocate dynamic string.\n");
  EXPECT_STREQ(DstrText(kKey), "keep");
  EXPECT_EQ(DstrCapacity(kKey), 64);
}

// Reading stops before the first delimiter character and leaves it in the stream, which is why
// fgetc then sees '\r'. Each read replaces the string's text. The max variant stops after 3
// characters with no 'x' found, and a null delimiter reads to the end of the stream.
TEST_F(DstrTest, ReadUntilStopsBeforeADelimiter) {
  char input[] = "GET /x\r\nrest";
  std::FILE* stream = fmemopen(input, std::strlen(input), "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(DstrReadUntil(kKey, stream, "\r\n"), "GET /x");
  EXPECT_EQ(std::fgetc(stream), '\r');
  EXPECT_STREQ(DstrReadUntilMax(kKey, stream, "x", 3), "\nre");
  EXPECT_STREQ(DstrReadUntilMax(kKey, stream, nullptr, 100), "st");
  std::fclose(stream);
}

// Keys are dumped in ascending order, so key 3 (100 reserved, rounded to 128) comes before key 7,
// even though 7 was made first.
TEST_F(DstrTest, DumpListsEveryStringInKeyOrder) {
  DstrSet(7, "abc");
  DstrReserve(3, 100);
  testing::internal::CaptureStdout();
  DstrDump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "=====\n"
            "* D->Key = 3\n*   D->Len = 0\n*   D->MaxLen = 128\n"
            "* D->Key = 7\n*   D->Len = 3\n*   D->MaxLen = 64\n");
}

}  // namespace
