#pragma once
// Builds Shockwave Flash fixtures field by field from the file format, for
// the media tests. Shares no code with the rewriter.
#include <cstdint>
#include <string>
#include <vector>

namespace swfbuild {

inline std::string U8(unsigned v) { return std::string(1, static_cast<char>(v & 0xFF)); }
inline std::string U16(unsigned v) { return U8(v) + U8(v >> 8); }
inline std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
inline std::string Str(const std::string& s) { return s + std::string(1, '\0'); }

// A bit string such as "01111 000" (spaces ignored), packed most significant
// bit first and padded with zero bits to a whole byte.
inline std::string BitsToBytes(const std::string& bits) {
  std::string out;
  unsigned acc = 0;
  int used = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    acc = (acc << 1) | (c == '1' ? 1u : 0u);
    if (++used == 8) {
      out += U8(acc);
      acc = 0;
      used = 0;
    }
  }
  if (used > 0) out += U8(acc << (8 - used));
  return out;
}

// The low n bits of v as a bit string.
inline std::string Field(int n, std::int64_t v) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((static_cast<std::uint64_t>(v) >> i) & 1u) ? '1' : '0';
  return s;
}

inline std::string Rect(int n, int x_min, int x_max, int y_min, int y_max) {
  return BitsToBytes(Field(5, n) + Field(n, x_min) + Field(n, x_max) + Field(n, y_min) + Field(n, y_max));
}

inline std::string Tag(unsigned code, const std::string& body, bool long_form = false) {
  if (long_form || body.size() > 62) return U16((code << 6) | 63) + U32(static_cast<std::uint32_t>(body.size())) + body;
  return U16((code << 6) | static_cast<unsigned>(body.size())) + body;
}

inline std::string GetUrl(const std::string& url, const std::string& target) {
  return U8(0x83) + U16(static_cast<unsigned>(url.size() + target.size() + 2)) + Str(url) + Str(target);
}

inline std::string Actions(const std::vector<std::string>& actions) {
  std::string out;
  for (const std::string& a : actions) out += a;
  return out + U8(0);
}

// A whole file; the length field counts every byte, trailing ones included.
inline std::string File(int version, const std::string& rect, const std::string& tags, const std::string& trailing = "") {
  std::string rest = rect + U16(0x0C00) + U16(1) + tags + trailing;
  return "FWS" + U8(static_cast<unsigned>(version)) + U32(static_cast<std::uint32_t>(8 + rest.size())) + rest;
}

}  // namespace swfbuild
