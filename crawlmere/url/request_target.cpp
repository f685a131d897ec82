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
  std::size_t run = 0;  // where the bytes that go out as they are start
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NeedsEscape(c)) continue;
    // Bytes that need no escape are copied a run at a time.
    out.append(text.substr(run, i - run));
    run = i + 1;
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  out.append(text.substr(run));
  return out;
}
