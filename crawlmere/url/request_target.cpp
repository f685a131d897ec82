#include "crawlmere/url/request_target.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// True for a byte that would end, split or blur a request line or a header
// line if it went out raw.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

}  // namespace

std::string EncodeRequestTarget(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!NeedsEscape(c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}
