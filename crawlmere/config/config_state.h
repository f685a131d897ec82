#pragma once
// Program-wide state of the config layer; gathered in core/program_state.h.
#include "crawlmere/config/host_lookup.h"
#include "crawlmere/config/settings.h"

// The settings record: one per program.
extern Settings g_settings;
// Host database used for the default User and the proxy; tests put a
// resolver of their own here so that nothing leaves the machine.
extern HostLookupFunction g_host_lookup;

// Zeroes the settings (the state at program start) and restores the system
// resolver.
void ResetConfigState();
