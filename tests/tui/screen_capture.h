#pragma once
// Test seam for the terminal: the session's console becomes a fake whose
// display text is kept in memory and whose keys come from a script, so
// writers, key commands and the line editor run without a screen.
#include <string>

#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/support/fake_console.h"

class ScreenCapture {
 public:
  ScreenCapture() {
    ResetTuiState();
    saved_ = g_session->console;
    g_session->console = &console_;
  }
  ~ScreenCapture() {
    g_session->console = saved_;
    ResetTuiState();
  }
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // The keys typed from now on; after them the keyboard's input has ended.
  void Keys(const std::string& keys) { console_.Keys(keys); }

  // Everything written since the last Take.
  std::string Take() { return console_.Take(); }

  FakeConsole& console() { return console_; }

 private:
  FakeConsole console_;
  Console* saved_ = nullptr;
};
