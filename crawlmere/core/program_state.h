#pragma once
// The program-wide mutable state that is not yet the Run's (core/run_state.h),
// gathered by layer. Each layer's header declares its instances with a
// one-line comment each and a reset for tests; besides these and the Run,
// nothing in the program keeps state between calls.
#include "crawlmere/base/containers_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/logs/logs_state.h"
#include "crawlmere/apps/apps_state.h"
#include "crawlmere/url/url_state.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/tui/tui_state.h"

// Puts every item above back to its state at program start, the session
// included (a system session without a console): every queued record and
// dynamic string freed, tables and schedule empty, logs closed. For tests,
// which run it before each test so that none sees another's leftovers.
void ResetProgramState();
