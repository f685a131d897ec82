#pragma once
// Program-wide state of the net layer; gathered in core/program_state.h.
#include <ctime>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crawlmere/platform/tls_transport.h"

// Who may receive one credential text (keyed by the Base64 text itself, so
// a grant follows the text, not a table slot that may be overwritten).
struct CredentialGrant {
  bool proxy = false;        // a proxy credential
  bool typed = false;        // typed at a prompt: bound to server and port
  std::string server;        // lower-case server (or proxy) that asked (typed)
  int port = 0;              // its port (typed)
  bool https = false;        // it asked over https (typed)
  std::string name;          // configured entry name: a realm or a URL (not typed)
};

struct NetState {
  // Lower-case server name -> dotted address of the address entry of the
  // server table that names it; spares KnownAddress a scan of the table.
  std::map<std::string, std::string> address_by_name;
  // Time at which the last retrieval ended; 0 at start.
  std::time_t last_request_time = 0;
  // Proxy credential in use (a text of the proxy credential table); none at
  // start, cleared whenever the proxy setting changes.
  const char* current_proxy_credential = nullptr;
  // Credential text -> the servers it may be sent to.
  std::map<std::string, std::vector<CredentialGrant>> credential_grants;
  // Servers (lower-case name, scheme, port) whose robots.txt was fetched.
  std::set<std::string> robots_fetched;
  // Servers (canonical name, https) already warned about as unverified.
  std::set<std::string> unverified_warned;
  // Transport for https connections (TLS over the POSIX transport); made at
  // the first one from the settings of that moment.
  std::unique_ptr<TlsTransport> transport;
  // Number of credential prompts so far; tells a probe whether a challenge
  // was answered at all.
  long credentials_asked = 0;
};

// The net layer's program-wide state.
extern NetState g_net;

// Placeholder credential: Base64 of "-:-", standing for "no credential".
inline constexpr const char* kNoCredential = "LTot";

// Forgets everything above (tests, and a new run).
void ResetNetState();
// Clears the proxy credential in use; called when the proxy setting changes.
void ClearCurrentProxyCredential();
