/*
 * Reads and writes little-endian integers, raw byte runs and most-significant-bit-first bit
 * fields, over either a byte span or a stdio stream. ByteReader counts consumed bytes in position_
 * and stops at limit_, which LimitTo narrows and the caller restores with the returned value;
 * exhausted_ marks a source that ran dry. Byte reads drop any partly read bit byte, and ByteWriter
 * pads and flushes pending bits before any byte output. Bit fields therefore end on a byte
 * boundary before byte fields follow.
 */
#include "crawlmere/media/byte_reader.h"

#include <algorithm>

ByteReader::ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

ByteReader::ByteReader(std::FILE* stream) : stream_(stream) {}

int ByteReader::NextByte(std::uint8_t* value) {
  // Reaching the limit returns -1 without setting exhausted_, so the end of a bounded section
  // stays distinct from the end of the source.
  if (position_ >= limit_) return -1;
  if (stream_ != nullptr) {
    int c = std::getc(stream_);
    if (c == EOF) {
      exhausted_ = true;
      return -1;
    }
    *value = static_cast<std::uint8_t>(c);
  } else {
    if (position_ >= data_.size()) {
      exhausted_ = true;
      return -1;
    }
    *value = data_[position_];
  }
  ++position_;
  return 0;
}

int ByteReader::GetU8(std::uint8_t* value) {
  // Bits left over from a partly read byte are dropped, so the next bit read starts on a fresh
  // byte.
  bits_left_ = 0;
  return NextByte(value);
}

int ByteReader::GetU16Le(std::uint16_t* value) {
  std::uint8_t b[2];
  if (GetBytes(b, 2) != 2) return -1;
  *value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return 0;
}

int ByteReader::GetU32Le(std::uint32_t* value) {
  std::uint8_t b[4];
  if (GetBytes(b, 4) != 4) return -1;
  *value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return 0;
}

std::size_t ByteReader::GetBytes(std::uint8_t* out, std::size_t count) {
  bits_left_ = 0;
  // Example: position 10, limit 14 and count 8 read at most 4 bytes. Only a short source, not the
  // limit, sets exhausted_.
  std::uint64_t room = position_ < limit_ ? limit_ - position_ : 0;
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
  std::size_t got = 0;
  if (stream_ != nullptr) {
    got = std::fread(out, 1, wanted, stream_);
    if (got < wanted) exhausted_ = true;
  } else {
    std::uint64_t available = position_ < data_.size() ? data_.size() - position_ : 0;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, available));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), got, out);
    if (got < wanted) exhausted_ = true;
  }
  position_ += got;
  return got;
}

int ByteReader::Skip(std::uint64_t count) {
  // Skipping reads and discards through a buffer instead of seeking, so it works on unseekable
  // streams and keeps position_ in step with the limit. It returns -1 when fewer than count bytes
  // were left.
  std::uint8_t chunk[4096];
  while (count > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof chunk));
    std::size_t got = GetBytes(chunk, step);
    count -= got;
    if (got < step) return -1;
  }
  return 0;
}

int ByteReader::GetBits(int count, std::uint32_t* value) {
  // Bits come most significant first: a next byte of 0xA5 with count 3 yields 0b101 = 5, leaving 5
  // bits. A failure part-way leaves *value unchanged, and the bits already taken are lost.
  if (count < 0 || count > 32) return -1;
  std::uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    if (bits_left_ == 0) {
      if (NextByte(&bit_byte_) != 0) return -1;
      bits_left_ = 8;
    }
    --bits_left_;
    result = (result << 1) | ((bit_byte_ >> bits_left_) & 1u);
  }
  *value = result;
  return 0;
}

int ByteReader::GetSignedBits(int count, std::int32_t* value) {
  std::uint32_t raw = 0;
  if (GetBits(count, &raw) != 0) return -1;
  // This sign-extends from bit count-1: count 4 with raw 0b1110 gives 0xFFFFFFFE, which is -2.
  // Count 32 needs no extension, and count 0 gives 0.
  if (count > 0 && count < 32 && (raw & (1u << (count - 1))) != 0) raw |= ~0u << count;
  *value = static_cast<std::int32_t>(raw);
  return 0;
}

