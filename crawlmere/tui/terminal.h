#pragma once
// The terminal: full-screen set-up and restore, status lines, sizes,
// progress, the depth display, message boxes and key polling. Formatters
// return text and touch nothing; the writers write nothing while no terminal
// is open (unit tests).
#include <string>

enum DisplayKind : int { kDisplayPlain = -1, kDisplayError = 0, kDisplayLink = 1, kDisplayImage = 2, kDisplayMapLink = 3 };
enum MessageKind : int { kMessageInformation = 0, kMessageWarning = 1, kMessageError = 2 };

void OpenTerminal();
// Safe to call twice and from every exit path.
void RestoreTerminal();
bool TerminalIsOpen();
void ClearScreen();
void FlushOutput();
void FlushInput();
void PrintLabelled(const char* label, const char* text);
void ShowStatus(int kind, const char* text);
void ShowProgress(double percent);
void ShowSize(int mode, long bytes);
void ShowCurrentUrl(const char* url, const char* file);
void ShowDepth(long depth, long at_depth, long q1, long q2, long q3);
int MessageBox(const char* message, int kind);
int PollKey();
int WaitKey();
void SkipKey();

// Pure formatters behind the writers above.
const char* StatusLabel(int kind);
std::string FormatLabelled(const char* label, const char* text);
std::string FormatSize(int mode, long bytes);
std::string FormatDepth(long depth, long max_depth, long at_depth, long q1, long q2, long q3);
std::string FormatMessageBox(const char* message, int kind);
