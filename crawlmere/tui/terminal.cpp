#include "crawlmere/tui/terminal.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "crawlmere/base/session.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/core/run.h"
#include "crawlmere/platform/console.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/plain_output.h"
#include "crawlmere/tui/terminal_internal.h"
#include "crawlmere/tui/tui_state.h"

namespace {

constexpr const char* kBoxSeparatorOpen = "-----------------------------------------  ";
constexpr const char* kBoxSeparatorClose = "-----------------------------------------";
// A status line longer than this is shortened to its two ends.
constexpr std::size_t kLineWidth = 75;
constexpr std::size_t kEndLength = 30;

// The bytes at the start of remote text that the screen takes as one unit:
// how many, and whether they are a control that must not reach the
// terminal. Controls are C0 bytes and DEL, C1 bytes (0x80..0x9F) standing
// alone, C1 characters in UTF-8 (C2 80..C2 9F), and in UTF-8 the
// characters that reorder or break the line on a terminal that honours
// them: the direction marks, embeddings, overrides and isolates (U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) and the line and paragraph
// separators (U+2028, U+2029). A whole UTF-8 character is one unit, so its
// bytes of 0x80..0x9F are not taken for controls.
struct ScreenUnit {
  std::size_t size;
  bool control;
};

// Whether the three-byte UTF-8 character E2 second third is one of the
// layout controls named above.
bool IsLayoutControl(unsigned char second, unsigned char third) {
  if (second == 0x80) return third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae);
  return second == 0x81 && third >= 0xa6 && third <= 0xa9;
}

ScreenUnit UnitAt(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x20 || lead == 0x7f || (lead >= 0x80 && lead <= 0x9f)) return {1, true};
  std::size_t need = 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 3;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 4;
  }
  if (need == 1 || text.size() < need) return {1, false};
  for (std::size_t i = 1; i < need; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return {1, false};
  }
  return {need, (lead == 0xc2 && byte(1) <= 0x9f) || (lead == 0xe2 && IsLayoutControl(byte(1), byte(2)))};
}

// Calls out(piece, control) for the units of the text, in order.
template <typename Out>
void ForEachScreenRun(std::string_view text, Out&& out) {
  while (!text.empty()) {
    std::size_t run = 0;
    ScreenUnit unit{0, false};
    while (run < text.size()) {
      unit = UnitAt(text.substr(run));
      if (unit.control) break;
      run += unit.size;
    }
    if (run > 0) out(text.substr(0, run), false);
    if (run == text.size()) return;
    out(text.substr(run, unit.size), true);
    text.remove_prefix(run + unit.size);
  }
}

constexpr int kBoxLines = 6;

// Outcome of one attempt to read a key.
constexpr int kNoKey = -1;
constexpr int kEndOfInput = -2;
// Longest a wait for a key goes without looking for a pending signal.
constexpr long kWaitSliceUs = 100000;
// The status writers flush at most this often; a page's links are shown in a
// few writes and screen refreshes instead of one per line. Everything that
// may wait flushes first, so the screen never lags behind a wait.
constexpr long long kFlushIntervalUs = 50000;

// The session's console while it is open; none otherwise (no terminal).
// The session's full-screen console while it is open; none otherwise (no
// terminal, or a plain console, whose lines the plain writers make).
Console* Screen() {
  Console* console = g_session->console;
  return console != nullptr && console->IsOpen() && console->IsFullScreen() ? console : nullptr;
}

bool HasKeyboard() {
  const Console* console = g_session->console;
  return console != nullptr && console->HasKeyboard();
}

// Display text is written past the screen library, so its window never
// holds text: clearing the rest of a line there changes nothing it would
// send, and is left out.
void ClearToLineEnd() {}

// One byte from the keyboard within timeout_us; kNoKey when none came (a
// signal that cut the wait short has been acted on), kEndOfInput when the
// keyboard is gone.
int ReadKeyByte(long timeout_us) {
  if (!HasKeyboard()) return kEndOfInput;
  if (timeout_us > 0) FlushPendingOutput();
  const int c = g_session->console->ReadKey(timeout_us);
  if (c == kConsoleInterrupted) {
    CheckPendingSignal();
    return kNoKey;
  }
  if (c == kConsoleNoKey) return kNoKey;
  return c < 0 ? kEndOfInput : c;
}

}  // namespace

