#include "crawlmere/net/resolver.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "crawlmere/base/session.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/kept_connections.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/platform/name_resolver.h"
#include "crawlmere/platform/tls_transport.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"

namespace {

std::string Dotted(std::uint32_t network_order) {
  in_addr a{};
  a.s_addr = network_order;
  char buffer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buffer, sizeof buffer);
  return buffer;
}

// What the session's name resolver answers for the query; false when it
// does not know the name (or there is no resolver).
bool LookUp(const NameQuery& query, NameAnswer* answer) {
  return g_session->resolver != nullptr && g_session->resolver->Lookup(query, answer);
}

// First IPv4 address of the name from the name service, or -1.
std::int64_t QueryNameService(const char* name) {
  NameQuery query;
  query.name = name;
  query.family = AF_INET;
  NameAnswer answer;
  if (!LookUp(query, &answer)) return -1;
  for (const ResolvedAddress& a : answer.addresses) {
    if (a.address.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr.s_addr;
  }
  return -1;
}

// With IPv6 on: the first address of any family the name service gives for
// the name, as an address text (dotted, or an IPv6 address in brackets);
// empty when there is none.
std::string QueryAnyFamily(const char* name) {
  NameQuery query;
  query.name = name;
  NameAnswer answer;
  if (!LookUp(query, &answer) || answer.addresses.empty()) return std::string();
  const sockaddr_storage& first = answer.addresses.front().address;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (first.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&first)->sin6_addr, buffer, sizeof buffer);
    return std::string("[") + buffer + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&first)->sin_addr, buffer, sizeof buffer);
  return buffer;
}

bool IsBracketedLiteral(const std::string& host) { return host.size() > 2 && host.front() == '[' && host.back() == ']'; }

// Key of the robots.txt of one scheme of one server and port.
std::string RobotsKey(const UrlRecord* record) { return RobotsServerKey(record); }

