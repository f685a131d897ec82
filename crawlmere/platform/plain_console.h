#pragma once
// The console of plain mode, for runs without a usable terminal (output to
// a file or a pipe, TERM unset or unknown): display text goes to standard
// output as plain lines, each sent on as soon as it is complete, so a log
// file read during the run, or cut short by a signal, holds every line so
// far. No screen library, no screen-control bytes, no keyboard; the mode
// switches and clearing do nothing.
#include <cstdio>
#include <string_view>

#include "crawlmere/platform/console.h"

class PlainConsole : public Console {
 public:
  // Writes to out (standard output when none is given); borrowed.
  explicit PlainConsole(std::FILE* out = nullptr) : stream_(out) {}
  PlainConsole(const PlainConsole&) = delete;
  PlainConsole& operator=(const PlainConsole&) = delete;

  void Open() override;
  // Sends what is held; writes nothing of its own.
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Write(std::string_view text) override;
  void Flush() override;
  void FlushBuffered() override;
  bool HasKeyboard() const override { return false; }
  int ReadKey(long) override { return kConsoleEndOfInput; }
  void DiscardTypedAhead() override {}
  void Clear() override {}
  void SetEcho(bool) override {}
  void SetCharacterMode(bool) override {}
  void SetNewlineTranslation(bool) override {}
  bool IsFullScreen() const override { return false; }

 private:
  std::FILE* out() const { return stream_ != nullptr ? stream_ : stdout; }

  std::FILE* stream_;
  bool open_ = false;
};
