/*
 * Tests plain, non-curses output: the one-line document report, the text that explains why a
 * terminal is needed, and how display calls are routed when the session's console is a
 * PlainConsole. The fixture swaps g_session->console for a PlainConsole writing into an
 * open_memstream buffer and restores the saved console afterwards. Capture runs the calls while
 * gtest captures standard error, then flushes the stream so buffer_ and size_ hold what the
 * console wrote.
 */
#include "crawlmere/tui/plain_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/platform/curses_console.h"
#include "crawlmere/platform/plain_console.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/tui_state.h"

namespace {

TEST(FormatDocumentLine, StatusUrlWhereStoredOrWhyNotAndSize) {
  struct Case {
    DocumentReport report;
    const char* line;
  };
  const Case cases[] = {
      {{200, "http://h/", "/m/h/index.html", "", 1234}, "200 http://h/ stored as /m/h/index.html (1234 bytes)"},
      {{404, "http://h/x", "", "bad URL", 150}, "404 http://h/x not stored: bad URL (150 bytes)"},
      {{304, "http://h/y", "", "not modified", 1}, "304 http://h/y not stored: not modified (1 byte)"},
      {{0, "http://h/z", "", "no answer", -1}, "--- http://h/z not retrieved: no answer"},
      {{200, "http://h/", "/m/h/index.html", "", 0}, "200 http://h/ stored as /m/h/index.html (0 bytes)"},
      // Remote text never carries a control byte into the report.
      {{200, "http://h/a\x1b[2Jb", "/m/h/a\r\nb", "", 5}, "200 http://h/a?[2Jb stored as /m/h/a??b (5 bytes)"},
      // Nor a bidirectional override or a line separator.
      {{200, "http://h/\xe2\x80\xaelmth", "/m/h/\xe2\x80\xa8x", "", 5},
       "200 http://h/???lmth stored as /m/h/???x (5 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDocumentLine(c.report), c.line);
}

TEST(FormatNeedsTerminal, NamesTheCauseAndTheWayOut) {
  struct Case {
    int problem;
    const char* term;
    const char* cause;
  };
  // A null TERM stands for an unset variable, and an escape byte in TERM is written as '?'. Every
  // variant must name its cause and the "Interactive false" way out, and end with a newline.
  const Case cases[] = {
      {kOutputNotTerminal, "xterm", "(standard output is not a terminal)"},
      {kTermUnset, nullptr, "(TERM is not set)"},
      {kTermUnknown, "vt999", "(TERM \"vt999\" names no known terminal)"},
      {kTermUnknown, "a\x1b" "b", "(TERM \"a?b\" names no known terminal)"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatNeedsTerminal(c.problem, c.term);
    EXPECT_NE(text.find("needs a terminal "), std::string::npos) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_NE(text.find("\"Interactive false\""), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

// The session's console becomes a plain one writing into memory; what goes
// to standard error is captured.
class PlainWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTuiState();
    g_settings.Interactive = kInteractiveFalse;
    // open_memstream updates buffer_ and size_ on each fflush and on fclose. TearDown therefore
    // closes the stream before freeing buffer_, after putting back the saved console.
    memory_ = open_memstream(&buffer_, &size_);
    plain_ = std::make_unique<PlainConsole>(memory_);
    saved_ = g_session->console;
    g_session->console = plain_.get();
  }
  void TearDown() override {
    g_session->console = saved_;
    plain_.reset();
    std::fclose(memory_);
    std::free(buffer_);
    ResetTuiState();
  }

  // What the calls wrote to the console and to standard error.
  template <typename Calls>
  std::pair<std::string, std::string> Capture(Calls calls) {
    ::testing::internal::CaptureStderr();
    calls();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Without this flush, buffer_ and size_ could miss what the console wrote last.
    std::fflush(memory_);
    return {std::string(buffer_, size_), err};
  }

  std::FILE* memory_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<PlainConsole> plain_;
  Console* saved_ = nullptr;
};

TEST_F(PlainWriters, WriteNothingWhileTheConsoleIsClosed) {
  // Before OpenTerminal, plain output is inactive, so every call writes nothing to either stream
  // and MessageBox returns -1.
  EXPECT_FALSE(PlainOutputActive());
  const auto [out, err] = Capture([] {
    ShowStatus(kDisplayPlain, "plain");
    ShowStatus(kDisplayError, "error");
    EXPECT_EQ(MessageBox("box", kMessageError), -1);
    ShowDocumentResult({200, "http://h/", "/m/h/index.html", "", 5});
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(PlainWriters, LinesGoToTheirStreamOneEach) {
  OpenTerminal();
  ASSERT_TRUE(PlainOutputActive());
  // Opening with a plain console activates plain output without opening the curses terminal.
  EXPECT_FALSE(TerminalIsOpen());
  const auto [out, err] = Capture([] {
    ShowStatus(kDisplayPlain, "  Configuring from: a.cfg");
    ShowStatus(kDisplayPlain, "with the screen's line end\n\r");
    ShowStatus(kDisplayPlain, "");
    ShowStatus(kDisplayLink, "http://h/link-found");  // in the logs only
    ShowStatus(kDisplayImage, "http://h/image-found");
    ShowStatus(kDisplayError, "remote\x1b]0;text");
    EXPECT_EQ(MessageBox("System paused.", kMessageInformation), -1);
    EXPECT_EQ(MessageBox("Check the \x07 bell", kMessageWarning), -1);
    EXPECT_EQ(MessageBox("Could not write", kMessageError), -1);
    ShowDocumentResult({200, "http://h/", "/m/h/index.html", "", 5});
    ShowCurrentUrl("http://h/", "/m/h/index.html");
    ShowSize(1, 5);
    ShowProgress(50.0);
    ShowDepth(1, 1, 1, 0, 0);
  });
  // Plain statuses and information boxes go to the console, one line each, with "\n\r" turned into
  // "\n" and an empty status kept as a blank line. Link and image statuses, the current URL, size,
  // progress and depth write nothing.
  EXPECT_EQ(out,
            "  Configuring from: a.cfg\n"
            "with the screen's line end\n"
            "\n"
            "Information: System paused.\n"
            "200 http://h/ stored as /m/h/index.html (5 bytes)\n");
  // Error statuses and warning or error boxes go to standard error with their prefixes, and
  // control bytes are written as '?'.
  EXPECT_EQ(err,
            "ERROR: remote?]0;text\n"
            "Warning: Check the ? bell\n"
            "ERROR: Could not write\n");
}

TEST_F(PlainWriters, NoKeyboardNoScreenAndNothingAddedAtTheEnd) {
  OpenTerminal();
  const auto [out, err] = Capture([] {
    EXPECT_EQ(PollKey(), -1);
    EXPECT_EQ(WaitKey(), -1);
    ClearScreen();
    FlushInput();
    // RestoreTerminal ends plain output: the next status is dropped and PlainOutputActive becomes
    // false. There is no keyboard, so both key reads return -1.
    RestoreTerminal();
    ShowStatus(kDisplayPlain, "after the end");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(PlainOutputActive());
}

}  // namespace