bool AllDigitsWithSign(const char* name) {
  const char* p = name;
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// Name entry of the server table for the name (any entry with that key).
const TableEntry* ServerEntry(const char* name) { return TableFind(kTableServers, name, 1); }

// Canonical name as stored in its own entry; the entry's own text when the
// canonical name has no entry of its own.
const char* StoredCanonical(const TableEntry* entry) {
  const TableEntry* own = ServerEntry(entry->Value());
  return own != nullptr ? own->KeyText() : entry->KeyText();
}

// An entry keyed by an address that leads to the name first registered
// with it.
bool IsAddressEntry(const TableEntry* entry) {
  if (!entry->has_second) return false;
  in_addr parsed{};
  const std::string key = entry->KeyText();
  return inet_aton(key.c_str(), &parsed) != 0 || IsBracketedLiteral(key);
}

void SetServerFromEntry(UrlRecord* record, const TableEntry* entry, int host_key) {
  record->RealServer = entry->KeyText();
  std::string canonical = entry->Value();
  DstrSet(host_key, canonical.c_str());
  record->Server = StoredCanonical(entry);
}

void LogBoth(const char* format, const std::string& a, const std::string& b = std::string()) {
  LogWrite(kLogBoth, format, a.c_str(), b.empty() ? nullptr : b.c_str());
}

int Resolve(UrlRecord* record, int host_key, std::string* address_text);

// With VirtualHosts, whether the host restriction refuses the name: such a
// name is registered without a look-up (a link check looks it up when it
// connects).
bool RefusedBeforeLookup(UrlRecord* record, const std::string& host) {
  const char* registered = record->Server;
  record->Server = host.c_str();
  const bool refused = HostRestricted(record);
  record->Server = registered;
  return refused;
}

// A short name that did not resolve is tried once as www.<name>.com.
int CompleteShortName(UrlRecord* record, int host_key, const std::string& short_name,
                      std::string* address_text) {
  std::string completed = "www." + short_name + ".com";
  LogBoth("<br><B>Unable to resolve host: %s.  Trying: %s</B>\n", short_name, completed);
  StatAdd(kStatServers, -1);
  DstrSet(host_key, completed.c_str());
  int state = Resolve(record, host_key, address_text);
  if (state == kUnresolved) DstrSet(host_key, short_name.c_str());
  return state;
}

int Resolve(UrlRecord* record, int host_key, std::string* address_text) {
  address_text->clear();
  std::string host = DstrText(host_key);
  if (host.empty()) {
    record->Server = nullptr;
    record->RealServer = nullptr;
    return kResolvedName;
  }
  const TableEntry* known = ServerEntry(host.c_str());
  if (known != nullptr && g_settings.VirtualHosts && IsAddressEntry(known)) {
    // An address written as the host is a server of its own, not the name
    // first met at that address.
    known = nullptr;
  }
  if (known != nullptr) {
    SetServerFromEntry(record, known, host_key);
    if (known->type != kResolvedAddress) return known->type;
    host = DstrText(host_key);
  }
  StatAdd(kStatServers, 1);

  int state = kResolvedName;
  if (!IsDocumentService(record)) {
    state = kResolvedAddress;
  } else if (g_settings.DNSLookup) {
    host = ascii::ToLower(host);
    DstrSet(host_key, host.c_str());
    const bool skip_lookup = g_settings.VirtualHosts && RefusedBeforeLookup(record, host);
    std::int64_t address = skip_lookup ? -1 : KnownAddress(host.c_str());
    if (address == -1 && !g_settings.IPv6 && !skip_lookup) address = QueryNameService(host.c_str());
    if (skip_lookup) {
      // Registered as with look-ups off.
    } else if (address != -1) {
      *address_text = Dotted(static_cast<std::uint32_t>(address));
    } else if (g_settings.IPv6 && IsBracketedLiteral(host)) {
      // An IPv6 literal is its own address, as a dotted one is.
      *address_text = host;
    } else if (g_settings.IPv6 && !(*address_text = QueryAnyFamily(host.c_str())).empty()) {
      // Found among the addresses of both families.
    } else if (host.find('.') == std::string::npos) {
      state = CompleteShortName(record, host_key, host, address_text);
      host = DstrText(host_key);
    } else if (!ProxyInUse()) {
      std::string line = "  Unable to resolve host: " + host;
      ShowStatus(kDisplayPlain, line.c_str());
      LogBoth("<br><B>Unable to resolve host: %s</B>\n", host);
      state = kUnresolved;
      *address_text = host;
      StatAdd(kStatInvalidServers, 1);
    }
  }

  // A name that leads to an address already met is an alias of the server
  // first registered with it, unless names are virtual hosts.
  if (!address_text->empty() && !g_settings.VirtualHosts) {
    const TableEntry* by_address = ServerEntry(address_text->c_str());
    if (by_address != nullptr) {
      std::string canonical = by_address->Value();
      if (strcasecmp(canonical.c_str(), host.c_str()) != 0) {
        TableInsert(kTableServers, host.c_str(), canonical.c_str(), kResolvedName);
      }
      const TableEntry* entry = ServerEntry(host.c_str());
      if (entry != nullptr) SetServerFromEntry(record, entry, host_key);
      return kResolvedName;
    }
  }

  TableInsert(kTableServers, host.c_str(), nullptr, state);
  const TableEntry* entry = ServerEntry(host.c_str());
  if (entry != nullptr) {
    record->RealServer = entry->KeyText();
    record->Server = StoredCanonical(entry);
  }
  record->Flags |= FLAG_NEW_SERVER;
  if (!address_text->empty() && *address_text != host) {
    // Virtual hosts share an address: its entry keeps the first name.
    if (!g_settings.VirtualHosts || ServerEntry(address_text->c_str()) == nullptr) {
      TableInsert(kTableServers, address_text->c_str(), host.c_str(), kResolvedName);
    }
    g_net.address_by_name.emplace(ascii::ToLower(host), *address_text);
    if (!DepthExceeded(record->Depth) && !HostRestricted(record)) {
      g_net.robots_fetched.insert(RobotsKey(record));
      FetchRobots(record);
    }
  }
  return state;
}

// The transport for https connections: TLS over the session's transport,
// made at the first one from the settings of that moment (and made again
// when a new session brings another transport).
Transport* PlatformTransport(std::string* error) {
  if (!g_net.transport || g_net.transport_inner != g_session->transport) {
    TlsOptions options;
    options.ca_file = g_settings.CaFile;
    options.verify = g_settings.HttpsVerify;
    g_net.kept_tls.reset();
    g_net.transport = TlsTransport::Create(options, g_session->transport, error);
    g_net.transport_inner = g_session->transport;
  }
  if (!g_settings.KeepAlive || !g_net.transport) return g_net.transport.get();
  if (!g_net.kept_tls) g_net.kept_tls = MakeKeptAliveTransport(g_net.transport.get());
  return g_net.kept_tls.get();
}

// The transport for plain connections: the session's own, or with
// KeepAlive on one that keeps its connections (made again when a new
// session brings another transport).
Transport* PlainTransport() {
  if (!g_settings.KeepAlive || g_session->transport == nullptr) return g_session->transport;
  if (!g_net.kept_plain || g_net.kept_plain_inner != g_session->transport) {
    g_net.kept_plain = MakeKeptAliveTransport(g_session->transport);
    g_net.kept_plain_inner = g_session->transport;
  }
  return g_net.kept_plain.get();
}

void ReportConnectFailure(const char* format, const std::string& name, const std::string& address, int port,
                          const std::string& reason) {
  char text[900];
  std::snprintf(text, sizeof text, format, name.c_str(), address.c_str(), port, reason.c_str());
  ShowStatus(kDisplayPlain, text);
  LogWrite(kLogBoth, "<br><font color=RED>%s</font>\n", text);
}

// The addresses to try for a connection, in the order to try them: with
// IPv6 on, every address of both families that the name service gives;
// otherwise the one IPv4 address the resolver knows.
bool AddressesToTry(const std::string& name, int port, std::int64_t known, std::vector<sockaddr_storage>* out) {
  if (!g_settings.IPv6) {
    std::int64_t address = known != -1 ? known : QueryNameService(name.c_str());
    if (address == -1) return false;
    sockaddr_storage storage{};
    auto* to = reinterpret_cast<sockaddr_in*>(&storage);
    to->sin_family = AF_INET;
    to->sin_port = htons(static_cast<std::uint16_t>(port));
    to->sin_addr.s_addr = static_cast<std::uint32_t>(address);
    out->push_back(storage);
    return true;
  }
  std::string bare = name;
  if (IsBracketedLiteral(bare)) bare = bare.substr(1, bare.size() - 2);
  NameQuery query;
  query.name = bare.c_str();
  query.port = port;
  NameAnswer answer;
  if (!LookUp(query, &answer)) return false;
  for (const ResolvedAddress& a : answer.addresses) out->push_back(a.address);
  return !out->empty();
}

std::string AddressText(const sockaddr_storage& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, buffer, sizeof buffer);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, buffer, sizeof buffer);
  }
  return buffer;
}

