#pragma once
// The ports through which the base reaches the layers above it: set once by
// the engine at start, kept across the resets of the program's state.
#include "crawlmere/base/clock.h"
#include "crawlmere/base/display.h"
#include "crawlmere/base/fatal_exit.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/base/server_resolution.h"
#include "crawlmere/base/status_records.h"
#include "crawlmere/base/work_keys.h"

struct BasePorts {
  Display display;  // the status writers and the message box (SetDisplay)
  LinkAdmission admit_link = nullptr;  // the engine's admission (SetLinkAdmission)
  FatalExitRoutine fatal_exit = nullptr;  // the engine's one way out (SetFatalExit)
  ServerResolution resolve_server = nullptr;  // the network layer's resolver (SetServerResolution)
  StatusRecordSender send_status = nullptr;  // the status pipe's writer (SetStatusRecordSender)
  WorkKeys keys;  // the key commands' answers to the work (SetWorkKeys)
  SessionClockLookup session_clock = nullptr;  // the session's clock (SetSessionClock)
  SessionFilesLookup session_files = nullptr;  // the session's files (SetSessionFiles)
};
extern BasePorts g_base_ports;
