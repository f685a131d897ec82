/*
 * Checks the base64 encoder two ways: the raw function, which writes into a caller's buffer and
 * returns the character count before padding, and the string wrapper, which must give the same
 * padded text. The index-to-character table is checked at each range edge.
 */
#include "shared/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string source;
  std::string encoded;
  // Characters written before any '=' padding, (8*n+5)/6 for n source bytes: 19 bytes give 26.
  int before_padding;
};

TEST(Base64Encode, MatchesTheStandardAlphabetAndPadding) {
  const std::vector<Case> cases = {
      {"", "", 0},
      {":", "Og==", 2},
      {"ab", "YWI=", 3},
      {"abc", "YWJj", 4},
      {"user:pass", "dXNlcjpwYXNz", 12},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==", 26},
      {"\xff\xfe\xfd", "//79", 4},
      {"\x80", "gA==", 2},
  };
  for (const auto& c : cases) {
    // The buffer is filled with 'x', so the string comparison passes only if the encoder ends its
    // output with a NUL.
    std::vector<char> out(c.source.size() / 3 * 4 + 8, 'x');
    EXPECT_EQ(base64_encode(c.source.c_str(), out.data()), c.before_padding) << c.source;
    EXPECT_EQ(std::string(out.data()), c.encoded) << c.source;
    EXPECT_EQ(Base64Encode(c.source), c.encoded) << c.source;
  }
}

TEST(Base64Entable, ComputesEachRange) {
  EXPECT_EQ(base64_entable(0), 'A');
  EXPECT_EQ(base64_entable(25), 'Z');
  EXPECT_EQ(base64_entable(26), 'a');
  EXPECT_EQ(base64_entable(51), 'z');
  EXPECT_EQ(base64_entable(52), '0');
  EXPECT_EQ(base64_entable(61), '9');
  EXPECT_EQ(base64_entable(62), '+');
  EXPECT_EQ(base64_entable(63), '/');
  // A negative index is expected to give '/' as well.
  EXPECT_EQ(base64_entable(-5), '/');
}

TEST(Base64Encode, HandlesLongInputWithoutTruncation) {
  const std::string source(10000, 'a');
  const std::string encoded = Base64Encode(source);
  EXPECT_EQ(encoded.size(), (source.size() + 2) / 3 * 4);
  std::vector<char> out(encoded.size() + 1);
  // For 10000 bytes this is 13334 characters before padding, against 13336 padded, so two '='
  // follow.
  EXPECT_EQ(base64_encode(source.c_str(), out.data()), static_cast<int>((8 * source.size() + 5) / 6));
  EXPECT_EQ(std::string(out.data()), encoded);
}

}  // namespace
