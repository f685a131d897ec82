#include "crawlmere/core/program_state.h"

#include "crawlmere/apps/applications.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/run.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/tui/terminal.h"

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
  // Every layer's status lines and messages go to the terminal, its links
  // to the engine's admission, its servers to the network's resolver, and
  // its status records to the status pipe.
  InstallTerminalDisplay();
  InstallLinkAdmission();
  InstallServerResolution();
  InstallStatusPipe();
  InstallFatalExit();
}
