#pragma once
// The seam through which the settings look host names up. The look-up
// itself belongs to the net layer; tests swap in a resolver of their own.
#include "crawlmere/net/host_lookup.h"

// Looks a name up in the host database; true when it was found.
using HostLookupFunction = bool (*)(const char* name, HostAnswer* answer);
