#pragma once
// The run sequence and the two ways a run ends early.
#include "crawlmere/base/fatal_exit.h"

struct Run;

// Entry of the crawlmere program; run is main's, borrowed for the call.
int CrawlmereMain(Run* run, int argc, char** argv);
// Orderly abort: logs closed with "Aborting.", terminal restored, exit.
[[noreturn]] void AbortRun(int status);
// Makes the engine's one way out the routine of FatalExit (base/
// fatal_exit.h) for every layer: it stops the fetch-ahead workers, closes the
// logs (once, however often an exit is reached), restores the terminal and
// ends the process with the status.
void InstallFatalExit();
void InstallSignalHandlers();
void ResetSignalHandlers();
// Runs the abort when a signal has arrived (or the out-of-memory exit when a
// worker handed it over); called at safe points and by every blocking wait
// that was interrupted.
void CheckPendingSignal();
// The new-handler of the program. On the main thread: gives up the memory
// reserve, shows "Out of memory. System Aborting." (on standard error when
// no terminal is open), closes the logs, restores the terminal and ends the
// process with status 255. On a fetch-ahead worker it touches neither the
// terminal nor the logs: it hands the exit to the main thread and waits
// there for the process to end.
[[noreturn]] void HandleOutOfMemory();
// Leaves the out-of-memory exit to the main thread and wakes it.
void HandOutOfMemoryToMainThread();
