#pragma once
// The ports through which the base reaches the layers above it: set once by
// the engine at start, kept across the resets of the program's state.
#include "crawlmere/base/clock.h"
#include "crawlmere/base/display.h"
#include "crawlmere/base/fatal_exit.h"
#include "crawlmere/base/link_admission.h"

struct BasePorts {
  Display display;  // the status writers and the message box (SetDisplay)
  LinkAdmission admit_link = nullptr;  // the engine's admission (SetLinkAdmission)
  FatalExitRoutine fatal_exit = nullptr;  // the engine's one way out (SetFatalExit)
  SessionClockLookup session_clock = nullptr;  // the session's clock (SetSessionClock)
};
extern BasePorts g_base_ports;
