#pragma once
// The one way out after a fatal error whose message the caller has shown.

// Ends the process with status through the exit the engine installs at
// start (SetFatalExit), which stops the fetch-ahead workers, closes the logs
// (once, however often an exit is reached) and restores the terminal; with
// none installed the process simply ends. Never called from a fetch-ahead
// worker.
[[noreturn]] void FatalExit(int status);

// An exit routine; it never returns.
using FatalExitRoutine = void (*)(int status);
// Installs the routine FatalExit runs, until the next call; kept across the
// resets of the program's state.
void SetFatalExit(FatalExitRoutine routine);
