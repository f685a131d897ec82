/*
 * Forwards fatal exits to the routine kept in the shared ports state.
 */
#include "crawlmere/base/fatal_exit.h"

#include <cstdlib>

#include "crawlmere/base/ports_state.h"

void FatalExit(int status) {
  if (g_base_ports.fatal_exit != nullptr) g_base_ports.fatal_exit(status);
  // Runs when no routine is installed.
  std::exit(status);
}

void SetFatalExit(FatalExitRoutine routine) { g_base_ports.fatal_exit = routine; }