// A failed connect in a few words, for the list of failed documents.
std::string ConnectFailureText(int error, int error_number, const std::string& reason) {
  if (error == kTlsHandshakeFailed || error == kTlsVerifyFailed) return "TLS: " + reason;
  if (error_number == ECONNREFUSED) return "connection refused";
  if (error_number == ETIMEDOUT) return "connection timed out";
  if (error_number == EHOSTUNREACH || error_number == ENETUNREACH) return "host unreachable";
  return error == kSocketOpenFailed ? "no socket" : "could not connect";
}

// Connect for https (straight to the server: a proxy would see the request
// in clear) and for every connection while IPv6 is on: the addresses are
// tried in order, the next one when a connect fails.
int ConnectThroughTransport(UrlRecord* record) {
  const bool tls = IsHttps(record);
  const bool proxy = ProxyInUse() && !tls;
  const char* server = record->Server != nullptr ? record->Server : "";
  const std::string target = proxy ? ProxyHostFor(record) : server;
  const int port = proxy ? ProxyPortFor(record) : record->Port;
  std::int64_t known = proxy ? static_cast<std::int64_t>(ProxyAddressFor(record)) : KnownAddress(server);
  if (known == 0xFFFFFFFFll) known = -1;
  std::vector<sockaddr_storage> addresses;
  if (!AddressesToTry(target, port, known, &addresses)) {
    g_net.connect_failure = std::string("unknown host ") + server;
    std::string line = std::string("  *** Unable to resolve host: ") + server;
    ShowStatus(kDisplayPlain, line.c_str());
    LogBoth("<br><B>Unable to resolve host: %s</B>\n", server);
    return -1;
  }
  std::string error;
  Transport* transport = tls ? PlatformTransport(&error) : PlainTransport();
  if (transport == nullptr) {
    g_net.connect_failure = "TLS: " + error;
    ReportConnectFailure("  *** Unable to connect securely to %s (%s) on port %d: %s", target, "", port, error);
    return -1;
  }
  if (tls && !g_settings.HttpsVerify && g_net.unverified_warned.insert(ascii::ToLower(server)).second) {
    LogWrite(kLogBoth,
             "<br><font color=RED>Warning: the certificate of %s is not checked (HttpsVerify FALSE).</font>\n",
             server);
  }
  const std::string server_name = record->RealServer != nullptr ? record->RealServer : server;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ConnectRequest request;
    request.address = reinterpret_cast<const sockaddr*>(&addresses[i]);
    request.address_length =
        addresses[i].ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    request.tls = tls;
    request.server_name = server_name;
    request.silence_seconds = TransferSilenceLimit(g_settings.TransferSilenceOverride);
    ConnectResult result = transport->Connect(request);
    const int connect_errno = errno;
    const std::string address = AddressText(addresses[i]);
    if (result.error == kConnectOk && result.connection != nullptr) {
      record->Socket = std::move(result.connection);
      return 0;
    }
    g_net.connect_failure = ConnectFailureText(result.error, connect_errno, result.reason);
    if (result.error == kSocketOpenFailed) {
      ShowStatus(kDisplayPlain, "  *** Error opening socket");
      continue;
    }
    if (result.error == kTlsHandshakeFailed || result.error == kTlsVerifyFailed) {
      // The server answered but could not prove itself, or spoke no TLS:
      // another address of it would say the same.
      ReportConnectFailure("  *** Unable to connect securely to %s (%s) on port %d: %s", target, address, port,
                           result.reason);
      return -1;
    }
    if (i + 1 == addresses.size()) {
      char text[600];
      std::snprintf(text, sizeof text, "  *** Unable to connect to %s: %s (%s) on port %d",
                    proxy ? "proxy server" : "host", target.c_str(), address.c_str(), port);
      ShowStatus(kDisplayPlain, text);
      LogWrite(kLogBoth, "<br><font color=RED>%s</font>\n", text);
    }
  }
  return -1;
}

