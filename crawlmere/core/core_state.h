#pragma once
// Program-wide state of the core layer; gathered in core/program_state.h.
#include <atomic>
#include <csignal>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Signal number recorded by the handler and not yet acted on; 0 when none,
// kPendingOutOfMemory when a fetch-ahead worker ran out of memory and left
// the exit to the main thread. Lock-free, so a handler and a worker may set
// it.
extern std::atomic<int> g_pending_signal;
constexpr int kPendingOutOfMemory = -1;
// Local file name form of the Index setting.
extern std::string g_local_index_name;
// Set once the orderly abort has begun, so that it never runs twice.
extern bool g_abort_in_progress;
// Memory held back at start and given up when an allocation fails, so that
// the out-of-memory report can still be shown.
extern void* g_memory_reserve;

// What a run answers for at its end beyond the statistics.
struct RunReport {
  // A starting URL ("add" line or the typed one) and its admission result.
  struct Start {
    std::string url;
    int admit_result = 0;
  };
  // A document that failed, and why ("404 bad URL", "connection refused").
  struct Failure {
    std::string url;
    std::string reason;
  };
  // Every starting URL, in the order admitted.
  std::vector<Start> starts;
  // The documents that failed, in crawl order; kept with HonestResults only.
  std::vector<Failure> failures;
  // Warnings of the configuration reading waiting for the local log (under
  // a terminal, where they cannot be shown when found).
  std::vector<std::string> config_warnings;
};

// g_session, the session the program runs with, is declared with Session
// in base/session.h.

// Frees every queued record and clears the rest of the core state (tests).
void ResetCoreState();
// Points g_session back at a fresh system session without a console (tests).
void ResetSession();
