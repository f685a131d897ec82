#pragma once
// HTTP/1.0 requests, the transfer into a spool file, and credentials.

struct UrlRecord;

// Product limit on a silent transfer, in seconds.
inline constexpr int kTransferSilenceSeconds = 120;

int SendRequest(UrlRecord* record, const char* method);
bool BuildRequest(UrlRecord* record, int text_key, const char* method);
long ReadResponse(UrlRecord* record, bool head);
int ProbeUrl(UrlRecord* record);
const char* RealmCredential(UrlRecord* record, const char* realm, bool asked);
const char* ProxyRealmCredential(const char* realm, bool asked);
