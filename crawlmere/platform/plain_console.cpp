/*
 * Passes text to the stream only while open, and flushes whenever a write ends with a newline, so
 * each complete line leaves at once.
 */
#include "crawlmere/platform/plain_console.h"

void PlainConsole::Open() { open_ = true; }

void PlainConsole::Close() {
  if (!open_) return;
  open_ = false;
  std::fflush(out());
}

void PlainConsole::Write(std::string_view text) {
  if (!open_) return;
  std::fwrite(text.data(), 1, text.size(), out());
  if (!text.empty() && text.back() == '\n') std::fflush(out());
}

void PlainConsole::Flush() { std::fflush(out()); }

void PlainConsole::FlushBuffered() { std::fflush(out()); }