// The first address of a numeric host text (bracketed IPv6 or dotted) with
// the port, without a name look-up; false for a name.
bool NumericAddress(const std::string& name, int port, sockaddr_storage* out, socklen_t* length) {
  std::string bare = name;
  if (IsBracketedLiteral(bare)) bare = bare.substr(1, bare.size() - 2);
  NameQuery query;
  query.name = bare.c_str();
  query.port = port;
  query.numeric_only = true;
  NameAnswer answer;
  if (!LookUp(query, &answer) || answer.addresses.empty()) return false;
  *out = answer.addresses.front().address;
  *length = answer.addresses.front().length;
  return true;
}

void SetIpv4(ConnectTarget* target, std::int64_t address, int port) {
  target->address = sockaddr_storage{};
  auto* to = reinterpret_cast<sockaddr_in*>(&target->address);
  to->sin_family = AF_INET;
  to->sin_port = htons(static_cast<std::uint16_t>(port));
  to->sin_addr.s_addr = static_cast<std::uint32_t>(address);
  target->address_length = sizeof(sockaddr_in);
}

// What ConnectThroughTransport would connect to first.
bool TransportTargetWithoutLookup(const UrlRecord* record, ConnectTarget* target) {
  const bool tls = IsHttps(record);
  const bool proxy = ProxyInUse() && !tls;
  const char* server = record->Server != nullptr ? record->Server : "";
  const std::string name = proxy ? ProxyHostFor(record) : server;
  const int port = proxy ? ProxyPortFor(record) : record->Port;
  std::int64_t known = proxy ? static_cast<std::int64_t>(ProxyAddressFor(record)) : KnownAddress(server);
  if (known == 0xFFFFFFFFll) known = -1;
  if (!g_settings.IPv6) {
    if (known == -1) return false;
    SetIpv4(target, known, port);
  } else if (!NumericAddress(name, port, &target->address, &target->address_length)) {
    return false;
  }
  target->tls = tls;
  target->server_name = record->RealServer != nullptr ? record->RealServer : server;
  target->silence_seconds = TransferSilenceLimit(g_settings.TransferSilenceOverride);
  return true;
}

}  // namespace

