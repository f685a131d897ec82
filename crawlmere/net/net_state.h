#pragma once
// Program-wide state of the net layer; gathered in core/program_state.h.
#include <ctime>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crawlmere/net/cookies.h"
#include "crawlmere/platform/fetch_ahead.h"
#include "crawlmere/platform/public_suffix.h"
#include "crawlmere/platform/server_pace.h"
#include "crawlmere/platform/tls_transport.h"
#include "crawlmere/net/validators.h"
#include "crawlmere/url/robots_rfc.h"

// A server as credentials are bound to it: the scheme ("http"), the host
// name as written in the URL (lower case; a name that is only an alias of
// the same address is another server), and the port. The scheme is part of
// the key so that a credential bound to one scheme never goes to another.
struct ServerKey {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const ServerKey&) const = default;
};

// Who may receive one credential text (keyed by the Base64 text itself, so
// a grant follows the text, not a table slot that may be overwritten).
struct CredentialGrant {
  bool proxy = false;        // a proxy credential
  bool typed = false;        // bound to one server (or proxy): typed at a prompt
  ServerKey server;          // the server (or proxy) it is bound to (typed)
  std::string name;          // configured entry name: a realm or a URL (not typed)
};

struct NetState {
  // Why the last Connect failed ("unknown host", "connection refused" ...);
  // empty after one that succeeded.
  std::string connect_failure;
  // Lower-case server name -> dotted address of the address entry of the
  // server table that names it; spares KnownAddress a scan of the table.
  std::map<std::string, std::string> address_by_name;
  // Time at which the last retrieval ended; 0 at start.
  std::time_t last_request_time = 0;
  // The same moment on the monotonic clock, in microseconds; paces requests
  // by fractions of a second (RateLimits).
  long long last_request_us = 0;
  // The Retry-After value of the last answer read; empty when it had none.
  std::string retry_after;
  // Bytes the last answer took on the wire (its coded size, which a decoded
  // answer's Length is not).
  long answer_wire_bytes = 0;
  // Proxy credential in use (a text of the proxy credential table); none at
  // start, cleared whenever the proxy setting changes.
  const char* current_proxy_credential = nullptr;
  // Credential text -> the servers it may be sent to.
  std::map<std::string, std::vector<CredentialGrant>> credential_grants;
  // Servers (lower-case name, scheme, port) whose robots.txt was fetched.
  std::set<std::string> robots_fetched;
  // With RobotsRfc: what each server's robots.txt says to this program, by
  // the same key as robots_fetched.
  std::map<std::string, RobotsRfcRules> robots_rules;
  // With RobotsRfc: when the last request to each server with a Crawl-delay
  // was sent, by the same key.
  std::map<std::string, std::time_t> crawl_delay_sent;
  // With Sitemaps: the Sitemap lines of each server's robots.txt, by the
  // same key.
  std::map<std::string, std::vector<std::string>> robots_sitemaps;
  // With Sitemaps: servers (same key) whose sitemaps have been read.
  std::set<std::string> sitemaps_read;
  // Servers (canonical name, https) already warned about as unverified.
  std::set<std::string> unverified_warned;
  // Transport for https connections (TLS over the session's transport);
  // made at the first one from the settings of that moment.
  std::unique_ptr<TlsTransport> transport;
  Transport* transport_inner = nullptr;  // the session's transport it wraps
  // With KeepAlive on: the kept-alive transports over the session's
  // transport (remade when the session's transport changes) and over the
  // https one above. Declared after it, so they go first.
  std::unique_ptr<Transport> kept_plain;
  Transport* kept_plain_inner = nullptr;
  std::unique_ptr<Transport> kept_tls;
  // Servers of the starting URLs ("add" lines and the typed starting URL):
  // configured credentials may go there.
  std::vector<ServerKey> starting_servers;
  // With RateLimits and Connections above 1: the pace of each server,
  // shared by the crawl and the workers; made at its first use. Declared
  // before the pool, whose workers use it, so that it goes after them.
  std::unique_ptr<ServerPace> server_pace;
  // The workers that request documents ahead (Connections above 1); made
  // at the first document that could be requested ahead.
  std::unique_ptr<FetchAheadPool> fetch_ahead;
  // Number of credential prompts so far; tells a probe whether a challenge
  // was answered at all.
  long credentials_asked = 0;
  // errno of the failed read that ended the last transfer (the record has
  // FLAG_READ_FAILED); 0 when it ended otherwise. Says why in the log line.
  int transfer_read_error = 0;
  // A redirection target (as the Location line gave it) that is stored
  // under the local name of the document that redirected to it; the crawl
  // requests it in that document's place. Empty when there is none.
  std::string same_name_redirect;
  // With Revalidate: the validators kept for the mirror's copies, read from
  // the mirror at their first use in the run.
  ValidatorStore validators;
  bool validators_loaded = false;
  // The record whose answer is being read, and the ETag that answer gave.
  const UrlRecord* answer_record = nullptr;
  std::string answer_etag;
  // With Cookies on: a redirection of the document to its very own URL,
  // followed like same_name_redirect when its answer set a cookie (a
  // cookie wall). Empty when there is none.
  std::string same_url_redirect;
  // With Cookies on: the public suffix list, and the run's cookie store
  // over it (declared after it, so it goes first). Crawl thread only.
  std::unique_ptr<PublicSuffixList> public_suffixes;
  std::unique_ptr<CookieJar> cookies;
};

// The net layer's program-wide state.
extern NetState g_net;

// Placeholder credential: Base64 of "-:-", standing for "no credential".
inline constexpr const char* kNoCredential = "LTot";

// Forgets everything above (tests, and a new run).
void ResetNetState();
// Clears the proxy credential in use; called when the proxy setting changes.
void ClearCurrentProxyCredential();
