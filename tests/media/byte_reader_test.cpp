/*
 * Exercises ByteReader over in-memory spans and stdio streams, and ByteWriter writing to memory,
 * to a stream or to nowhere. The reader tests pin down several rules: little-endian order; bit
 * fields taken most significant bit first, with sign extension; a byte read that discards a partly
 * used byte; and read limits that are saved and restored by value. The writer tests check bit
 * packing with explicit flushes. They also check patching of fields already written, including in
 * a stream that has grown since.
 */
#include "crawlmere/media/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Views the string's bytes without copying, so the string must outlive any reader built on the
// span.
std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ByteReader, ReadsLittleEndianAndStopsAtTheEnd) {
  // Seven bytes hold a 16-bit value, a 32-bit value and one byte left over. The second 16-bit read
  // therefore fails with -1 rather than returning a partial value. Afterwards even a one-byte read
  // fails, so nothing is left to read after the failed read.
  std::string bytes("\x34\x12\x78\x56\x34\x12\xAB", 7);
  ByteReader in(Span(bytes));
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint8_t u8 = 0;
  ASSERT_EQ(in.GetU16Le(&u16), 0);
  EXPECT_EQ(u16, 0x1234);
  ASSERT_EQ(in.GetU32Le(&u32), 0);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(in.GetU16Le(&u16), -1);
  EXPECT_TRUE(in.Exhausted());
  EXPECT_EQ(in.GetU8(&u8), -1);
}

TEST(ByteReader, BitFieldsAreMostSignificantFirstAndSignExtended) {
  // Nine bits are used in all: 5 unsigned, -3 signed (101 is 5, minus 8), zero bits reading as 0,
  // then 1. Only seven bits remain, so the 32-bit and 33-bit requests both fail.
  std::string bytes("\xB4\x80", 2);  // 1011 0100 1000 0000
  ByteReader in(Span(bytes));
  std::uint32_t v = 0;
  std::int32_t s = 0;
  ASSERT_EQ(in.GetBits(3, &v), 0);
  EXPECT_EQ(v, 5u);
  ASSERT_EQ(in.GetSignedBits(3, &s), 0);  // 101
  EXPECT_EQ(s, -3);
  ASSERT_EQ(in.GetSignedBits(0, &s), 0);
  EXPECT_EQ(s, 0);
  ASSERT_EQ(in.GetSignedBits(3, &s), 0);  // 001
  EXPECT_EQ(s, 1);
  EXPECT_EQ(in.GetBits(32, &v), -1);
  EXPECT_EQ(in.GetBits(33, &v), -1);
}

TEST(ByteReader, ByteReadDropsPartlyUsedByte) {
  // One bit is taken from 0xFF. The byte read then starts at the next whole byte and yields 0x07,
  // not bits that straddle the boundary.
  std::string bytes("\xFF\x07", 2);
  ByteReader in(Span(bytes));
  std::uint32_t v = 0;
  std::uint8_t b = 0;
  ASSERT_EQ(in.GetBits(1, &v), 0);
  ASSERT_EQ(in.GetU8(&b), 0);
  EXPECT_EQ(b, 0x07);
}

TEST(ByteReader, LimitBoundsReadsUntilRestored) {
  std::string bytes("abcdef");
  ByteReader in(Span(bytes));
  // LimitTo returns the previous limit, which RestoreLimit needs back. Under a two-byte limit,
  // GetBytes returns the short count 2. AtLimit is true but Exhausted is false, since data remains
  // past the limit, and Skip fails.
  std::uint64_t saved = in.LimitTo(2);
  std::uint8_t buf[6];
  EXPECT_EQ(in.GetBytes(buf, 6), 2u);
  EXPECT_TRUE(in.AtLimit());
  EXPECT_FALSE(in.Exhausted());
  EXPECT_EQ(in.Skip(1), -1);
  // Once the limit is restored, four of the six bytes remain. Skip(4) ends at position 6, and one
  // more byte cannot be skipped.
  in.RestoreLimit(saved);
  EXPECT_EQ(in.Skip(4), 0);
  EXPECT_EQ(in.Skip(1), -1);
  EXPECT_EQ(in.Position(), 6u);
}

TEST(ByteReader, ReadsStreamFromItsPosition) {
  char text[] = "xxHELLO";
  // The stream is seeked to offset 2 before the reader is built. The reader therefore starts at
  // the stream's current position, and an eight-byte request returns the five bytes left.
  std::FILE* f = fmemopen(text, 7, "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 2, SEEK_SET);
  ByteReader in(f);
  std::uint8_t buf[8];
  EXPECT_EQ(in.GetBytes(buf, 8), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "HELLO");
  EXPECT_TRUE(in.Exhausted());
  std::fclose(f);
}

TEST(ByteWriter, PacksBitsAndPatchesFields) {
  ByteWriter out;
  // Bits 101 fill the top of a byte, flushed as 0xA0. A zero 16-bit placeholder follows. Nine ones
  // become 0xFF plus the top bit of 0x80. Patching offset 1 then writes 0xBEEF over the
  // placeholder, low byte first, giving 0xEF 0xBE.
  out.PutBits(3, 5);
  out.FlushBits();
  out.PutU16Le(0);
  out.PutBits(9, 0x1FF);
  out.FlushBits();
  out.PatchU16Le(1, 0xBEEF);
  EXPECT_EQ(out.Bytes(), std::string("\xA0\xEF\xBE\xFF\x80", 5));
  EXPECT_EQ(out.Written(), 5u);
  out.PatchU32Le(3, 1);  // would run past the end: ignored
  EXPECT_EQ(out.Bytes(), std::string("\xA0\xEF\xBE\xFF\x80", 5));
}

TEST(ByteWriter, PatchesStreamBehindLaterBytes) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ByteWriter out(f);
  out.PutU32Le(0);
  out.PutBytes("tail", 4);
  // This patch at offset 0 comes after "tail" was written. The next PutU8 still lands after
  // "tail", and nine bytes are read back, so the writer returns to the end after patching.
  out.PatchU32Le(0, 0x04030201);
  out.PutU8('!');
  std::rewind(f);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 9u);
  EXPECT_EQ(std::string(buf, 9), std::string("\x01\x02\x03\x04tail!", 9));
  std::fclose(f);
}

TEST(ByteWriter, NowhereCountsOnly) {
  // A writer on a null stream only counts: the patch changes nothing and Bytes stays empty while
  // Written reports 4.
  ByteWriter out(static_cast<std::FILE*>(nullptr));
  out.PutU32Le(7);
  out.PatchU16Le(0, 1);
  EXPECT_EQ(out.Written(), 4u);
  EXPECT_EQ(out.Bytes(), "");
}

}  // namespace
