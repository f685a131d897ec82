#include "crawlmere/net/credentials.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <strings.h>

#include "crawlmere/config/config_state.h"
#include "crawlmere/config/settings.h"
#include "crawlmere/core/ascii.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

void AddGrant(const char* credential, const CredentialGrant& grant) {
  if (credential == nullptr) return;
  auto& grants = g_net.credential_grants[credential];
  for (const CredentialGrant& g : grants) {
    if (g.proxy == grant.proxy && g.typed == grant.typed && g.server == grant.server && g.port == grant.port &&
        g.https == grant.https && g.name == grant.name) {
      return;
    }
  }
  grants.push_back(grant);
}

// The same server, port and scheme: a credential given over https is never
// sent in clear text over http to the same name and port, nor back.
bool SameServer(const std::string& host, int port, bool https, const UrlRecord* record) {
  if (record->Port != port || IsHttps(record) != https) return false;
  for (const char* name : {record->Server, record->RealServer}) {
    if (name != nullptr && strcasecmp(name, host.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

bool UrlServerAndPort(const char* text, std::string* host, int* port) {
  if (text == nullptr) return false;
  const char* p = std::strstr(text, "://");
  if (p == nullptr) return false;
  std::string_view scheme(text, static_cast<std::size_t>(p - text));
  p += 3;
  std::size_t end = std::strcspn(p, "/?#");
  std::string_view authority(p, end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  *port = ascii::ToLower(scheme) == "https" ? 443 : 80;
  std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    int value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) *port = value;
    authority = authority.substr(0, colon);
  }
  *host = ascii::ToLower(authority);
  return !host->empty();
}

void GrantConfigured(const char* credential, const char* name, bool proxy) {
  CredentialGrant g;
  g.proxy = proxy;
  g.name = name != nullptr ? name : "";
  AddGrant(credential, g);
}

void GrantTyped(const char* credential, const UrlRecord* record) {
  CredentialGrant g;
  g.typed = true;
  g.server = ascii::ToLower(record->Server != nullptr ? record->Server : "");
  g.port = record->Port;
  g.https = IsHttps(record);
  AddGrant(credential, g);
}

void GrantTypedProxy(const char* credential) {
  CredentialGrant g;
  g.proxy = true;
  g.typed = true;
  g.server = ascii::ToLower(g_settings.ProxyHost);
  g.port = g_settings.ProxyPort;
  AddGrant(credential, g);
}

bool CredentialAllowed(const UrlRecord* record, const char* credential) {
  if (credential == nullptr) return false;
  auto found = g_net.credential_grants.find(credential);
  if (found == g_net.credential_grants.end()) return false;
  for (const CredentialGrant& g : found->second) {
    if (g.proxy) continue;
    if (g.typed) {
      if (SameServer(g.server, g.port, g.https, record)) return true;
      continue;
    }
    std::string host;
    int port = 0;
    if (UrlServerAndPort(g.name.c_str(), &host, &port)) {
      if (SameServer(host, port, ascii::StartsWithNoCase(g.name, "https:"), record)) return true;
    } else if (record->Server != nullptr && !HostRestricted(record)) {
      return true;
    }
  }
  return false;
}

bool ProxyCredentialAllowed(const char* credential) {
  if (credential == nullptr || !ProxyInUse()) return false;
  auto found = g_net.credential_grants.find(credential);
  if (found == g_net.credential_grants.end()) return false;
  std::string proxy = ascii::ToLower(g_settings.ProxyHost);
  for (const CredentialGrant& g : found->second) {
    if (!g.proxy) continue;
    if (g.typed) {
      if (g.server == proxy && g.port == g_settings.ProxyPort) return true;
      continue;
    }
    std::string host;
    int port = 0;
    if (!UrlServerAndPort(g.name.c_str(), &host, &port)) return true;
    if (host == proxy && port == g_settings.ProxyPort) return true;
  }
  return false;
}
