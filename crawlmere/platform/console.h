#pragma once
// The terminal side of the platform boundary: where display text goes and
// keys come from. A console may be a full-screen terminal (curses) or a
// plain line-oriented one; the mode switches do nothing where they mean
// nothing. Nothing here knows the rest of the program: the callers flush
// what they hold back and act on signals (see ReadKey).
#include <string_view>

// Results of ReadKey besides a key byte (0 to 255).
enum ConsoleKeyResult : int {
  kConsoleNoKey = -1,        // none came within the limit
  kConsoleEndOfInput = -2,   // no keyboard, its input ended, or it failed
  kConsoleInterrupted = -3,  // a signal cut the wait short; nothing read
};

class Console {
 public:
  virtual ~Console() = default;
  // Takes the terminal: keys one at a time without echo, newline
  // translation on, screen cleared and shown. May end the process when the
  // terminal type is unknown (the screen library does).
  virtual void Open() = 0;
  // Gives the terminal back, then writes "\n\r" after anything still held.
  // Safe to call twice, before Open, and from an abort that arrives during
  // an earlier Close.
  virtual void Close() = 0;
  // True between Open and Close (or for a console that is always open).
  virtual bool IsOpen() const = 0;
  // Writes display text as given (held in a buffer until a flush). Nothing
  // while closed.
  virtual void Write(std::string_view text) = 0;
  // Sends held text to the device and brings the screen up to date.
  virtual void Flush() = 0;
  // Sends held text to the device only; cheaper than Flush.
  virtual void FlushBuffered() = 0;
  // True while keys can be read at all.
  virtual bool HasKeyboard() const = 0;
  // One key byte when one arrives within timeout_us microseconds (0: do not
  // wait), otherwise a ConsoleKeyResult.
  virtual int ReadKey(long timeout_us) = 0;
  // Discards keys typed ahead and not yet read.
  virtual void DiscardTypedAhead() = 0;
  // Clears the screen (on the device at the next Flush).
  virtual void Clear() = 0;
  // Mode switches of prompts. Echo: typed keys are shown. Character mode:
  // keys arrive one at a time rather than a line at a time. Newline
  // translation: carriage return is read as newline, newline written as both.
  virtual void SetEcho(bool on) = 0;
  virtual void SetCharacterMode(bool on) = 0;
  virtual void SetNewlineTranslation(bool on) = 0;
  // False for a line-oriented console: its text is plain lines for a log
  // file, with no screen drawing, no screen-control bytes and no keyboard.
  virtual bool IsFullScreen() const { return true; }
};
