#pragma once
// Checked little-endian and bit-field readers and writers for the binary
// formats (GIF, JPEG, SWF). A reader works over a byte buffer or a stream; a
// writer into memory, into a stream, or nowhere. Every Get returns 0 or -1 and
// never reads past the end of the input or past the current limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

class ByteReader {
 public:
  // Reads the buffer, which must outlive the reader.
  explicit ByteReader(std::span<const std::uint8_t> data);
  // Reads the stream from its current position; the stream is borrowed.
  explicit ByteReader(std::FILE* stream);

  [[nodiscard]] int GetU8(std::uint8_t* value);
  [[nodiscard]] int GetU16Le(std::uint16_t* value);
  [[nodiscard]] int GetU32Le(std::uint32_t* value);
  // Reads up to count bytes into out; returns how many arrived.
  std::size_t GetBytes(std::uint8_t* out, std::size_t count);
  // Skips count bytes; -1 when fewer remain (what remained is skipped).
  [[nodiscard]] int Skip(std::uint64_t count);

  // Bit fields are taken most significant bit first. A byte-level read
  // drops the bits left in a partly used byte, so each structure starts on a
  // fresh byte. count runs from 0 to 32.
  [[nodiscard]] int GetBits(int count, std::uint32_t* value);
  // The same, sign-extended from the top bit of the field.
  [[nodiscard]] int GetSignedBits(int count, std::int32_t* value);
  void AlignToByte() { bits_left_ = 0; }

  // Bytes consumed since the reader was made.
  std::uint64_t Position() const { return position_; }
  // Reads stop at Position() + length (or at the current limit, if nearer);
  // returns the previous limit for RestoreLimit.
  std::uint64_t LimitTo(std::uint64_t length);
  void RestoreLimit(std::uint64_t saved) { limit_ = saved; }
  bool AtLimit() const { return position_ >= limit_; }
  // True once a read has found the end of the input itself (not a limit).
  bool Exhausted() const { return exhausted_; }

 private:
  int NextByte(std::uint8_t* value);

  std::span<const std::uint8_t> data_;
  std::FILE* stream_ = nullptr;
  std::uint64_t position_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
  bool exhausted_ = false;
  std::uint8_t bit_byte_ = 0;
  int bits_left_ = 0;
};

class ByteWriter {
 public:
  // Collects the bytes in memory (Bytes()).
  ByteWriter() = default;
  // Writes to the stream, which is borrowed; with nullptr the bytes go
  // nowhere but are still counted. Write errors are not reported.
  explicit ByteWriter(std::FILE* stream);

  void PutU8(std::uint8_t value);
  void PutU16Le(std::uint16_t value);
  void PutU32Le(std::uint32_t value);
  void PutBytes(const void* bytes, std::size_t count);
  // Appends the low count bits of value, most significant first (count 0..32).
  void PutBits(int count, std::uint32_t value);
  // Writes a partly filled last byte padded with zero bits.
  void FlushBits();

  // Bytes written so far (a partly filled byte not counted).
  std::uint64_t Written() const { return written_; }
  // Overwrites bytes already written at the given offset.
  void PatchU16Le(std::uint64_t offset, std::uint16_t value);
  void PatchU32Le(std::uint64_t offset, std::uint32_t value);

  // The collected bytes of an in-memory writer.
  const std::string& Bytes() const { return memory_; }

 private:
  void Patch(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

  enum class Sink { kMemory, kStream, kNowhere };
  Sink sink_ = Sink::kMemory;
  std::FILE* stream_ = nullptr;
  long stream_start_ = -1;
  std::string memory_;
  std::uint64_t written_ = 0;
  std::uint32_t bit_acc_ = 0;
  int bits_used_ = 0;
};