bool ConnectTargetWithoutLookup(const UrlRecord* record, ConnectTarget* target) {
  const char* server = record->Server != nullptr ? record->Server : "";
  if (!ProxyInUse()) {
    const TableEntry* entry = ServerEntry(server);
    if (entry != nullptr && entry->type == kUnresolved) return false;
  }
  if ((g_settings.Https && IsHttps(record)) || g_settings.IPv6) return TransportTargetWithoutLookup(record, target);
  std::int64_t address = ProxyAddressFor(record);
  if (address == 0xFFFFFFFFll || address == -1) return false;
  const char* name = ProxyHostFor(record);
  SetIpv4(target, address, ProxyPortFor(record));
  target->tls = false;
  target->server_name = name != nullptr ? name : "";
  target->silence_seconds = 0;
  return true;
}

void AdoptConnection(UrlRecord* record, std::unique_ptr<Connection> connection) {
  CloseConnection(record);
  const char* server = record->Server != nullptr ? record->Server : "";
  const bool through_transport = (g_settings.Https && IsHttps(record)) || g_settings.IPv6;
  if (through_transport && IsHttps(record) && !g_settings.HttpsVerify &&
      g_net.unverified_warned.insert(ascii::ToLower(server)).second) {
    LogWrite(kLogBoth,
             "<br><font color=RED>Warning: the certificate of %s is not checked (HttpsVerify FALSE).</font>\n",
             server);
  }
  record->Socket = std::move(connection);
}

const std::string& LastConnectFailure() { return g_net.connect_failure; }

static int ResolveServerNow(UrlRecord* record, int host_key) {
  std::string address_text;
  int state = Resolve(record, host_key, &address_text);
  // With https fetched too, each scheme of a server has its robots.txt read
  // at the first URL of that scheme, not only at the server's registration.
  if (g_settings.Https && state == kResolvedName && IsDocumentService(record) && record->Server != nullptr &&
      g_net.address_by_name.count(ascii::ToLower(record->Server)) != 0 &&
      g_net.robots_fetched.count(RobotsKey(record)) == 0 && !DepthExceeded(record->Depth) &&
      !HostRestricted(record)) {
    g_net.robots_fetched.insert(RobotsKey(record));
    FetchRobots(record);
  }
  return state;
}

