#pragma once
// Host resolution and connections. Only this layer resolves names and
// touches sockets.
#include <cstdint>

struct UrlRecord;

enum ResolutionState : int { kResolvedName = 1, kResolvedAddress = 2, kUnresolved = 10 };

int ResolveServer(UrlRecord* record, int host_key);
// Address in network order obtained without a name-service query, or -1.
std::int64_t KnownAddress(const char* name);
int Connect(UrlRecord* record);
void CloseConnection(UrlRecord* record);
