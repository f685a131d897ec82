#pragma once
// The full-screen terminal on standard output and standard input. The
// screen library only sets modes, clears and refreshes; display text goes
// through stdio past it, in a large buffer, so a page's status lines reach
// the terminal in a few writes. The only file that includes curses.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "crawlmere/platform/console.h"

// Why the full-screen terminal cannot be used; kTerminalUsable when it can.
enum TerminalProblem : int {
  kTerminalUsable = 0,
  kOutputNotTerminal = 1,  // standard output is a file or a pipe
  kTermUnset = 2,          // TERM unset or empty
  kTermUnknown = 3,        // TERM names no terminal of the terminal database
};

class CursesConsole : public Console {
 public:
  // Looks at standard output and TERM before anything is opened; writes
  // nothing and never ends the process. Returns a TerminalProblem.
  [[nodiscard]] static int CheckTerminal();

  CursesConsole() = default;
  CursesConsole(const CursesConsole&) = delete;
  CursesConsole& operator=(const CursesConsole&) = delete;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return out_ != nullptr; }
  void Write(std::string_view text) override;
  void Flush() override;
  void FlushBuffered() override;
  bool HasKeyboard() const override { return key_fd_ >= 0; }
  int ReadKey(long timeout_us) override;
  void DiscardTypedAhead() override;
  void Clear() override;
  void SetEcho(bool on) override;
  void SetCharacterMode(bool on) override;
  void SetNewlineTranslation(bool on) override;

 private:
  // 1 while the screen library holds the terminal in screen mode.
  volatile std::sig_atomic_t curses_active_ = 0;
  // Where display text goes while open; none when closed.
  std::FILE* out_ = nullptr;
  // Descriptor keys are read from; -1 when there is no keyboard.
  int key_fd_ = -1;
  // 1 when the standard screen was changed since its last refresh; a
  // refresh without a change writes nothing.
  int screen_touched_ = 0;
  // 1 once syncing the display's descriptor failed as unsupported (a
  // terminal or a pipe): flushes then stop asking.
  int sync_unsupported_ = 0;
  // What the screen library sends to clear the terminal, read after its
  // first clear; empty before (and for a terminal without the capability).
  std::string clear_sequence_;
  // Buffer of standard output while open.
  char buffer_[1 << 16];
};
