// The chunked body reader: data and trailers of whole bodies however the
// bytes are cut, bodies that are not ended yet, and refused bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/net/chunked_reader.h"

namespace {

// Collects what ReadPieces saw: the data joined across every Read call, the trailer text read
// after the last call, the result of that last call, and the total bytes the reader consumed.
struct Outcome {
  std::string data;
  std::string trailers;
  ChunkedResult result = kChunkedMore;
  std::size_t taken = 0;  // bytes taken in all
};

// Reads input given in pieces cut at the listed positions.
Outcome ReadPieces(const std::string& input, std::vector<std::size_t> cuts) {
  // Each piece is offered until the reader has taken all of it or stops asking for more. Bytes of
  // one piece are never joined with the next, so a reader that is still asking for more must take
  // every byte offered and keep any partial size or trailer line itself.
  Outcome o;
  ChunkedReader reader;
  // The input's end is appended as the last cut, so an empty list feeds the whole input as one
  // piece. A cut at 0 or at the input's size gives an empty piece, which the inner loop skips.
  // Cuts must ascend.
  cuts.push_back(input.size());
  std::size_t from = 0;
  for (std::size_t end : cuts) {
    std::size_t at = from;
    while (at < end) {
      std::size_t used = 0;
      std::string_view data;
      // The returned view is appended at once, before the next Read call.
      o.result = reader.Read(input.data() + at, end - at, &used, &data);
      EXPECT_LE(used, end - at);
      o.data += data;
      at += used;
      o.taken += used;
      // On a final result, any bytes after `at` stay untaken and are left out of `taken`;
      // BytesAfterTheEndAreNotTaken relies on this.
      if (o.result != kChunkedMore) break;
      // A reader that asked for more but took nothing would never let `at` reach `end`, so this
      // check requires progress on each call.
      EXPECT_GT(used, 0u);
    }
    // A final result inside one piece also ends the outer loop, so later pieces are never offered.
    if (o.result != kChunkedMore) break;
    from = end;
  }
  o.trailers = reader.trailers();
  // ended() must be true exactly when the last result was kChunkedEnd, and false after a refusal
  // or a truncated body.
  EXPECT_EQ(reader.ended(), o.result == kChunkedEnd);
  return o;
}

// One well-formed body: its label, the wire bytes, the data expected after decoding, and the raw
// trailer text, which keeps each trailer's own line end but not the final blank line.
struct WholeCase {
  const char* what;
  std::string input;
  std::string data;
  std::string trailers;
};

// Sizes are hexadecimal, so "A", "a" and "0005" are read as sizes and the large case's "1000" is
// 4096 bytes. The "data holding line ends" case shows that data is counted by its size: the 7
// bytes "\r\n0\r\n\r\n" are returned as data, not read as framing.
const WholeCase kWhole[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", ""},
    {"several chunks", "3\r\nabc\r\n4\r\ndefg\r\n1\r\nh\r\n0\r\n\r\n", "abcdefgh", ""},
    {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
    {"lower-case size", "a\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", "hello", ""},
    {"extensions", "5;name=value;x\r\nhello\r\n0;last\r\n\r\n", "hello", ""},
    {"blanks before extensions", "5 \t;x\r\nhello\r\n0 \r\n\r\n", "hello", ""},
    {"bare line feeds", "5\nhello\n0\n\n", "hello", ""},
    {"data holding line ends", "7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n", "\r\n0\r\n\r\n", ""},
    {"empty body", "0\r\n\r\n", "", ""},
    {"trailers", "5\r\nhello\r\n0\r\nExpires: never\r\nX-Sum: 12\r\n\r\n", "hello",
     "Expires: never\r\nX-Sum: 12\r\n"},
    {"trailer with bare line feed", "0\nX: y\n\n", "", "X: y\n"},
    {"large chunk", "1000\r\n" + std::string(4096, 'z') + "\r\n0\r\n\r\n", std::string(4096, 'z'), ""},
};

TEST(ChunkedReader, WholeBodiesGiveTheirDataAndTrailersAtEveryCut) {
  for (const WholeCase& c : kWhole) {
    Outcome whole = ReadPieces(c.input, {});
    EXPECT_EQ(whole.result, kChunkedEnd) << c.what;
    EXPECT_EQ(whole.data, c.data) << c.what;
    EXPECT_EQ(whole.trailers, c.trailers) << c.what;
    EXPECT_EQ(whole.taken, c.input.size()) << c.what;
    // `cut` runs through both ends, so the empty first piece and the empty last piece are covered
    // as well.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      Outcome two = ReadPieces(c.input, {cut});
      EXPECT_EQ(two.result, kChunkedEnd) << c.what << " cut at " << cut;
      EXPECT_EQ(two.data, c.data) << c.what << " cut at " << cut;
      EXPECT_EQ(two.trailers, c.trailers) << c.what << " cut at " << cut;
    }
    std::vector<std::size_t> every;
    // Cutting at every position from 1 to size-1 turns the input into one-byte pieces.
    for (std::size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    Outcome bytes = ReadPieces(c.input, every);
    EXPECT_EQ(bytes.data, c.data) << c.what << " byte by byte";
    EXPECT_EQ(bytes.result, kChunkedEnd) << c.what << " byte by byte";
  }
}

TEST(ChunkedReader, BytesAfterTheEndAreNotTaken) {
  const std::string body = "5\r\nhello\r\n0\r\nX: 1\r\n\r\n";
  // The reader must stop right after the blank line that ends the trailers and leave the following
  // response line untaken.
  Outcome o = ReadPieces(body + "HTTP/1.1 200 OK\r\n", {});
  EXPECT_EQ(o.result, kChunkedEnd);
  EXPECT_EQ(o.taken, body.size());
  EXPECT_EQ(o.data, "hello");
}

TEST(ChunkedReader, TruncatedBodiesAskForMore) {
  const std::string body = "5\r\nhello\r\n3\r\nabc\r\n0\r\nX: 1\r\n\r\n";
  // Every proper prefix is a body not yet ended, with the data so far.
  for (std::size_t keep = 0; keep < body.size(); ++keep) {
    Outcome o = ReadPieces(body.substr(0, keep), {});
    EXPECT_EQ(o.result, kChunkedMore) << keep;
    // The data must be a prefix of the full data, of any length including zero. For example,
    // keeping 5 bytes offers "5\r\nhe", and either "" or "he" passes.
    EXPECT_EQ(o.data, std::string("helloabc").substr(0, o.data.size())) << keep;
  }
}

// One refused body: its label, its input, and the refusal Read must return for it.
struct BadCase {
  const char* what;
  std::string input;
  ChunkedResult result;
};

// "Data longer than its size" fails when a line end is expected after 5 bytes and 'X' is found.
// The two long-line cases go past kChunkedLongestLine before any line end, so the limit is tripped
// while the line is still open.
const BadCase kBad[] = {
    {"no size", "\r\nhello\r\n0\r\n\r\n", kChunkedBadSize},
    {"not hexadecimal", "g\r\nhello\r\n0\r\n\r\n", kChunkedBadSize},
    {"negative", "-5\r\nhello\r\n", kChunkedBadSize},
    {"sign", "+5\r\nhello\r\n", kChunkedBadSize},
    {"leading blank", " 5\r\nhello\r\n", kChunkedBadSize},
    {"letters after the size", "5x\r\nhello\r\n", kChunkedBadSize},
    {"blank inside the size", "1 0\r\n", kChunkedBadSize},
    {"too large", "10000000000000\r\n", kChunkedBadSize},
    {"overflowing", "ffffffffffffffffffff\r\n", kChunkedBadSize},
    {"data longer than its size", "5\r\nhelloX\r\n0\r\n\r\n", kChunkedBadFraming},
    {"carriage return twice", "5\r\nhello\r\r\n0\r\n\r\n", kChunkedBadFraming},
    {"size line too long", "5;" + std::string(kChunkedLongestLine, 'e') + "\r\nhello\r\n", kChunkedLongLine},
    {"trailer line too long", "0\r\nX: " + std::string(kChunkedLongestLine, 'v') + "\r\n\r\n", kChunkedLongLine},
};

TEST(ChunkedReader, BadBodiesAreRefusedAtEveryCutAndStayRefused) {
  for (const BadCase& c : kBad) {
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      Outcome o = ReadPieces(c.input, {cut});
      EXPECT_EQ(o.result, c.result) << c.what << " cut at " << cut;
    }
    ChunkedReader reader;
    std::size_t used = 0;
    std::string_view data;
    std::size_t at = 0;
    ChunkedResult r = kChunkedMore;
    // Feeds the rest of the input, in the pieces the reader chooses, until it returns anything
    // other than kChunkedMore.
    while (at < c.input.size() && r == kChunkedMore) {
      r = reader.Read(c.input.data() + at, c.input.size() - at, &used, &data);
      at += used;
    }
    ASSERT_EQ(r, c.result) << c.what;
    // Once refused, the reader stays refused: even a valid last chunk gets the same result and has
    // none of its bytes taken.
    EXPECT_EQ(reader.Read("0\r\n\r\n", 5, &used, &data), c.result) << c.what;
    EXPECT_EQ(used, 0u) << c.what;
  }
}

TEST(ChunkedReader, TrailersAreBoundedInAll) {
  std::string body = "0\r\n";
  // Each filler line is 1012 bytes (10 for the name and blank, 1000 fillers, 2 for the line end).
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  while (body.size() < kChunkedLongestTrailers + 2 * line.size()) body += line;
  body += "\r\n";
  Outcome o = ReadPieces(body, {});
  EXPECT_EQ(o.result, kChunkedLongTrailers);
  // Even when refused, the trailer text kept by the reader must not exceed the limit.
  EXPECT_LE(o.trailers.size(), kChunkedLongestTrailers);
}

}  // namespace
