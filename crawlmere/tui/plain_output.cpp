#include "crawlmere/tui/plain_output.h"

#include <cstdio>
#include <string>

#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/tui_state.h"

namespace {

// Each line is sent at once: a log file read while the run goes on, or cut
// short by a signal, holds every line reported so far.
void WriteLine(std::FILE* stream, std::string_view text) {
  if (stream == stderr) std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void OpenPlainOutput() {
  g_plain_output = 1;
  g_screen_out = nullptr;
  g_key_fd = -1;
}

bool PlainOutputActive() { return g_plain_output != 0; }

std::string FormatNeedsTerminal(int problem, const char* term) {
  std::string why;
  switch (problem) {
    case kOutputNotTerminal:
      why = "standard output is not a terminal";
      break;
    case kTermUnset:
      why = "TERM is not set";
      break;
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
  if (report.bytes >= 0) {
    line += " (";
    line += std::to_string(report.bytes);
    line += report.bytes == 1 ? " byte)" : " bytes)";
  }
  return line;
}

void ShowDocumentResult(const DocumentReport& report) {
  if (g_plain_output == 0) return;
  WriteLine(stdout, FormatDocumentLine(report));
}

void PlainStatusLine(int kind, std::string_view text) {
  if (g_plain_output == 0) return;
  // Line ends a caller put at the end are the screen's; the plain line has
  // its own.
  std::size_t body = text.size();
  while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
  text = text.substr(0, body);
  if (kind == kDisplayPlain) {
    WriteLine(stdout, TerminalText(text));
  } else if (kind == kDisplayError) {
    WriteLine(stderr, "ERROR: " + TerminalText(text));
  }
  // The links found in a document are in the logs; the plain report keeps
  // to one line per document.
}

void PlainMessage(const char* message, int kind) {
  if (g_plain_output == 0) return;
  const char* heading = kind == kMessageInformation ? "Information: "
                        : kind == kMessageWarning   ? "Warning: "
                        : kind == kMessageError     ? "ERROR: "
                                                    : "";
  std::string line = heading + TerminalText(message != nullptr ? message : "");
  WriteLine(kind == kMessageWarning || kind == kMessageError ? stderr : stdout, line);
}