// ---- helpers shared inside the layer ----

long long MonotonicMicroseconds() { return ClockMonotonicMicroseconds(); }

void FlushOutputSoon() {
  if (Screen() == nullptr) return;
  g_output_pending = 1;
  if (MonotonicMicroseconds() - g_last_flush_us >= kFlushIntervalUs) FlushOutput();
}

void ScreenWrite(std::string_view text) {
  if (Console* screen = Screen()) screen->Write(text);
}

void ScreenPrintf(const char* format, ...) {
  Console* screen = Screen();
  if (screen == nullptr) return;
  va_list args;
  va_start(args, format);
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    screen->Write(std::string_view(small, static_cast<std::size_t>(length)));
  } else if (length >= 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
    screen->Write(text);
  }
  va_end(again);
  va_end(args);
}

// Mode switches go to the console whether open or not: a closed one ignores
// them.
void SetEcho(bool on) {
  if (g_session->console != nullptr) g_session->console->SetEcho(on);
}
void SetCharacterMode(bool on) {
  if (g_session->console != nullptr) g_session->console->SetCharacterMode(on);
}
void SetNewlineTranslation(bool on) {
  if (g_session->console != nullptr) g_session->console->SetNewlineTranslation(on);
}

void SleepMicroseconds(long microseconds) {
  FlushPendingOutput();
  timeval limit{microseconds / 1000000, microseconds % 1000000};
  select(0, nullptr, nullptr, nullptr, &limit);
  // A signal may have come during the sleep or just before it.
  CheckPendingSignal();
}

bool ReadSecretLine(std::string* out) {
  out->clear();
  out->reserve(256);  // fewer copies of the secret left behind by growth
  if (!HasKeyboard()) return false;
  for (;;) {
    CheckPendingSignal();
    const int c = ReadKeyByte(kWaitSliceUs);
    if (c == kNoKey) continue;
    if (c == kEndOfInput || c == '\n' || c == '\r') return true;
    out->push_back(static_cast<char>(c));
  }
}

// ---- formatters ----

const char* StatusLabel(int kind) {
  switch (kind) {
    case -1: return "";
    case 0: return "ERROR:    ";
    case 1: case 4: case 5: case 6: return "Link:     ";
    case 2: return "Image:    ";
    case 3: return "Map Link: ";
    case 7: return "Update Link:  ";
    case 8: return "Update Image: ";
    case 9: return "Update Map:   ";
    case 10: return "CGI:      ";
    case 11: return "Service:  ";
    case 12: return "Java:     ";
    case 13: return "JavaScript: ";
    case 14: return "JavaScript entity: ";
    case 15: return "Applet:   ";
    case 16: return "Object:   ";
    case 17: return "Param:    ";
    case 18: return "Check:    ";
    default: return "UNKNOWN:  ";
  }
}

std::string TerminalText(std::string_view text) {
  // Each byte of a control becomes "?": the length, and the width that it
  // is counted for, stay the same.
  std::string shown;
  shown.reserve(text.size());
  ForEachScreenRun(text, [&shown](std::string_view piece, bool control) {
    if (control) {
      shown.append(piece.size(), '?');
    } else {
      shown += piece;
    }
  });
  return shown;
}

namespace {

// The pieces of a labelled status line, in order: the label (given in two
// parts), the text or its two ends around "..." when the line would be too
// wide, and the line end. Pieces of the text come with remote true: their
// control bytes must still be replaced.
template <typename Sink>
void ForEachLabelledPiece(std::string_view indent, std::string_view label, std::string_view text, Sink&& sink) {
  sink(indent, false);
  sink(label, false);
  const std::size_t label_size = indent.size() + label.size();
  if (label_size + text.size() <= kLineWidth) {
    if (text.empty()) {
      sink("(self reference)", false);
    } else {
      sink(text, true);
    }
  } else {
    // A text shorter than one end (only with a very long label) is kept whole
    // rather than read before its start.
    const std::size_t tail = text.size() < kEndLength ? text.size() : kEndLength;
    sink(text.substr(0, kEndLength), true);
    sink("...", false);
    sink(text.substr(text.size() - tail), true);
  }
  sink("\n\r", false);
}

// Writes remote text with its control bytes replaced, a run at a time.
void ScreenWriteRemote(Console* screen, std::string_view text) {
  ForEachScreenRun(text, [screen](std::string_view piece, bool control) {
    if (!control) {
      screen->Write(piece);
      return;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) screen->Write("?");
  });
}

void WriteLabelled(std::string_view indent, const char* label, const char* text) {
  Console* screen = Screen();
  if (screen == nullptr) return;
  ForEachLabelledPiece(indent, label ? label : "", text ? text : "", [screen](std::string_view piece, bool remote) {
    if (remote) {
      ScreenWriteRemote(screen, piece);
    } else {
      screen->Write(piece);
    }
  });
}

}  // namespace

