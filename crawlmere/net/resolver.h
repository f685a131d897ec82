#pragma once
// Host resolution and connections. Only this layer resolves names and
// touches sockets.
#include <cstdint>
#include <memory>
#include <string>

#include "crawlmere/base/server_resolution.h"
#include "crawlmere/platform/connection.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/platform/fetch_ahead.h"

enum ResolutionState : int { kResolvedName = 1, kResolvedAddress = 2, kUnresolved = 10 };

// ResolveServer, which making a URL record asks, is the server resolution
// port's (base/server_resolution.h); InstallServerResolution makes this
// layer's resolver answer it.
void InstallServerResolution();
// Address in network order obtained without a name-service query (a
// number, a dotted address, or a name registered with an address), or -1.
std::int64_t KnownAddress(const char* name);
// Opens a connection (through the session's transport) to the record's
// server or to the proxy and stores it in the record's Socket: 0, or -1
// after every failure has been reported.
int Connect(UrlRecord* record);
// Why the last Connect failed, in a few words ("unknown host example.org",
// "connection refused", "TLS: <reason>"); empty after one that succeeded.
const std::string& LastConnectFailure();
// With Https on and a CaFile given, makes the https transport now, so that
// trust anchors that cannot be read stop the run before it starts instead
// of failing every https document. Empty when all is well, else why.
std::string PrepareHttpsTrust();
// Where Connect would connect the record first (address, port, encryption,
// server name, silence limit), when that is known without a name look-up
// and without any report; false otherwise (Connect must find out itself).
bool ConnectTargetWithoutLookup(const UrlRecord* record, ConnectTarget* target);
// Does what a successful Connect does besides connecting (the old
// connection closed, the one warning per server whose certificate goes
// unchecked) and makes connection the record's Socket.
void AdoptConnection(UrlRecord* record, std::unique_ptr<Connection> connection);
