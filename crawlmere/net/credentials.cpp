/*
 * Records which credential texts were handed out and where they may be sent, then answers whether
 * a credential may go with a request to a server or to the proxy. Grants are kept per credential
 * text in g_net.credential_grants. A typed grant carries one ServerKey. A configured grant carries
 * only its entry name and is checked at each request against the starting servers, the URL-named
 * credential entries and the host restriction as they stand then. Servers become ServerKeys either
 * from text, through ReadServer, or from a UrlRecord; both lower-case the host, and keys are
 * compared whole.
 */
#include "crawlmere/net/credentials.h"

#include <charconv>
#include <cstring>
#include <string>

#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"

namespace {

// The scheme the host restriction speaks of: its rules and names are those
// of plain http servers.
constexpr const char* kRestrictionScheme = "http";

// Stops the host at anything else, such as ':' or '/'; IPv6 literals are read separately.
bool IsHostChar(char c) { return ascii::IsAlnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }

// Every field must match, so a typed grant and a configured grant of the same text are both kept.
bool SameGrant(const CredentialGrant& a, const CredentialGrant& b) {
  return a.proxy == b.proxy && a.typed == b.typed && a.server == b.server && a.name == b.name;
}

void AddGrant(const char* credential, const CredentialGrant& grant) {
  if (credential == nullptr) return;
  // operator[] creates an empty list the first time a credential text is granted.
  auto& grants = g_net.credential_grants[credential];
  for (const CredentialGrant& g : grants) {
    if (SameGrant(g, grant)) return;
  }
  grants.push_back(grant);
}

// Reads the server the way the URL parser reads a URL without a referrer.
// strict: an absolute URL "scheme://host..." only; otherwise a missing
// scheme means http, a missing "//" is allowed and a missing host is
// localhost, as for a typed starting URL.
bool ReadServer(std::string_view text, bool strict, ServerKey* key) {
  // SchemeLength needs a terminated C string, and a string_view need not end in one.
  const std::string copy(text);
  const int scheme_length = SchemeLength(copy.c_str());
  std::string service = "http:";
  if (scheme_length > 0) {
    service = ascii::ToLower(text.substr(0, static_cast<std::size_t>(scheme_length) + 1));
    text.remove_prefix(static_cast<std::size_t>(scheme_length) + 1);
  } else if (strict) {
    return false;
  }
  const int default_port = DefaultPort(service.c_str());
  // A scheme without a default port names no server, so nothing is read.
  if (default_port == 0) return false;
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
  } else if (strict) {
    return false;
  }
  if (!text.empty() && text[0] != '/') {
    // Only an '@' before the first '/' marks user info: "u:p@Host/x@y" reads host "Host".
    const std::size_t at = text.substr(0, text.find('/')).find('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
  }
  // An IPv6 literal is compared in the canonical form the URL parser gives it.
  std::string host;
  // A result of 0 means there is no literal here, or IPv6 is off, and the name is read as plain
  // host characters.
  std::size_t host_end = g_settings.IPv6 ? ReadIpv6Literal(text, &host) : 0;
  if (host_end == 0) {
    while (host_end < text.size() && IsHostChar(text[host_end])) ++host_end;
    host = ascii::ToLower(text.substr(0, host_end));
  }
  text.remove_prefix(host_end);
  if (host.empty()) {
    if (strict) return false;
    host = "localhost";
  }
  int port = default_port;
  // "a.org:8080/x" gives 8080. "a.org:" or an unreadable or out-of-range port keeps the scheme's
  // default.
  if (!text.empty() && text[0] == ':') {
    text.remove_prefix(1);
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr != text.data()) port = value;
  }
  key->scheme = service.substr(0, service.size() - 1);
  key->host = std::move(host);
  key->port = port;
  return true;
}

bool Contains(const std::vector<ServerKey>& servers, const ServerKey& key) {
  for (const ServerKey& s : servers) {
    if (s == key) return true;
  }
  return false;
}

// True when an entry of the credential table is named by a URL of this
// server (an "Authorize" line naming a URL).
bool NamedByAuthorizeLine(const ServerKey& key) {
  std::string name, second;
  int type = 0;
  ServerKey named;
  for (int i = 0; TableNth(i, kTableCredentials, &name, &second, &type); ++i) {
    // Names containing blanks are "URL realm" bound names and are skipped; only a name that is a
    // bare absolute URL counts.
    if (name.find_first_of(" \t") == std::string::npos && ServerKeyOfUrl(name, &named) && named == key) return true;
  }
  return false;
}

// True when the host restriction names a server or a domain and the server,
// by the name it was written with, lies inside it.
bool InsideNamedRestriction(const ServerKey& key) {
  // Only http keys can match, and a key is matched by the host name it was written with.
  if (!g_settings.HostRestrictionNamed || key.scheme != kRestrictionScheme) return false;
  const std::string_view restriction = DstrText(kDstrHostRestriction);
  if (restriction.empty() || ascii::EqualsNoCase(restriction, "none") || key.host.empty()) return false;
  const std::string_view host = key.host;
  if (restriction[0] == '.') {
    // The server name must be strictly longer than the domain suffix.
    return host.size() > restriction.size() &&
           ascii::EqualsNoCase(host.substr(host.size() - restriction.size()), restriction);
  }
  // A server restriction also needs the configured port.
  return ascii::EqualsNoCase(host, restriction) && key.port == g_settings.HostRestrictionPort;
}

