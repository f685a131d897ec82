#pragma once
// The proxy a request goes through: the ProxyHost and ProxyPort settings,
// or the record's own server when no proxy is in use.
#include <cstdint>

struct UrlRecord;

// Sets ProxyHost ("none" turns the proxy off) and looks its address up;
// 1 when the proxy is in use, 0 when it is off or its name is unknown.
int SetProxyHost(const char* name);
void SetProxyPort(int port);
// 1 when requests go through the proxy, 0 when they go straight.
int ProxyInUse();
// The host, address (network order; all ones when unknown) and port a
// request for the record is sent to.
const char* ProxyHostFor(const UrlRecord* record);
std::uint32_t ProxyAddressFor(const UrlRecord* record);
int ProxyPortFor(const UrlRecord* record);
