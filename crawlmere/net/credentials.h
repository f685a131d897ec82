#pragma once
// Where a credential may be sent. A typed credential is bound to the server
// and port that asked for it; a configured one goes only to servers inside
// the effective host restriction, or, when its name is a URL, to that URL's
// server; proxy credentials go only to the proxy.

#include <string>

struct UrlRecord;

// Records that the configured credential text (entry name = realm or URL)
// was handed out.
void GrantConfigured(const char* credential, const char* name, bool proxy);
// Records that the credential text was typed for the record's server and port.
void GrantTyped(const char* credential, const UrlRecord* record);
// Records that the proxy credential text was typed for the current proxy.
void GrantTypedProxy(const char* credential);
// True when the server credential text may be sent in a request for record.
bool CredentialAllowed(const UrlRecord* record, const char* credential);
// True when the proxy credential text may be sent to the proxy in use.
bool ProxyCredentialAllowed(const char* credential);
// Host (lower case) and port of an http URL; false when text is no URL.
bool UrlServerAndPort(const char* text, std::string* host, int* port);
