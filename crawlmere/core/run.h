#pragma once
// The run sequence and the two ways a run ends early.

struct Run;

// Entry of the crawlmere program; run is main's, borrowed for the call.
int CrawlmereMain(Run* run, int argc, char** argv);
// Orderly abort: logs closed with "Aborting.", terminal restored, exit.
[[noreturn]] void AbortRun(int status);
void InstallSignalHandlers();
void ResetSignalHandlers();
// Runs the abort when a signal has arrived; called at safe points and by
// every blocking wait that was interrupted.
void CheckPendingSignal();
// The new-handler of the program: gives up the memory reserve, shows "Out
// of memory. System Aborting." (on standard error when no terminal is
// open), restores the terminal and ends the process with status 255.
[[noreturn]] void HandleOutOfMemory();
