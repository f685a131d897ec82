#pragma once
// The seam through which the settings look host names up. The look-up
// itself belongs to the net layer; tests swap in a resolver of their own.
#include "crawlmere/base/session.h"  // HostLookupFunction
#include "crawlmere/net/host_lookup.h"
