// Interrupt and termination signals. The handler only records the signal;
// the orderly abort runs outside it, at the next safe point, so that it never
// meets a log line or a screen update half written.
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"

namespace {

// A worker's out-of-memory hand-over outranks the signal that carries it.
extern "C" void RecordSignal(int signal_number) {
  int expected = g_pending_signal.load();
  if (expected != kPendingOutOfMemory) g_pending_signal.compare_exchange_strong(expected, signal_number);
}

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
  const int signal_number = g_pending_signal.exchange(0);
  if (signal_number == 0) return;
  if (signal_number == kPendingOutOfMemory) HandleOutOfMemory();
  AbortRun(signal_number);
}

void HandOutOfMemoryToMainThread() {
  g_pending_signal = kPendingOutOfMemory;
  // Wakes the main thread from whatever wait it is in (the workers block
  // every signal, so the process's signal reaches it); without the
  // handler in place it finds the hand-over at its next safe point.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == RecordSignal) ::kill(::getpid(), SIGINT);
}
