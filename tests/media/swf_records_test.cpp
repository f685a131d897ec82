/*
 * Unit tests for the SWF record codecs: the bit count for signed fields, and reading and writing
 * MATRIX, CXFORMWITHALPHA and RECT records. Expected encodings are spelled as bit strings through
 * BitsToBytes, so each flag and field width can be read off the case. Writers leave out parts that
 * equal identity or neutral values and size fields to the fewest bits. Readers fill absent parts
 * with those same values.
 */
#include "crawlmere/media/swf_records.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/media/swf_builder.h"

namespace {

using swfbuild::BitsToBytes;
using swfbuild::Field;

std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SignedBitsNeeded, CountsLargestMagnitudePlusSign) {
  struct Case {
    std::initializer_list<std::int32_t> values;
    int max_bits;
    int expected;
  };
  // The result is the magnitude bits of the largest value plus a sign bit: 1 and -1 give 2, 100
  // gives 8, 11000 gives 15 and 0x10000 gives 18. All zeros still give 1. -(1 << 30) fits exactly
  // in 31 bits and -(1 << 14) in 15, so neither goes over its cap.
  const Case cases[] = {
      {{0, 0}, 31, 1},
      {{1}, 31, 2},
      {{-1}, 31, 2},
      {{0, 11000, 0, 8000}, 31, 15},
      {{100, -50}, 31, 8},
      {{0x10000, 0x10000}, 31, 18},
      {{-(1 << 30)}, 31, 31},
      {{-(1 << 14)}, 15, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(SignedBitsNeeded(c.values, c.max_bits), c.expected);
}

TEST(WriteSwfMatrix, WritesOnlyWhatDiffersFromIdentity) {
  struct Case {
    SwfMatrix matrix;
    std::string bits;
  };
  SwfMatrix identity;
  SwfMatrix moved;
  moved.translate_x = 100;
  moved.translate_y = -50;
  SwfMatrix halved;
  halved.scale_x = 0x8000;
  halved.scale_y = 0x8000;
  SwfMatrix turned;
  turned.rotate_skew0 = 3;
  // The layout is the scale flag, the rotate flag, then a 5-bit width and the translation.
  // Translation (100, -50) needs 8 bits. Scale 0x8000 needs 17, with one width shared by both
  // values. rotate_skew0 of 3 takes 3 bits, and skew1 is written as 000 at that width.
  const Case cases[] = {
      {identity, "0 0 00000"},
      {moved, "0 0 01000 01100100 11001110"},
      {halved, "1 10001" + Field(17, 0x8000) + Field(17, 0x8000) + "0 00000"},
      {turned, "0 1 00011 011 000 00000"},
  };
  for (const Case& c : cases) {
    ByteWriter out;
    WriteSwfMatrix(out, c.matrix);
    EXPECT_EQ(out.Bytes(), BitsToBytes(c.bits)) << c.bits;
  }
}

TEST(WriteSwfCxformWithAlpha, WritesPresentTermsWithMinimalBits) {
  struct Case {
    SwfCxform cxform;
    std::string bits;
  };
  SwfCxform plain;
  SwfCxform added;
  added.add[0] = 10;
  added.add[3] = -3;
  SwfCxform dimmed;
  dimmed.mult[0] = 128;
  // The layout is the add flag, the mult flag, then a 4-bit width. Additions (10, 0, 0, -3) fit in
  // 5 bits. A single changed mult of 128 forces all four mult terms out, the rest as 256, in 10
  // bits, because 256 needs 9 plus a sign bit.
  const Case cases[] = {
      {plain, "0 0 0000"},
      {added, "1 0 0101 01010 00000 00000 11101"},
      {dimmed, "0 1 1010" + Field(10, 128) + Field(10, 256) + Field(10, 256) + Field(10, 256)},
  };
  for (const Case& c : cases) {
    ByteWriter out;
    WriteSwfCxformWithAlpha(out, c.cxform);
    EXPECT_EQ(out.Bytes(), BitsToBytes(c.bits)) << c.bits;
  }
}

TEST(ReadSwfMatrix, AbsentPartsReadAsIdentity) {
  // No scale. Rotation uses 4-bit fields, 0101 for 5 and 1110 for -2. Translation uses 3-bit
  // fields, 010 for 2 and 110 for -2. Scale reads as 0x10000.
  std::string bytes = BitsToBytes("0 1 00100 0101 1110 00011 010 110");
  ByteReader in(Span(bytes));
  SwfMatrix m;
  ASSERT_EQ(ReadSwfMatrix(in, &m), 0);
  EXPECT_EQ(m.scale_x, 0x10000);
  EXPECT_EQ(m.scale_y, 0x10000);
  EXPECT_EQ(m.rotate_skew0, 5);
  EXPECT_EQ(m.rotate_skew1, -2);
  EXPECT_EQ(m.translate_x, 2);
  EXPECT_EQ(m.translate_y, -2);
}

TEST(ReadSwfCxformWithAlpha, AbsentTermsReadAsNeutral) {
  // Add terms only, 3 bits each: 001, 111, 000 and 010 read as 1, -1, 0 and 2. The mult terms stay
  // at 256.
  std::string bytes = BitsToBytes("1 0 0011 001 111 000 010");
  ByteReader in(Span(bytes));
  SwfCxform c;
  ASSERT_EQ(ReadSwfCxformWithAlpha(in, &c), 0);
  EXPECT_EQ(c.mult[0], 256);
  EXPECT_EQ(c.mult[3], 256);
  EXPECT_EQ(c.add[0], 1);
  EXPECT_EQ(c.add[1], -1);
  EXPECT_EQ(c.add[2], 0);
  EXPECT_EQ(c.add[3], 2);
}

TEST(ReadSwfRect, FailsWhenFieldsRunPastTheEnd) {
  // The inputs are: nothing at all; a width of 31 with no fields after it; and a width of 15 with
  // only two of the four fields.
  const std::string inputs[] = {"", BitsToBytes("11111"), BitsToBytes("01111" + Field(15, 1) + Field(15, 2))};
  for (const std::string& input : inputs) {
    ByteReader in(Span(input));
    SwfRect r;
    EXPECT_EQ(ReadSwfRect(in, &r), -1);
  }
}

TEST(WriteSwfRect, RoundTripsThroughTheReader) {
  // 11000 needs 15 bits, so the writer's output must match a fixture built with 15, and reading it
  // back gives the same values.
  SwfRect rect{-5, 11000, 0, 8000};
  ByteWriter out;
  WriteSwfRect(out, rect);
  EXPECT_EQ(out.Bytes(), swfbuild::Rect(15, -5, 11000, 0, 8000));
  ByteReader in(Span(out.Bytes()));
  SwfRect back;
  ASSERT_EQ(ReadSwfRect(in, &back), 0);
  EXPECT_EQ(back.x_min, -5);
  EXPECT_EQ(back.x_max, 11000);
  EXPECT_EQ(back.y_max, 8000);
}

}  // namespace
