#pragma once
// The ports through which the base reaches the layers above it: set once by
// the engine at start, kept across the resets of the program's state.
#include "crawlmere/base/display.h"

struct BasePorts {
  Display display;  // the status writers and the message box (SetDisplay)
};
extern BasePorts g_base_ports;