bool ConfiguredGrantAllows(const CredentialGrant& grant, const ServerKey& key) {
  ServerKey named;
  // An entry named by a URL goes only to that URL's server, even if the server is also a starting
  // server.
  if (ServerKeyOfUrl(grant.name, &named)) return named == key;
  return Contains(g_net.starting_servers, key) || NamedByAuthorizeLine(key) || InsideNamedRestriction(key);
}

}  // namespace

bool ServerKeyOfUrl(std::string_view text, ServerKey* key) { return ReadServer(text, true, key); }

ServerKey ServerKeyOfRecord(const UrlRecord* record) {
  ServerKey key;
  // A null record gives an empty key, which can match no parsed server.
  if (record == nullptr) return key;
  std::string_view service = record->Service != nullptr ? record->Service : "";
  if (!service.empty() && service.back() == ':') service.remove_suffix(1);
  key.scheme = ascii::ToLower(service);
  key.host = ascii::ToLower(record->RealServer != nullptr ? record->RealServer : "");
  key.port = record->Port;
  return key;
}

std::string ServerKeyUrl(const ServerKey& key) {
  std::string text = key.scheme + "://" + key.host;
  if (key.port != DefaultPort((key.scheme + ":").c_str())) text += ":" + std::to_string(key.port);
  return text + "/";
}

bool SplitBoundName(std::string_view name, ServerKey* server, std::string* realm) {
  const std::size_t blank = name.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  ServerKey key;
  if (!ServerKeyOfUrl(name.substr(0, blank), &key)) return false;
  std::string_view rest = name.substr(blank);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  *server = std::move(key);
  realm->assign(rest);
  return true;
}

void GrantConfigured(const char* credential, const char* name, bool proxy) {
  CredentialGrant g;
  g.proxy = proxy;
  g.name = name != nullptr ? name : "";
  AddGrant(credential, g);
}

void GrantTyped(const char* credential, const UrlRecord* record) {
  GrantBound(credential, ServerKeyOfRecord(record), false);
}

void GrantTypedProxy(const char* credential) {
  ServerKey proxy;
  proxy.scheme = "http";
  proxy.host = ascii::ToLower(g_settings.ProxyHost);
  proxy.port = g_settings.ProxyPort;
  GrantBound(credential, proxy, true);
}

void GrantBound(const char* credential, const ServerKey& server, bool proxy) {
  CredentialGrant g;
  g.proxy = proxy;
  g.typed = true;
  g.server = server;
  AddGrant(credential, g);
}

void BindStartingUrl(const char* text) {
  if (text == nullptr) return;
  std::string url = text;
  // Backslashes become slashes, so "a.org\x" reads as host a.org, as a typed URL would.
  for (char& c : url) {
    if (c == '\\') c = '/';
  }
  ServerKey key;
  // A server already listed is not added twice, which keeps the list free of duplicates.
  if (!ReadServer(url, false, &key) || Contains(g_net.starting_servers, key)) return;
  g_net.starting_servers.push_back(std::move(key));
}

bool CredentialAllowed(const UrlRecord* record, const char* credential) {
  if (credential == nullptr || record == nullptr || record->RealServer == nullptr) return false;
  auto found = g_net.credential_grants.find(credential);
  if (found == g_net.credential_grants.end()) return false;
  const ServerKey key = ServerKeyOfRecord(record);
  for (const CredentialGrant& g : found->second) {
    // Proxy grants never go to servers, even ones with the proxy's name.
    if (g.proxy) continue;
    if (g.typed ? g.server == key : ConfiguredGrantAllows(g, key)) return true;
  }
  return false;
}

bool ProxyCredentialAllowed(const char* credential) {
  // With no proxy in use, no proxy credential goes anywhere.
  if (credential == nullptr || !ProxyInUse()) return false;
  auto found = g_net.credential_grants.find(credential);
  if (found == g_net.credential_grants.end()) return false;
  const std::string proxy = ascii::ToLower(g_settings.ProxyHost);
  for (const CredentialGrant& g : found->second) {
    if (!g.proxy) continue;
    if (g.typed) {
      // Typed proxy grants compare host and port only; the scheme is not checked.
      if (g.server.host == proxy && g.server.port == g_settings.ProxyPort) return true;
      continue;
    }
    ServerKey named;
    // A configured proxy grant whose name is no URL (a realm) is accepted for whichever proxy is
    // in use.
    if (!ServerKeyOfUrl(g.name, &named)) return true;
    if (named.host == proxy && named.port == g_settings.ProxyPort) return true;
  }
  return false;
}

std::vector<ServerKey> BoundServers(const char* credential, bool proxy) {
  std::vector<ServerKey> servers;
  if (credential == nullptr) return servers;
  auto found = g_net.credential_grants.find(credential);
  if (found == g_net.credential_grants.end()) return servers;
  for (const CredentialGrant& g : found->second) {
    // Only typed grants are listed, in first-bound order, each server once.
    if (g.typed && g.proxy == proxy && !Contains(servers, g.server)) servers.push_back(g.server);
  }
  return servers;
}

const std::vector<ServerKey>& StartingServers() { return g_net.starting_servers; }
