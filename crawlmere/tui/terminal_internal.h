#pragma once
// Helpers shared by the terminal writers, the key commands and the prompts.
// Only the tui layer includes this header (and tests of it).
#include <string>
#include <string_view>

// Writes display text to the open terminal; nothing when none is open.
void ScreenWrite(std::string_view text);
void ScreenPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flush of a status writer: done now when the last flush is older than the
// flush interval, otherwise left for the next flush.
void FlushOutputSoon();

// A monotonic clock in microseconds, for the throttles of the display and of
// the keyboard polls.
long long MonotonicMicroseconds();

// Terminal mode switches of the prompts. Each does nothing while the screen
// library is not active.
void SetEcho(bool on);
// On: keys arrive one at a time (cbreak); off: line at a time.
void SetCharacterMode(bool on);
// On: carriage return is read as newline and newline written as both (nl).
void SetNewlineTranslation(bool on);

// Writes the prompt of a line-editor answer, switching to single keys
// first: a key typed as soon as the prompt is seen then reaches the editor
// and is not taken by the terminal's own line editing (its erase and kill
// keys) in the moment before the editor starts.
void ShowPrompt(const char* text);

// Sleeps, letting a pending signal's abort run when the sleep is cut short.
void SleepMicroseconds(long microseconds);

// Reads a line from the keyboard exactly as typed, up to a newline or
// carriage return (not included) or the end of input; for passwords, which
// the terminal must not echo. Returns false when there is no keyboard.
bool ReadSecretLine(std::string* out);

// A typed number as the prompts read it: text that is not a number reads as
// 0, values beyond the range of int are clamped to it.
long ReadDecimal(const char* text);

// The credential prompt the key port's AskCredentials asks (line editor).
void TerminalAskCredentials(const char* kind, const char* realm, int key);
