#pragma once
// The terminal: full-screen set-up and restore, status lines, sizes,
// progress, the depth display, message boxes and key polling. Formatters
// return text and touch nothing; the writers write nothing while no terminal
// is open (unit tests). Display text goes through stdio with "\n\r" line
// ends; the screen library only sets modes, clears and refreshes.
#include <string>
#include <string_view>

#include "crawlmere/base/display.h"

// Makes the terminal the display of every layer (SetDisplay): ShowStatus,
// ShowProgress, ShowSize, FlushPendingOutput and MessageBox write here.
void InstallTerminalDisplay();

// Full-screen mode: keys one at a time without echo, newline translation on,
// screen cleared. An unknown terminal type ends the process (screen library).
void OpenTerminal();
// Ends screen mode and writes "\n\r". Safe to call twice and from every exit
// path, aborts included.
void RestoreTerminal();
bool TerminalIsOpen();
void ClearScreen();
// Flushes standard output to the device and refreshes the screen.
void FlushOutput();
// Discards keys typed ahead, then FlushOutput.
void FlushInput();
// label + text + "\n\r"; a text that would make the line longer than 75 is
// shown by its first and last 30 characters.
void PrintLabelled(const char* label, const char* text);
void ShowCurrentUrl(const char* url, const char* file);
void ShowDepth(long depth, long at_depth, long q1, long q2, long q3);
// A key when one is waiting, else -1 (never waits).
int PollKey();
// Waits for a key; -1 when there is no keyboard or its input has ended.
int WaitKey();
// Holds a listing while a key is pressed, until the next key.
void SkipKey();

// Remote text (URLs, names, realms, titles) made safe for the terminal:
// every byte of a control (bytes below 32 and 127; C1 controls, as single
// bytes 0x80..0x9F or in their UTF-8 form C2 80..C2 9F; in UTF-8 the
// bidirectional marks, embeddings, overrides and isolates U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069 and the separators U+2028, U+2029) becomes
// "?", so no escape sequence, cursor movement, reordering or line break
// taken from a page or a header reaches the screen. Other whole UTF-8
// characters pass unchanged. The length stays the same.
std::string TerminalText(std::string_view text);

// Pure formatters behind the writers above.
// The label of a status line kind, blank-padded to its width ("" for -1).
const char* StatusLabel(int kind);
std::string FormatLabelled(const char* label, const char* text);
std::string FormatSize(int mode, long bytes);
std::string FormatDepth(long depth, long max_depth, long at_depth, long q1, long q2, long q3);
// The box as drawn, from the blank line before it to the closing separator.
std::string FormatMessageBox(const char* message, int kind);
