/*
 * Sets and reports the proxy that requests go through. SetProxyHost stores the name, finds its
 * address from the resolver's index or else the session's host lookup, and marks the proxy active
 * only when one is found. The ...For functions then give the proxy's host, address and port while
 * it is active, and otherwise the record's own server, known address and port.
 */
#include "crawlmere/net/proxy_choice.h"

#include <cstdint>
#include <cstring>

#include "crawlmere/base/session.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

}  // namespace

int SetProxyHost(const char* name) {
  if (name == nullptr) name = "";
  // A credential remembered for the old proxy must never reach a new one.
  ClearCurrentProxyCredential();
  // "none" in any letter case turns the proxy off but keeps the previous ProxyHost text.
  if (ascii::EqualsNoCase(name, "none")) {
    g_settings.ProxyActive = false;
    g_settings.ProxyAddress = kNoAddress;
    return 0;
  }
  g_settings.ProxyHost.assign(name, strnlen(name, kProxyHostMax));
  std::int64_t known = KnownAddress(name);
  bool found = known != -1;
  if (found) {
    g_settings.ProxyAddress = static_cast<std::uint32_t>(known);
  } else {
    HostAnswer answer;
    found = g_session->host_lookup(name, &answer);
    if (found) g_settings.ProxyAddress = answer.address;
  }
  g_settings.ProxyActive = found;
  if (!found) g_settings.ProxyAddress = kNoAddress;
  return found ? 1 : 0;
}

void SetProxyPort(int port) { g_settings.ProxyPort = port; }

int ProxyInUse() { return g_settings.ProxyActive ? 1 : 0; }

const char* ProxyHostFor(const UrlRecord* record) {
  if (g_settings.ProxyActive) return g_settings.ProxyHost.c_str();
  return record != nullptr ? record->Server : nullptr;
}

std::uint32_t ProxyAddressFor(const UrlRecord* record) {
  if (g_settings.ProxyActive) return g_settings.ProxyAddress;
  if (record == nullptr || record->Server == nullptr) return kNoAddress;
  // KnownAddress gives -1 for an unknown name, and the cast turns that into 0xFFFFFFFF, the same
  // all-ones value as kNoAddress.
  return static_cast<std::uint32_t>(KnownAddress(record->Server));
}

int ProxyPortFor(const UrlRecord* record) {
  if (g_settings.ProxyActive) return g_settings.ProxyPort;
  return record != nullptr ? record->Port : 80;
}