std::string FormatLabelled(const char* label, const char* text) {
  std::string line;
  ForEachLabelledPiece("", label ? label : "", text ? text : "", [&line](std::string_view piece, bool remote) {
    line += remote ? TerminalText(piece) : std::string(piece);
  });
  return line;
}

std::string FormatSize(int mode, long bytes) {
  std::string line = mode == 0 ? "Reading: " : mode == 1 ? "File size: " : "";
  char figure[64];
  if (bytes <= 1023) {
    std::snprintf(figure, sizeof figure, "%ld bytes", bytes);
  } else {
    // Single precision, as the figures have always been computed.
    const float k = static_cast<float>(bytes) / 1024;
    if (k < 1024)
      std::snprintf(figure, sizeof figure, "%.0f Kbytes", static_cast<double>(k));
    else
      std::snprintf(figure, sizeof figure, "%.2f Mbytes", static_cast<double>(k / 1024));
  }
  line += figure;
  line += "    \r";
  if (mode == 1) line += "\n\r";
  return line;
}

std::string FormatDepth(long depth, long max_depth, long at_depth, long q1, long q2, long q3) {
  char buffer[256];
  std::string text;
  std::snprintf(buffer, sizeof buffer, "Current Depth: %ld", depth);
  text += buffer;
  if (max_depth != 0) {
    std::snprintf(buffer, sizeof buffer, " (%ld max)", max_depth);
    text += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%sLinks at current depth: %ld%s", "\n\r", at_depth, "\n\r");
  text += buffer;
  std::snprintf(buffer, sizeof buffer, "Total links remaining:  %ld%s%s", q1 + q2 + q3, "\n\r", "\n\r");
  text += buffer;
  return text;
}

std::string FormatMessageBox(const char* message, int kind) {
  const char* heading = kind == 0 ? "Information:" : kind == 1 ? "Warning:" : kind == 2 ? "ERROR:" : "";
  std::string box = "\n\r";
  box += kBoxSeparatorOpen;
  box += "\n\r";
  box += heading;
  box += "\n\r\n\r";
  box += TerminalText(message ? message : "");
  box += "\n\r[Press enter to continue]\n\r";
  box += kBoxSeparatorClose;
  return box;
}

// ---- terminal set-up and restore ----

void OpenTerminal() {
  Console* console = g_session->console;
  if (console == nullptr || console->IsOpen()) return;
  // The console clears and shows the screen as it opens.
  console->Open();
  g_output_pending = 0;
  g_last_flush_us = MonotonicMicroseconds();
}

void RestoreTerminal() {
  g_output_pending = 0;
  if (g_session->console != nullptr) g_session->console->Close();
}

bool TerminalIsOpen() { return Screen() != nullptr; }

void ClearScreen() {
  if (Console* screen = Screen()) screen->Clear();
  FlushOutput();
}

void FlushOutput() {
  Console* screen = Screen();
  if (screen == nullptr) return;
  screen->Flush();
  g_output_pending = 0;
  g_last_flush_us = MonotonicMicroseconds();
}

void TerminalFlushPendingOutput() {
  Console* screen = Screen();
  if (screen == nullptr) return;
  if (g_output_pending != 0)
    FlushOutput();
  else
    screen->FlushBuffered();  // text written without a flush of its own
}

void FlushInput() {
  // Keys typed ahead must not be taken as answers. A pipe (tests) keeps what
  // was written into it.
  if (g_session->console != nullptr) g_session->console->DiscardTypedAhead();
  FlushOutput();
}

// ---- writers ----

void PrintLabelled(const char* label, const char* text) { WriteLabelled("", label, text); }

void TerminalShowStatus(int kind, const char* text) {
  if (Screen() == nullptr) {
    PlainStatusLine(kind, text != nullptr ? text : "");
    return;
  }
  ClearToLineEnd();
  if (kind == -1) {
    // Line ends that a caller put at the end are its own; anything else
    // may come from a remote name.
    std::string_view line = text ? text : "";
    std::size_t body = line.size();
    while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
    ScreenWrite(TerminalText(line.substr(0, body)));
    ScreenWrite(line.substr(body));
    ScreenWrite("\n\r");
  } else {
    WriteLabelled("    ", StatusLabel(kind), text);
  }
  // Only displays: a pause and the key commands belong to the crawl loop's
  // defined points, never to a status line written in the middle of work.
  FlushOutputSoon();
}

namespace {

// "Processing: %3.0f%%\r" of the percentage, whose nearest whole figure
// (ties to even, as the format rounds) is shown. Whole figures of the usual
// range are written as integers, without the floating-point formatter.
std::string FormatProgress(double percent, double shown) {
  if (shown >= 0.0 && shown < 1e9 && !std::signbit(shown)) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long>(shown)).ptr;
    std::string text = "Processing: ";
    for (auto width = end - digits; width < 3; ++width) text += ' ';
    text.append(digits, end);
    text += "%\r";
    return text;
  }
  char text[400];
  std::snprintf(text, sizeof text, "Processing: %3.0f%%\r", percent);
  return text;
}

}  // namespace

