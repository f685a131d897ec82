/*
 * Reads and writes the bit-packed SWF records through the bit-level calls of ByteReader and
 * ByteWriter. Each reader first drops leftover bits, then reads a width field and values of that
 * width. Each writer recomputes the width with SignedBitsNeeded, writes width and values, and pads
 * to a byte with FlushBits. The writers leave out optional parts that hold the defaults the
 * structs start with, so a value read and written back keeps its meaning.
 */
#include "crawlmere/media/swf_records.h"

#include <algorithm>

namespace {

// Caps match the widest value a 5-bit or 4-bit width field can state.
constexpr int kMaxFiveBitCount = 31;
constexpr int kMaxFourBitCount = 15;

int ReadSignedPair(ByteReader& in, int bits, std::int32_t* first, std::int32_t* second) {
  if (in.GetSignedBits(bits, first) != 0) return -1;
  return in.GetSignedBits(bits, second);
}

// PutBits keeps the low bits of the two's-complement form, so -3 in 4 bits is written as 1101.
void PutSigned(ByteWriter& out, int bits, std::int32_t value) {
  out.PutBits(bits, static_cast<std::uint32_t>(value));
}

}  // namespace

int SignedBitsNeeded(std::initializer_list<std::int32_t> values, int max_bits) {
  std::uint32_t largest = 0;
  for (std::int32_t v : values) {
    // The magnitude is taken in unsigned arithmetic so that INT32_MIN gives 0x80000000 instead of
    // overflowing.
    std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    largest = std::max(largest, magnitude);
  }
  int significant = 0;
  while (significant < 32 && (largest >> significant) != 0) ++significant;
  return std::min(significant + 1, max_bits);
}

int ReadSwfRect(ByteReader& in, SwfRect* rect) {
  // A structure always begins on a byte boundary, even right after another bit-packed structure.
  in.AlignToByte();
  std::uint32_t bits = 0;
  if (in.GetBits(5, &bits) != 0) return -1;
  // The width can be 0, and then every coordinate is read with zero bits.
  int n = static_cast<int>(bits);
  if (ReadSignedPair(in, n, &rect->x_min, &rect->x_max) != 0) return -1;
  return ReadSignedPair(in, n, &rect->y_min, &rect->y_max);
}

// Scale and rotation each have a presence flag and keep their struct defaults when absent; the
// translation pair is always present.
int ReadSwfMatrix(ByteReader& in, SwfMatrix* matrix) {
  in.AlignToByte();
  std::uint32_t flag = 0;
  std::uint32_t bits = 0;
  if (in.GetBits(1, &flag) != 0) return -1;
  if (flag != 0) {
    if (in.GetBits(5, &bits) != 0) return -1;
    if (ReadSignedPair(in, static_cast<int>(bits), &matrix->scale_x, &matrix->scale_y) != 0) return -1;
  }
  if (in.GetBits(1, &flag) != 0) return -1;
  if (flag != 0) {
    if (in.GetBits(5, &bits) != 0) return -1;
    if (ReadSignedPair(in, static_cast<int>(bits), &matrix->rotate_skew0, &matrix->rotate_skew1) != 0) return -1;
  }
  if (in.GetBits(5, &bits) != 0) return -1;
  return ReadSignedPair(in, static_cast<int>(bits), &matrix->translate_x, &matrix->translate_y);
}

int ReadSwfCxformWithAlpha(ByteReader& in, SwfCxform* cxform) {
  in.AlignToByte();
  std::uint32_t has_add = 0;
  std::uint32_t has_mult = 0;
  std::uint32_t bits = 0;
  // The order in the file is the addition flag, the multiplication flag, then the 4-bit width, but
  // multiplication values come before addition values.
  if (in.GetBits(1, &has_add) != 0 || in.GetBits(1, &has_mult) != 0 || in.GetBits(4, &bits) != 0) return -1;
  int n = static_cast<int>(bits);
  if (has_mult != 0) {
    for (std::int32_t& term : cxform->mult) {
      if (in.GetSignedBits(n, &term) != 0) return -1;
    }
  }
  if (has_add != 0) {
    for (std::int32_t& term : cxform->add) {
      if (in.GetSignedBits(n, &term) != 0) return -1;
    }
  }
  return 0;
}

