#pragma once
// Program-wide state of the config layer; gathered in core/program_state.h.
#include "crawlmere/base/settings.h"
#include "crawlmere/config/host_lookup.h"
#include "crawlmere/config/settings.h"

// Zeroes the settings (the state at program start).
void ResetConfigState();
