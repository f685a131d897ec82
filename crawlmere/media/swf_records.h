#pragma once
// The bit-packed structures of a Shockwave Flash file (RECT, MATRIX,
// CXFORMWITHALPHA): read field by field and written back with the smallest
// bit counts that hold their values.
#include <cstdint>
#include <initializer_list>

#include "crawlmere/media/byte_reader.h"

struct SwfRect {
  std::int32_t x_min = 0;
  std::int32_t x_max = 0;
  std::int32_t y_min = 0;
  std::int32_t y_max = 0;
};

// Absent scale reads as 1.0 (0x10000 in 16.16 fixed point), absent rotation
// as 0.
struct SwfMatrix {
  std::int32_t scale_x = 0x10000;
  std::int32_t scale_y = 0x10000;
  std::int32_t rotate_skew0 = 0;
  std::int32_t rotate_skew1 = 0;
  std::int32_t translate_x = 0;
  std::int32_t translate_y = 0;
};

// Red, green, blue, alpha. Absent multiplication terms read as 256, absent
// addition terms as 0.
struct SwfCxform {
  std::int32_t mult[4] = {256, 256, 256, 256};
  std::int32_t add[4] = {0, 0, 0, 0};
};

// Bits that a signed field needs for every value of the group: the
// significant bits of the largest absolute value plus one, at least 1, and
// never more than max_bits (every value read from a field of max_bits bits
// fits back into one).
int SignedBitsNeeded(std::initializer_list<std::int32_t> values, int max_bits);

// Each Read starts on a fresh byte and returns 0, or -1 when the input ends
// inside the structure (the fields read so far are filled in).
[[nodiscard]] int ReadSwfRect(ByteReader& in, SwfRect* rect);
[[nodiscard]] int ReadSwfMatrix(ByteReader& in, SwfMatrix* matrix);
[[nodiscard]] int ReadSwfCxformWithAlpha(ByteReader& in, SwfCxform* cxform);

// Each Write ends with a partly filled last byte padded with zero bits.
void WriteSwfRect(ByteWriter& out, const SwfRect& rect);
// Writes the scale only when it is not 1.0, the rotation only when a value is
// not 0, and 0 translation bits when both translations are 0.
void WriteSwfMatrix(ByteWriter& out, const SwfMatrix& matrix);
// Writes the multiplication terms only when one is not 256 and the addition
// terms only when one is not 0.
void WriteSwfCxformWithAlpha(ByteWriter& out, const SwfCxform& cxform);
