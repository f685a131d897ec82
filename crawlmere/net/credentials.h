#pragma once
// Where a credential may be sent. Servers are compared by scheme, host name
// as written (an alias of the same address is another server) and port.
// A typed credential is bound to the server and port that asked for it. A
// configured one goes to the servers of the starting URLs ("add" lines, the
// typed starting URL, URLs that "Authorize" lines name), and, when the host
// restriction names a server or a domain, to the servers inside it by name;
// when its entry name is itself a URL, to that URL's server. Proxy
// credentials go only to the proxy.

#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/net/net_state.h"

struct UrlRecord;

// Records that the configured credential text (entry name = realm or URL)
// was handed out.
void GrantConfigured(const char* credential, const char* name, bool proxy);
// Records that the credential text was typed for the record's server.
void GrantTyped(const char* credential, const UrlRecord* record);
// Records that the proxy credential text was typed for the current proxy.
void GrantTypedProxy(const char* credential);
// Binds the credential text to one server (proxy: to that proxy), as a
// typed credential read back from a recovery file.
void GrantBound(const char* credential, const ServerKey& server, bool proxy);
// Adds the server of a starting URL (as the crawl would read the text: no
// scheme means http) to the servers configured credentials may go to.
// Texts naming no server (mailto:, a scheme without a default port) add
// nothing.
void BindStartingUrl(const char* text);
// True when the server credential text may be sent in a request for record.
bool CredentialAllowed(const UrlRecord* record, const char* credential);
// True when the proxy credential text may be sent to the proxy in use.
bool ProxyCredentialAllowed(const char* credential);

// The server of an absolute URL "scheme://[user@]host[:port]..." (host in
// lower case, port defaulting by scheme); false when text is no such URL.
bool ServerKeyOfUrl(std::string_view text, ServerKey* key);
// The server of a record: its service without the colon, its host name as
// written (RealServer) in lower case, its port.
ServerKey ServerKeyOfRecord(const UrlRecord* record);
// "scheme://host[:port]/", the port left out when it is the scheme's
// default; reads back through ServerKeyOfUrl to the same key.
std::string ServerKeyUrl(const ServerKey& key);
// Splits the name of a credential bound to one server, "URL realm" (an
// absolute URL, blanks, then the realm), into the server and the realm;
// false for any other name (a realm, or a URL alone).
bool SplitBoundName(std::string_view name, ServerKey* server, std::string* realm);
// The servers the typed (or bound) credential text is bound to, in the order
// they were bound; proxy selects proxy credentials.
std::vector<ServerKey> BoundServers(const char* credential, bool proxy);
// The servers of the starting URLs ("add" lines, the typed starting URL).
const std::vector<ServerKey>& StartingServers();
