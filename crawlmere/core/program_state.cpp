#include "crawlmere/core/program_state.h"

void ResetProgramState() {
  // Queued records first: freeing one may close its connection and touch
  // the tables the later resets clear.
  ResetCoreState();
  ResetTuiState();
  ResetLogsState();
  ResetNetState();
  ResetUrlState();
  ResetHtmlState();
  ResetAppsState();
  ResetConfigState();
  ResetContainersState();
  ResetSession();
}
