/*
 * Encodes bytes as padded Base64: three bytes become four six-bit values mapped by base64_entable,
 * output stops at ceil(8n/6) characters and '=' pads it to a multiple of four; base64_encode wraps
 * this for zero-terminated text.
 */
#include "shared/base64.h"

#include <cstring>

// 0..25 map to 'A'..'Z', 26..51 to 'a'..'z' (26 + 71 = 97, 'a') and 52..61 to '0'..'9' (52 - 4 =
// 48, '0').
char base64_entable(int value) {
  if (value >= 0 && value <= 25) return static_cast<char>(value + 65);
  if (value >= 26 && value <= 51) return static_cast<char>(value + 71);
  if (value >= 52 && value <= 61) return static_cast<char>(value - 4);
  if (value == 62) return '+';
  return '/';
}

std::string Base64Encode(std::string_view source) {
  const std::size_t n = source.size();
  // For n = 1, (8 + 5) / 6 = 2 characters, padded with two '='; n = 2 gives 3 and one '='; n = 0
  // gives no characters and no padding.
  const std::size_t produced = (8 * n + 5) / 6;
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  auto byte = [&](std::size_t i) -> unsigned {
    return i < n ? static_cast<unsigned char>(source[i]) : 0u;
  };
  for (std::size_t i = 0; out.size() < produced; i += 3) {
    const unsigned b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
    const unsigned values[4] = {b0 >> 2, ((b0 & 0x03) << 4) | (b1 >> 4),
                                ((b1 & 0x0f) << 2) | (b2 >> 6), b2 & 0x3f};
    for (unsigned v : values) {
      if (out.size() == produced) break;
      out.push_back(base64_entable(static_cast<int>(v)));
    }
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

int base64_encode(const char* source, char* output) {
  const std::string encoded = Base64Encode(std::string_view(source, std::strlen(source)));
  std::memcpy(output, encoded.c_str(), encoded.size() + 1);
  return static_cast<int>((8 * std::strlen(source) + 5) / 6);
}
