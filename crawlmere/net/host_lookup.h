#pragma once
// Host database queries made while the settings are loaded: the official
// name of this host for the default User, and the address of a proxy.
#include "crawlmere/base/session.h"

// Looks name up with the session's name resolver (IPv4 only, canonical name
// requested); true when found, with the official name and first address in
// *answer. An empty or missing name is not found.
bool LookupHost(const char* name, HostAnswer* answer);
