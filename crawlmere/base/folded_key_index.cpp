#include "crawlmere/base/folded_key_index.h"

#include <cstdint>
#include <cstring>

#include "crawlmere/base/named_table.h"

namespace {

// Eight bytes at once with ASCII 'A'..'Z' turned to lower case; other bytes,
// those of 0x80 and above included, stay as they are.
std::uint64_t LowerWord(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = x & ~kHigh;
  const std::uint64_t at_least_a = low7 + kOnes * (0x80 - 'A');  // no carry: at most 0xbe a byte
  const std::uint64_t past_z = low7 + kOnes * (0x7f - 'Z');
  const std::uint64_t upper = at_least_a & ~past_z & ~x & kHigh;
  return x | (upper >> 2);
}

// Eight bytes of text, lowered. A fixed-length copy is one load.
std::uint64_t LoweredWord(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  return LowerWord(word);
}

// The last n (under eight) bytes of a text, zero-filled and lowered.
std::uint64_t LoweredTail(const char* text, std::size_t n) {
  unsigned char tail[8] = {};
  for (std::size_t i = 0; i < n; ++i) tail[i] = static_cast<unsigned char>(text[i]);
  std::uint64_t word;
  std::memcpy(&word, tail, 8);
  return LowerWord(word);
}

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0xff51afd7ed558ccdull;
  return hash ^ (hash >> 32);
}

}  // namespace

std::size_t FoldedTextHash::operator()(std::string_view text) const {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  const std::size_t whole = text.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) hash = Mix(hash, LoweredWord(text.data() + at));
  if (whole < text.size()) hash = Mix(hash, LoweredTail(text.data() + whole, text.size() - whole));
  return static_cast<std::size_t>(hash);
}

bool FoldedTextEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  const std::size_t whole = a.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) {
    if (LoweredWord(a.data() + at) != LoweredWord(b.data() + at)) return false;
  }
  return whole == a.size() || LoweredTail(a.data() + whole, a.size() - whole) ==
                                  LoweredTail(b.data() + whole, b.size() - whole);
}

std::string_view TableEntryKey(const TableEntry* entry) { return entry->Key(); }
