#pragma once
// Pieces of the settings module exposed to its tests.
#include <string>

#include "crawlmere/config/host_lookup.h"

// The default User from what the system reports: the login name (none when
// the user has no password entry, which keeps the previous text), the host
// name (none when it could not be read) and the node name. Returns
// "login@official-name", or an empty text when no name could be looked up.
std::string ComposeDefaultUser(const std::string& previous, const char* login, const char* host_name,
                               const char* node_name, HostLookupFunction lookup);

// Seconds to add to a local clock reading to obtain UTC at the given time.
int TimeZoneOffsetAt(long now);
