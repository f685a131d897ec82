/*
 * Links the crawl to a single CookieJar kept in g_net.cookies. PrepareCookies builds the jar: it
 * loads the public suffix list first, then the optional cookie file. Every other function turns a
 * UrlRecord into a CookieOrigin and passes it to the jar together with the current clock. When
 * there is no jar, which happens with Cookies off or after a failed prepare, each function does
 * nothing or returns empty or 0.
 */
#include "crawlmere/net/cookie_exchange.h"

#include <cstdio>
#include <memory>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/cookies.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/platform/public_suffix.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// A cookies.txt larger than this is no browser's export.
constexpr long kMostCookieFileBytes = 16L * 1024 * 1024;

// RealServer is preferred over Server, and a null host becomes "". The host is lowered because the
// jar compares hosts with its lowered domains by exact equality. OldPath is passed as it is; the
// jar removes any query itself.
CookieOrigin OriginOf(const UrlRecord* record) {
  CookieOrigin origin;
  origin.https = IsHttps(record);
  const char* host = record->RealServer != nullptr ? record->RealServer : record->Server;
  origin.host = ascii::ToLower(host != nullptr ? host : "");
  origin.path = record->OldPath;
  return origin;
}

// The unique_ptr closes the file on every return. The size check runs after each append, so
// reading stops at most one buffer past the limit. On failure text may hold a partial read, which
// the caller drops.
bool ReadWholeFile(const std::string& name, std::string* text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return false;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text->append(buffer, n);
    if (static_cast<long>(text->size()) > kMostCookieFileBytes) return false;
  }
  return std::ferror(file.get()) == 0;
}

}  // namespace

std::string PrepareCookies(int* loaded, int* skipped) {
  *loaded = 0;
  *skipped = 0;
  // Resetting first means a failed prepare never leaves a jar from an earlier call.
  g_net.cookies.reset();
  if (!g_settings.Cookies) return std::string();
  // The suffix list is loaded once and kept across calls; only the jar is rebuilt.
  if (!g_net.public_suffixes) g_net.public_suffixes = PublicSuffixList::LoadSystem();
  if (!g_net.public_suffixes) return "cannot read the public suffix list (Debian package publicsuffix)";
  auto jar = std::make_unique<CookieJar>(g_net.public_suffixes.get());
  if (!g_settings.CookieFile.empty()) {
    std::string text;
    if (!ReadWholeFile(g_settings.CookieFile, &text)) return "cannot read the cookie file " + g_settings.CookieFile;
    *loaded = jar->LoadText(text, ClockNow(), skipped);
  }
  // The jar is published only after the file was read, so an unreadable file leaves the run
  // without cookies.
  g_net.cookies = std::move(jar);
  return std::string();
}

std::string CookieLine(const UrlRecord* record) {
  if (!g_net.cookies) return std::string();
  const std::string value = g_net.cookies->HeaderFor(OriginOf(record), ClockNow());
  // An empty value gives an empty line, so no bare "Cookie:" header is sent.
  return value.empty() ? std::string() : "Cookie: " + value + "\r\n";
}

void NoteCookiesSent(const UrlRecord* record) {
  // Marks the matching cookies as just used, which pushes them back in the jar's eviction order.
  if (g_net.cookies) g_net.cookies->NoteSent(OriginOf(record), ClockNow());
}

void ReceiveSetCookie(const UrlRecord* record, std::string_view value) {
  if (!g_net.cookies) return;
  const CookieOrigin origin = OriginOf(record);
  const int result = g_net.cookies->Receive(value, origin, ClockNow());
  // Any result above 0 returns silently; every other result is logged with its text.
  if (result > 0) return;
  LogWriteEscaped(kLogBoth, "<br><font color=red>*** Cookie from %s ignored: %s.</font>\n", origin.host.c_str(),
                  CookieResultText(result));
}

std::uint64_t CookieChanges() { return g_net.cookies ? g_net.cookies->changes() : 0; }

bool CookiesKept() { return static_cast<bool>(g_net.cookies); }

std::string SavedCookies() { return g_net.cookies ? g_net.cookies->SavedText(ClockNow()) : std::string(); }
