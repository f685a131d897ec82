// Interrupt and termination signals. The handler only records the signal;
// the orderly abort runs outside it, at the next safe point, so that it never
// meets a log line or a screen update half written.
#include <csignal>

#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"

namespace {

extern "C" void RecordSignal(int signal_number) { g_pending_signal = signal_number; }

void SetAction(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read, connect or wait returns EINTR, and its
  // caller then runs CheckPendingSignal.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  SetAction(SIGINT, RecordSignal);
  SetAction(SIGTERM, RecordSignal);
  // A peer that closed its end (server socket, status program) must show up
  // as a failed write, not end the process.
  SetAction(SIGPIPE, SIG_IGN);
}

void ResetSignalHandlers() {
  SetAction(SIGINT, SIG_DFL);
  SetAction(SIGTERM, SIG_DFL);
}

void CheckPendingSignal() {
  const int signal_number = g_pending_signal;
  if (signal_number == 0) return;
  g_pending_signal = 0;
  AbortRun(signal_number);
}
