#pragma once
// What the cookie fuzz targets do with each input, shared by the targets and
// the unit test that replays their kept corpora: whatever a server sends in
// Set-Cookie and whatever a cookies.txt holds, the store keeps only cookies
// that cannot split a request, never keeps one for a server outside its
// domain or for a whole public suffix, and saves what reads back the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crawlmere/net/cookies.h"
#include "crawlmere/platform/public_suffix.h"

namespace cookiefuzz {

inline const PublicSuffixList* Suffixes() {
  static const std::unique_ptr<PublicSuffixList> list = PublicSuffixList::LoadSystem();
  return list.get();
}

inline constexpr const char* kHosts[] = {"www.example.com", "example.co.uk", "127.0.0.1", "localhost", "a.b.github.io",
                                         "example.com", "other.example.com", "com"};

inline bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// Every kept cookie, and every header the store gives for the test hosts.
inline std::string CheckStore(const CookieJar& jar, std::time_t now) {
  const PublicSuffixList* suffixes = Suffixes();
  for (const Cookie& c : jar.cookies()) {
    if (c.name.empty()) return "a cookie without a name";
    if (HasControl(c.name) || HasControl(c.value) || HasControl(c.domain) || HasControl(c.path)) {
      return "a control character in a kept cookie";
    }
    if (c.name.size() + c.value.size() > kMaxCookieBytes) return "a cookie over the size limit";
    if (c.path.empty() || c.path.front() != '/') return "a cookie path that is no path";
    if (!c.host_only && suffixes->IsPublicSuffix(c.domain)) return "a domain cookie for a public suffix";
  }
  if (jar.size() > kMaxCookies) return "more cookies than the limit";
  for (const char* host : kHosts) {
    for (bool https : {false, true}) {
      const std::string header = jar.HeaderFor({https, host, "/a/b"}, now);
      if (HasControl(header)) return "a control character in a Cookie header";
    }
  }
  // What is saved reads back as the same store.
  const std::string saved = jar.SavedText(now);
  CookieJar again(suffixes);
  int skipped = 0;
  const int kept = again.LoadText(saved, now, &skipped);
  if (skipped != 0 || static_cast<std::size_t>(kept) != jar.size()) return "a saved cookie did not read back";
  if (again.SavedText(now) != saved) return "saved cookies read back as others";
  return std::string();
}

// Input: byte 0 picks the server (low three bits) and https (bit 3), then
// Set-Cookie values one per line.
inline std::string RunSetCookie(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::string();
  const CookieOrigin origin{(data[0] & 8) != 0, kHosts[data[0] & 7], "/dir/page.html"};
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  CookieJar jar(Suffixes());
  constexpr std::time_t kNow = 1'700'000'000;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    SetCookieFields fields;
    const int read = ReadSetCookie(line, &fields);
    const int result = jar.Receive(line, origin, kNow);
    if (read != kCookieStored && result != read) return "a refused Set-Cookie gave another result when received";
    if (result == kCookieStored) {
      if (HasControl(fields.name) || HasControl(fields.value)) return "a control character was kept";
    }
  }
  for (const Cookie& c : jar.cookies()) {
    // The credentials rule: a cookie is kept only for a domain that holds
    // the server that set it.
    if (!CookieDomainMatch(origin.host, c.domain)) return "a cookie kept for a domain the server is not in";
    if (c.secure && !origin.https) return "a Secure cookie kept from plain http";
  }
  return CheckStore(jar, kNow);
}

// Input: a cookies.txt text.
inline std::string RunCookiesTxt(const std::uint8_t* data, std::size_t size) {
  CookieJar jar(Suffixes());
  int skipped = 0;
  constexpr std::time_t kNow = 1'700'000'000;
  const int kept = jar.LoadText(std::string_view(reinterpret_cast<const char*>(data), size), kNow, &skipped);
  if (kept < 0 || skipped < 0 || static_cast<std::size_t>(kept) < jar.size()) return "wrong counts";
  return CheckStore(jar, kNow);
}

}  // namespace cookiefuzz
