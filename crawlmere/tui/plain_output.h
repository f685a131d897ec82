#pragma once
// Plain mode: the run's report as lines of text for a log file, written to
// the session's plain console (standard output) when there is no terminal
// to draw on (output redirected, TERM unset or unknown) and nobody needs to
// answer at the keyboard: one line per document, the plain status lines and
// message texts one to a line; errors and warnings go to standard error.
// Remote text is cleaned of control bytes as on the screen. While the
// console is not a plain one every writer here writes nothing.
#include <string>
#include <string_view>

// True while the session's console is an open plain console.
bool PlainOutputActive();

// The message that ends a run which needs the keyboard but has no terminal;
// problem is a TerminalProblem of the curses console.
std::string FormatNeedsTerminal(int problem, const char* term);

// What became of one document taken from a queue.
struct DocumentReport {
  int status = 0;              // HTTP status; 0 or less when no answer came
  std::string_view url;
  std::string_view stored;     // the local file, when it was stored
  std::string_view reason;     // why it was not stored, otherwise
  long bytes = -1;             // length of the answer; below 0 when none
};
// "200 http://host/ stored as /m/host/index.html (1234 bytes)",
// "404 http://host/x not stored: bad URL (150 bytes)",
// "--- http://host/y not retrieved: no answer"; no line end.
std::string FormatDocumentLine(const DocumentReport& report);
// One line per document, in plain mode only.
void ShowDocumentResult(const DocumentReport& report);

// Plain-mode forms of the screen writers (called by them).
void PlainStatusLine(int kind, std::string_view text);
void PlainMessage(const char* message, int kind);