void WriteSwfRect(ByteWriter& out, const SwfRect& rect) {
  int n = SignedBitsNeeded({rect.x_min, rect.x_max, rect.y_min, rect.y_max}, kMaxFiveBitCount);
  // One width is shared by all four coordinates.
  out.PutBits(5, static_cast<std::uint32_t>(n));
  PutSigned(out, n, rect.x_min);
  PutSigned(out, n, rect.x_max);
  PutSigned(out, n, rect.y_min);
  PutSigned(out, n, rect.y_max);
  out.FlushBits();
}

namespace {

// A five-bit width, then both values in that width.
void PutSignedPair(ByteWriter& out, std::int32_t first, std::int32_t second) {
  int n = SignedBitsNeeded({first, second}, kMaxFiveBitCount);
  out.PutBits(5, static_cast<std::uint32_t>(n));
  PutSigned(out, n, first);
  PutSigned(out, n, second);
}

}  // namespace

void WriteSwfMatrix(ByteWriter& out, const SwfMatrix& matrix) {
  // Comparing against the reader's defaults means an omitted part reads back as the same value.
  bool has_scale = matrix.scale_x != 0x10000 || matrix.scale_y != 0x10000;
  out.PutBits(1, has_scale ? 1 : 0);
  if (has_scale) PutSignedPair(out, matrix.scale_x, matrix.scale_y);
  bool has_rotate = matrix.rotate_skew0 != 0 || matrix.rotate_skew1 != 0;
  out.PutBits(1, has_rotate ? 1 : 0);
  if (has_rotate) PutSignedPair(out, matrix.rotate_skew0, matrix.rotate_skew1);
  // With both translations 0, a width of 0 is written and the two PutSigned calls add no bits.
  int n = 0;
  if (matrix.translate_x != 0 || matrix.translate_y != 0) {
    n = SignedBitsNeeded({matrix.translate_x, matrix.translate_y}, kMaxFiveBitCount);
  }
  out.PutBits(5, static_cast<std::uint32_t>(n));
  PutSigned(out, n, matrix.translate_x);
  PutSigned(out, n, matrix.translate_y);
  out.FlushBits();
}

void WriteSwfCxformWithAlpha(ByteWriter& out, const SwfCxform& cxform) {
  const std::int32_t* m = cxform.mult;
  const std::int32_t* a = cxform.add;
  // 256 and 0 are the defaults SwfCxform starts with, so skipping them round-trips through
  // ReadSwfCxformWithAlpha.
  bool has_mult = m[0] != 256 || m[1] != 256 || m[2] != 256 || m[3] != 256;
  bool has_add = a[0] != 0 || a[1] != 0 || a[2] != 0 || a[3] != 0;
  int n = 0;
  if (has_mult && has_add) {
    // When both groups are present, one width must hold all eight terms.
    n = SignedBitsNeeded({m[0], m[1], m[2], m[3], a[0], a[1], a[2], a[3]}, kMaxFourBitCount);
  } else if (has_mult) {
    n = SignedBitsNeeded({m[0], m[1], m[2], m[3]}, kMaxFourBitCount);
  } else if (has_add) {
    n = SignedBitsNeeded({a[0], a[1], a[2], a[3]}, kMaxFourBitCount);
  }
  // The flag order mirrors the reader: addition first, then multiplication.
  out.PutBits(1, has_add ? 1 : 0);
  out.PutBits(1, has_mult ? 1 : 0);
  out.PutBits(4, static_cast<std::uint32_t>(n));
  if (has_mult) {
    for (std::int32_t term : cxform.mult) PutSigned(out, n, term);
  }
  if (has_add) {
    for (std::int32_t term : cxform.add) PutSigned(out, n, term);
  }
  out.FlushBits();
}