std::int64_t KnownAddress(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  if (AllDigitsWithSign(name)) {
    // The number taken as a 32-bit value, as the C conversion would.
    unsigned long long value = std::strtoull(name + (*name == '+' || *name == '-'), nullptr, 10);
    std::uint32_t v = static_cast<std::uint32_t>(value);
    if (*name == '-') v = static_cast<std::uint32_t>(0u - v);
    return htonl(v);
  }
  in_addr parsed{};
  if (inet_aton(name, &parsed) != 0) return parsed.s_addr;
  auto found = g_net.address_by_name.find(ascii::ToLower(name));
  if (found == g_net.address_by_name.end()) return -1;
  // The index only answers while the table still holds the entry.
  const TableEntry* entry = ServerEntry(found->second.c_str());
  if (entry == nullptr) return -1;
  if (!g_settings.VirtualHosts && strcasecmp(entry->Value(), name) != 0) return -1;
  if (inet_aton(found->second.c_str(), &parsed) == 0) return -1;
  return parsed.s_addr;
}

int Connect(UrlRecord* record) {
  CloseConnection(record);
  g_net.connect_failure.clear();
  const char* server = record->Server != nullptr ? record->Server : "";
  if (!ProxyInUse()) {
    const TableEntry* entry = ServerEntry(server);
    if (entry != nullptr && entry->type == kUnresolved) {
      g_net.connect_failure = std::string("unknown host ") + server;
      std::string line = std::string("  *** Previously unresolved host: ") + server;
      ShowStatus(kDisplayPlain, line.c_str());
      LogBoth("<br><B>Previously unresolved host: %s</B>\n", server);
      return -1;
    }
  }
  if ((g_settings.Https && IsHttps(record)) || g_settings.IPv6) return ConnectThroughTransport(record);
  std::int64_t address = ProxyAddressFor(record);
  if (address == 0xFFFFFFFFll) address = -1;
  int port = ProxyPortFor(record);
  const char* target = ProxyHostFor(record);
  if (target == nullptr) target = "";
  if (address == -1) {
    address = QueryNameService(target);
    if (address == -1) {
      g_net.connect_failure = std::string("unknown host ") + target;
      std::string line = std::string("  *** Unable to resolve host: ") + server;
      ShowStatus(kDisplayPlain, line.c_str());
      LogBoth("<br><B>Unable to resolve host: %s</B>\n", server);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = static_cast<std::uint32_t>(address);
  ConnectRequest request;
  request.address = reinterpret_cast<const sockaddr*>(&to);
  request.address_length = sizeof to;
  request.server_name = target;
  ConnectResult connected = PlainTransport()->Connect(request);
  if (connected.error != kConnectOk) {
    g_net.connect_failure = ConnectFailureText(connected.error, errno, connected.reason);
  }
  if (connected.error == kSocketOpenFailed) {
    ShowStatus(kDisplayPlain, "  *** Error opening socket");
    return -1;
  }
  if (connected.error != kConnectOk || connected.connection == nullptr) {
    char text[600];
    std::snprintf(text, sizeof text, "  *** Unable to connect to %s: %s (%s) on port %d",
                  ProxyInUse() ? "proxy server" : "host", target,
                  Dotted(static_cast<std::uint32_t>(address)).c_str(), port);
    ShowStatus(kDisplayPlain, text);
    LogWrite(kLogBoth, "<br><font color=RED>%s</font>\n", text);
    return -1;
  }
  record->Socket = std::move(connected.connection);
  return 0;
}

std::string PrepareHttpsTrust() {
  if (!g_settings.Https || g_settings.CaFile.empty()) return std::string();
  std::string error;
  if (PlatformTransport(&error) != nullptr) return std::string();
  return error.empty() ? "cannot read the CA file " + g_settings.CaFile : error;
}

void InstallServerResolution() { SetServerResolution(ResolveServerNow); }
