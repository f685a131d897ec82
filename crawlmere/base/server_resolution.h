#pragma once
// The server resolution port: making a URL record registers its server
// through ResolveServer, which the network layer answers (the program
// installs its resolver at start); with none installed no server is
// registered.

struct UrlRecord;

// Registers the server named by dynamic string host_key in the server table
// and sets the record's Server (canonical name) and RealServer (the name as
// written); may rewrite the host text (lower case, canonical name, or a
// short name completed once to www.<name>.com). Returns 1 registered, 2
// registered for another service (resolved again later), 10 unresolvable
// (and 10, with nothing done, when no resolver is installed).
// A new server resolved to a new address has its robots.txt fetched.
int ResolveServer(UrlRecord* record, int host_key);

using ServerResolution = int (*)(UrlRecord* record, int host_key);
// Installs the resolver ResolveServer asks, until the next call; kept
// across the resets of the program's state.
void SetServerResolution(ServerResolution resolution);