std::uint64_t ByteReader::LimitTo(std::uint64_t length) {
  std::uint64_t saved = limit_;
  // The end is clamped at UINT64_MAX instead of wrapping, and the limit only ever narrows.
  // Example: at position 100, LimitTo(20) gives 120 unless the old limit was lower.
  std::uint64_t end = length > UINT64_MAX - position_ ? UINT64_MAX : position_ + length;
  limit_ = std::min(limit_, end);
  return saved;
}

ByteWriter::ByteWriter(std::FILE* stream)
    : sink_(stream != nullptr ? Sink::kStream : Sink::kNowhere), stream_(stream) {
  // Offsets given to Patch count from this starting position; when ftell fails it returns -1, and
  // Patch then leaves the stream as written.
  if (stream_ != nullptr) stream_start_ = std::ftell(stream_);
}

void ByteWriter::PutBytes(const void* bytes, std::size_t count) {
  // Pending bits are padded and written first, so bytes keep their order after any bit field.
  FlushBits();
  if (count == 0) return;
  if (sink_ == Sink::kMemory) {
    memory_.append(static_cast<const char*>(bytes), count);
  } else if (sink_ == Sink::kStream) {
    std::fwrite(bytes, 1, count, stream_);
  }
  written_ += count;
}

void ByteWriter::PutU8(std::uint8_t value) { PutBytes(&value, 1); }

void ByteWriter::PutU16Le(std::uint16_t value) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  PutBytes(b, 2);
}

void ByteWriter::PutU32Le(std::uint32_t value) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  PutBytes(b, 4);
}

void ByteWriter::PutBits(int count, std::uint32_t value) {
  // Bits go out most significant first, one byte for every eight. Example: PutBits(3, 5) then
  // FlushBits writes 0b10100000 = 0xA0.
  for (int i = count - 1; i >= 0; --i) {
    bit_acc_ = (bit_acc_ << 1) | ((value >> i) & 1u);
    if (++bits_used_ == 8) {
      std::uint8_t byte = static_cast<std::uint8_t>(bit_acc_);
      bits_used_ = 0;
      bit_acc_ = 0;
      PutBytes(&byte, 1);
    }
  }
}

void ByteWriter::FlushBits() {
  if (bits_used_ == 0) return;
  std::uint8_t byte = static_cast<std::uint8_t>(bit_acc_ << (8 - bits_used_));
  bits_used_ = 0;
  bit_acc_ = 0;
  PutBytes(&byte, 1);
}

void ByteWriter::Patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  // Only bytes already written may be patched; testing count against written_ - offset avoids
  // overflowing offset + count.
  if (offset > written_ || count > written_ - offset) return;
  if (sink_ == Sink::kMemory) {
    std::copy_n(bytes, count, memory_.begin() + static_cast<std::ptrdiff_t>(offset));
  } else if (sink_ == Sink::kStream && stream_start_ >= 0) {
    // Seeking back is the only way to fix a field once later bytes are out;
    // a stream that cannot seek keeps the field as first written.
    long end = std::ftell(stream_);
    if (end < 0) return;
    if (std::fseek(stream_, stream_start_ + static_cast<long>(offset), SEEK_SET) != 0) return;
    std::fwrite(bytes, 1, count, stream_);
    // The write position goes back to the previous end, so later output appends after the last
    // byte.
    std::fseek(stream_, end, SEEK_SET);
  }
}

void ByteWriter::PatchU16Le(std::uint64_t offset, std::uint16_t value) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  Patch(offset, b, 2);
}

void ByteWriter::PatchU32Le(std::uint64_t offset, std::uint32_t value) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  Patch(offset, b, 4);
}