void TerminalShowProgress(double percent) {
  if (Screen() == nullptr) return;
  ClearToLineEnd();
  // Shown after every tag: the text is made again only when the shown
  // figure changes (rounded as the format rounds, to nearest, ties to even).
  const double shown = std::nearbyint(percent);
  if (g_progress_text.empty() || shown != g_progress_shown) {
    g_progress_text = FormatProgress(percent, shown);
    g_progress_shown = shown;
  }
  ScreenWrite(g_progress_text);
  FlushOutputSoon();
}

void TerminalShowSize(int mode, long bytes) {
  if (Screen() == nullptr) return;
  ScreenWrite(FormatSize(mode, bytes));
  FlushOutputSoon();
}

void ShowCurrentUrl(const char* url, const char* file) {
  if (Screen() == nullptr) return;
  PrintLabelled("Current URL: ", url);
  if (DstrLength(kDstrLocalPath) > 0)
    PrintLabelled("Local File:  ", file);
  else
    ScreenWrite("\n\r");
  // Shown before the request: every network wait flushes first.
  FlushOutputSoon();
}

void ShowDepth(long depth, long at_depth, long q1, long q2, long q3) {
  if (Screen() == nullptr) return;
  ClearScreen();
  ScreenWrite(FormatDepth(depth, g_settings.RestrictDepth, at_depth, q1, q2, q3));
  // Goes out with the current URL that follows.
  FlushOutputSoon();
}

int TerminalMessageBox(const char* message, int kind) {
  if (Screen() == nullptr) {
    PlainMessage(message, kind);
    return -1;
  }
  FlushInput();
  ScreenWrite(FormatMessageBox(message, kind));
  FlushOutput();
  const int key = g_settings.Interactive != 0 ? WaitKey() : -1;
  for (int i = 0; i < kBoxLines; ++i) ScreenWrite("\r\x1b[K\x1b[1A");
  FlushInput();
  return key;
}

// ---- keys ----

int PollKey() {
  const int c = ReadKeyByte(0);
  return c >= 0 ? c : -1;
}

int WaitKey() {
  // The keyboard is watched in short slices so that a signal's abort runs
  // promptly. At the end of input no key can come any more: -1, as when
  // there is no keyboard, instead of waiting for ever.
  while (HasKeyboard()) {
    CheckPendingSignal();
    const int c = ReadKeyByte(kWaitSliceUs);
    if (c >= 0) return c;
    if (c == kEndOfInput) return -1;
  }
  return -1;
}

void SkipKey() {
  FlushInput();
  if (PollKey() != -1) {
    SleepMicroseconds(10);
    WaitKey();
    FlushInput();
  }
}

void InstallTerminalDisplay() {
  Display display;
  display.show_status = TerminalShowStatus;
  display.show_progress = TerminalShowProgress;
  display.show_size = TerminalShowSize;
  display.flush_pending_output = TerminalFlushPendingOutput;
  display.message_box = TerminalMessageBox;
  SetDisplay(display);
  InstallKeyCommands();
}
