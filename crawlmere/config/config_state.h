#pragma once
// Program-wide state of the config layer; gathered in core/program_state.h.
#include "crawlmere/config/host_lookup.h"
#include "crawlmere/config/settings.h"

// The settings record: one per program.
extern Settings g_settings;

// Zeroes the settings (the state at program start).
void ResetConfigState();
