/*
 * Writes a plain, line-by-line report when the session's console is open and not full screen;
 * without such a console every call does nothing. Document results and plain status lines go to
 * the console, while errors and warnings go to standard error after the console is flushed, so the
 * lines keep their order. Any text from URLs, servers or the environment passes through
 * TerminalText before it is written. FormatNeedsTerminal builds the message for an interactive run
 * that lacks a terminal.
 */
#include "crawlmere/tui/plain_output.h"

#include <cstdio>
#include <string>

#include "crawlmere/base/session.h"
#include "crawlmere/platform/console.h"
#include "crawlmere/platform/curses_console.h"
#include "crawlmere/tui/terminal.h"

namespace {

// The session's console when it is an open plain one.
Console* PlainConsoleInUse() {
  // The session may have no console, so null is checked first.
  Console* console = g_session->console;
  return console != nullptr && console->IsOpen() && !console->IsFullScreen() ? console : nullptr;
}

void WriteLine(Console* console, std::string_view text) {
  std::string line(text);
  line += '\n';
  console->Write(line);
  console->Flush();
}

// Errors and warnings: after what the report holds so far.
void WriteErrorLine(Console* console, std::string_view text) {
  // The console is flushed first, so its earlier lines appear before the stderr line.
  console->Flush();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

bool PlainOutputActive() { return PlainConsoleInUse() != nullptr; }

std::string FormatNeedsTerminal(int problem, const char* term) {
  std::string why;
  switch (problem) {
    case kOutputNotTerminal:
      why = "standard output is not a terminal";
      break;
    case kTermUnset:
      why = "TERM is not set";
      break;
    // Any other problem value is reported as a TERM naming no known terminal.
    default:
      why = "TERM \"" + TerminalText(term != nullptr ? term : "") + "\" names no known terminal";
      break;
  }
  return "crawlmere: this run is interactive and needs a terminal (" + why +
         ").\n"
         "  Run it in a terminal, or set \"Interactive false\" and give the URLs with \"add\" lines\n"
         "  to run it without one.\n";
}

std::string FormatDocumentLine(const DocumentReport& report) {
  // For example, status 200, stored "a/index.html" and 1 byte give "200 URL stored as a/index.html
  // (1 byte)"; with status 0 and nothing stored, the line reads "--- URL not retrieved: reason".
  std::string line = report.status > 0 ? std::to_string(report.status) : "---";
  line += ' ';
  line += TerminalText(report.url);
  if (!report.stored.empty()) {
    line += " stored as ";
    line += TerminalText(report.stored);
  } else {
    line += report.status > 0 ? " not stored: " : " not retrieved: ";
    line += TerminalText(report.reason);
  }
  // A negative byte count leaves the size out.
  if (report.bytes >= 0) {
    line += " (";
    line += std::to_string(report.bytes);
    line += report.bytes == 1 ? " byte)" : " bytes)";
  }
  return line;
}

void ShowDocumentResult(const DocumentReport& report) {
  if (Console* console = PlainConsoleInUse()) WriteLine(console, FormatDocumentLine(report));
}

void PlainStatusLine(int kind, std::string_view text) {
  Console* console = PlainConsoleInUse();
  if (console == nullptr) return;
  // Line ends a caller put at the end are the screen's; the plain line has
  // its own.
  std::size_t body = text.size();
  while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
  // For example, "done\r\n" is written as "done".
  text = text.substr(0, body);
  if (kind == kDisplayPlain) {
    WriteLine(console, TerminalText(text));
  } else if (kind == kDisplayError) {
    WriteErrorLine(console, "ERROR: " + TerminalText(text));
  }
  // The links found in a document are in the logs; the plain report keeps
  // to one line per document.
}

void PlainMessage(const char* message, int kind) {
  Console* console = PlainConsoleInUse();
  if (console == nullptr) return;
  // An unknown kind gets no heading and goes to the console.
  const char* heading = kind == kMessageInformation ? "Information: "
                        : kind == kMessageWarning   ? "Warning: "
                        : kind == kMessageError     ? "ERROR: "
                                                    : "";
  std::string line = heading + TerminalText(message != nullptr ? message : "");
  if (kind == kMessageWarning || kind == kMessageError) {
    WriteErrorLine(console, line);
  } else {
    WriteLine(console, line);
  }
}
