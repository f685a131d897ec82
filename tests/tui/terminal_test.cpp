#include "crawlmere/tui/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/tui/screen_capture.h"

namespace {

const std::string kBoxOpen = "\n\r-----------------------------------------  \n\r";
const std::string kBoxClose = "-----------------------------------------";
const std::string kEraseBox =
    "\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A";

TEST(StatusLabel, EveryKindHasItsPaddedLabel) {
  struct Case {
    int kind;
    const char* label;
    std::size_t width;
  };
  const Case cases[] = {
      {-1, "", 0},
      {0, "ERROR:    ", 10},
      {1, "Link:     ", 10},
      {4, "Link:     ", 10},
      {5, "Link:     ", 10},
      {6, "Link:     ", 10},
      {2, "Image:    ", 10},
      {3, "Map Link: ", 10},
      {7, "Update Link:  ", 14},
      {8, "Update Image: ", 14},
      {9, "Update Map:   ", 14},
      {10, "CGI:      ", 10},
      {11, "Service:  ", 10},
      {12, "Java:     ", 10},
      {13, "JavaScript: ", 12},
      {14, "JavaScript entity: ", 19},
      {15, "Applet:   ", 10},
      {16, "Object:   ", 10},
      {17, "Param:    ", 10},
      {18, "Check:    ", 10},
      {19, "UNKNOWN:  ", 10},
      {20, "UNKNOWN:  ", 10},
      {-7, "UNKNOWN:  ", 10},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(StatusLabel(c.kind), c.label) << "kind " << c.kind;
    EXPECT_EQ(std::strlen(StatusLabel(c.kind)), c.width) << "kind " << c.kind;
  }
}

TEST(FormatLabelled, SeventyFiveFitAndSeventySixAreShortened) {
  const std::string a30(30, 'A'), z30(30, 'Z');
  struct Case {
    std::string label, text, expected;
  };
  const Case cases[] = {
      // "    Link:     " is 14 characters.
      {"    Link:     ", a30 + "m" + z30, "    Link:     " + a30 + "m" + z30 + "\n\r"},                 // 75
      {"    Link:     ", a30 + "mm" + z30, "    Link:     " + a30 + "..." + z30 + "\n\r"},              // 76
      {"Current URL: ", a30 + std::string(40, 'q') + z30, "Current URL: " + a30 + "..." + z30 + "\n\r"},
      {"Current URL: ", "http://host/", "Current URL: http://host/\n\r"},
      {"", std::string(75, 'x'), std::string(75, 'x') + "\n\r"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatLabelled(c.label.c_str(), c.text.c_str()), c.expected) << c.text.size();
}

TEST(FormatLabelled, EmptyTextIsASelfReference) {
  EXPECT_EQ(FormatLabelled("    Link:     ", ""), "    Link:     (self reference)\n\r");
}

TEST(FormatSize, BytesKilobytesMegabytes) {
  struct Case {
    int mode;
    long bytes;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "Reading: 0 bytes    \r"},
      {0, 1023, "Reading: 1023 bytes    \r"},
      {0, 1024, "Reading: 1 Kbytes    \r"},
      {0, 10240, "Reading: 10 Kbytes    \r"},
      {0, 1048575, "Reading: 1024 Kbytes    \r"},  // just under a megabyte
      {1, 1023, "File size: 1023 bytes    \r\n\r"},
      {1, 1048576, "File size: 1.00 Mbytes    \r\n\r"},
      {1, 5767168, "File size: 5.50 Mbytes    \r\n\r"},
      {2, 2048, "2 Kbytes    \r"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.mode, c.bytes), c.expected) << c.bytes;
}

TEST(FormatDepth, ShowsTheLimitOnlyWhenThereIsOne) {
  EXPECT_EQ(FormatDepth(2, 0, 7, 1, 2, 3),
            "Current Depth: 2\n\rLinks at current depth: 7\n\rTotal links remaining:  6\n\r\n\r");
  EXPECT_EQ(FormatDepth(2, 5, 7, 10, 0, 0),
            "Current Depth: 2 (5 max)\n\rLinks at current depth: 7\n\rTotal links remaining:  10\n\r\n\r");
}

TEST(FormatMessageBox, HeadingByKind) {
  struct Case {
    int kind;
    const char* heading;
  };
  const Case cases[] = {{0, "Information:"}, {1, "Warning:"}, {2, "ERROR:"}, {3, ""}, {-1, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessageBox("Disk full.", c.kind),
              kBoxOpen + c.heading + "\n\r\n\rDisk full.\n\r[Press enter to continue]\n\r" + kBoxClose)
        << c.kind;
  }
}

class TerminalWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = Settings{};
    DstrInit();
  }
  void TearDown() override { DstrFreeAll(); }
  ScreenCapture screen_;
};

TEST_F(TerminalWriters, StatusLinesCarryFourBlanksAndTheLabel) {
  ShowStatus(kDisplayImage, "http://host/a.gif");
  ShowStatus(kDisplayLink, "");
  ShowStatus(kDisplayPlain, "plain words");
  EXPECT_EQ(screen_.Take(),
            "    Image:    http://host/a.gif\n\r"
            "    Link:     (self reference)\n\r"
            "plain words\n\r");
}

TEST(TerminalText, ControlBytesFromRemoteTextAreReplaced) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"http://host/plain.html", "http://host/plain.html"},
      {"a\x1b[31mred", "a?[31mred"},
      {std::string("nul\0byte", 8), "nul?byte"},
      {"bell\x07 tab\t del\x7f cr\r lf\n", "bell? tab? del? cr? lf?"},
      {"\x1b]0;title\x07", "?]0;title?"},
      // Bytes above 127 (other character sets) pass unchanged.
      {"caf\xc3\xa9 \xa0", "caf\xc3\xa9 \xa0"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(TerminalText(row.in), row.out) << row.in;
}

// C1 controls (CSI 0x9B, OSC 0x9D, ...) act on many terminals too, as single
// bytes and in their UTF-8 form C2 80..C2 9F: each of their bytes becomes
// "?", so the length (and the width it is counted for) stays the same.
// Characters whose UTF-8 form merely holds a byte of 0x80..0x9F stay whole.
TEST(TerminalText, C1ControlsAreReplacedLikeTheOthers) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"a\x9b" "31mred", "a?31mred"},
      {"\x9d" "0;title\x9c", "?0;title?"},
      {"\x80\x85\x9f", "???"},
      {"a\xc2\x9b" "2Jb", "a??2Jb"},
      {"\xc2\x80\xc2\x9f", "????"},
      {"\xc2", "\xc2"},  // a lone lead byte is no control
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // no-break space, inverted question mark
      {"\xd0\x9f\xd1\x80\xe2\x82\xac\xf0\x9f\x98\x80", "\xd0\x9f\xd1\x80\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xe2\x82", "\xe2?"},        // a cut-off character: its byte 0x82 stands alone
      {"\xc3\xa9\x9b", "\xc3\xa9?"},  // a C1 byte after a whole character
  };
  for (const Row& row : rows) EXPECT_EQ(TerminalText(row.in), row.out) << row.in;
}

// Bidirectional marks, embeddings, overrides and isolates reorder the rest
// of a line on a terminal that honours them, and the line and paragraph
// separators break it: in UTF-8 each of their three bytes becomes "?".
// Their neighbours in the same blocks stay whole.
TEST(TerminalText, BidiAndSeparatorControlsAreReplacedLikeTheOthers) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"a\xe2\x80\x8e" "b\xe2\x80\x8f" "c", "a???b???c"},  // U+200E, U+200F
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", std::string(15, '?')},  // U+202A..E
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", std::string(12, '?')},  // U+2066..9
      {"line\xe2\x80\xa8" "para\xe2\x80\xa9", "line???para???"},  // U+2028, U+2029
      {"http://h/\xe2\x80\xae" "lmth.exe", "http://h/???lmth.exe"},
      // Neighbours: U+200D, U+2010, U+2027, U+202F, U+2065, U+206A, and the
      // same last bytes under another lead.
      {"\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"\xe3\x80\xae\xe2\x82\xae", "\xe3\x80\xae\xe2\x82\xae"},
      {"\xe2\x80", "\xe2?"},  // cut off: the lone 0x80 is a C1 byte as before
  };
  for (const Row& row : rows) EXPECT_EQ(TerminalText(row.in), row.out) << row.in;
}

TEST_F(TerminalWriters, StatusLinesCarryNoBidiOverride) {
  DstrSet(kDstrLocalPath, "");
  ShowCurrentUrl("http://host/\xe2\x80\xae" "lmth\xe2\x80\xa8x", "/m/x");
  ShowStatus(kDisplayLink, "http://host/\xe2\x81\xa7" "a");
  EXPECT_EQ(screen_.Take(),
            "Current URL: http://host/???lmth???x\n\r\n\r"
            "    Link:     http://host/???a\n\r");
}

TEST_F(TerminalWriters, CurrentUrlLineCarriesNoC1Control) {
  DstrSet(kDstrLocalPath, "");
  ShowCurrentUrl("http://host/\x9b" "2J\xc2\x9b" "2J\xd0\x9f", "/m/x");
  EXPECT_EQ(screen_.Take(), "Current URL: http://host/?2J??2J\xd0\x9f\n\r\n\r");
}

TEST(FormatLabelled, RemoteControlBytesNeverReachTheLine) {
  EXPECT_EQ(FormatLabelled("Link: ", "x\x1b[2Jy"), "Link: x?[2Jy\n\r");
  // Replacing keeps the length, so the shortening rule is unchanged.
  const std::string text = "\x1b" + std::string(68, 'm') + "\x1b";
  EXPECT_EQ(FormatLabelled("Link: ", text.c_str()),
            "Link: ?" + std::string(29, 'm') + "..." + std::string(29, 'm') + "?\n\r");
}

TEST_F(TerminalWriters, PlainStatusKeepsItsOwnLineEndOnly) {
  ShowStatus(kDisplayPlain, "Unable to resolve host: evil\x1b[8mhost\n");
  ShowStatus(kDisplayImage, "http://host/\rspoof.gif");
  EXPECT_EQ(screen_.Take(),
            "Unable to resolve host: evil?[8mhost\n\n\r"
            "    Image:    http://host/?spoof.gif\n\r");
}

TEST_F(TerminalWriters, ProgressAndSizeStayOnTheirLine) {
  ShowProgress(42.4);
  ShowSize(0, 2048);
  ShowSize(1, 100);
  EXPECT_EQ(screen_.Take(), "Processing:  42%\rReading: 2 Kbytes    \rFile size: 100 bytes    \r\n\r");
}

TEST_F(TerminalWriters, ProgressFigureIsTheFormatsOwnRounding) {
  // Ties round to even, large and odd values keep the format's text, and a
  // repeated figure is not formatted again from a stale value.
  const double values[] = {0.0,  0.5,   1.5,   2.5,    9.49999, 9.5,  99.5,  100.0, 100.5, 999.5,
                           1000, 1e10,  1e300, 123.456, 42.4,   42.6, 0.49999999, 7.0, 7.4};
  for (double value : values) {
    char expected[400];
    std::snprintf(expected, sizeof expected, "Processing: %3.0f%%\r", value);
    ShowProgress(value);
    EXPECT_EQ(screen_.Take(), expected) << value;
  }
}

TEST_F(TerminalWriters, CurrentUrlShowsTheLocalFileOnlyWithALocalPath) {
  DstrSet(kDstrLocalPath, "");
  ShowCurrentUrl("http://host/", "/m/host/index.html");
  EXPECT_EQ(screen_.Take(), "Current URL: http://host/\n\r\n\r");
  DstrSet(kDstrLocalPath, "/m");
  ShowCurrentUrl("http://host/", "/m/host/index.html");
  EXPECT_EQ(screen_.Take(), "Current URL: http://host/\n\rLocal File:  /m/host/index.html\n\r");
}

TEST_F(TerminalWriters, DepthUsesTheDepthLimitSetting) {
  g_settings.RestrictDepth = 3;
  ShowDepth(1, 4, 1, 1, 1);
  EXPECT_EQ(screen_.Take(),
            "Current Depth: 1 (3 max)\n\rLinks at current depth: 4\n\rTotal links remaining:  3\n\r\n\r");
}

TEST_F(TerminalWriters, MessageBoxInARunNobodyAttendsDoesNotWait) {
  g_settings.Interactive = 0;
  screen_.Keys("k");
  EXPECT_EQ(MessageBox("Cannot write.", kMessageWarning), -1);
  EXPECT_EQ(screen_.Take(), kBoxOpen + "Warning:\n\r\n\rCannot write.\n\r[Press enter to continue]\n\r" +
                                kBoxClose + kEraseBox);
  EXPECT_EQ(PollKey(), 'k');  // the key was left alone
}

TEST_F(TerminalWriters, MessageBoxReturnsTheKeyPressed) {
  g_settings.Interactive = 1;
  screen_.Keys("q");
  EXPECT_EQ(MessageBox("Look.", kMessageError), 'q');
  EXPECT_EQ(screen_.Take(),
            kBoxOpen + "ERROR:\n\r\n\rLook.\n\r[Press enter to continue]\n\r" + kBoxClose + kEraseBox);
}

TEST_F(TerminalWriters, KeysArePolledOneAtATime) {
  screen_.Keys("ab");
  EXPECT_EQ(PollKey(), 'a');
  EXPECT_EQ(PollKey(), 'b');
  EXPECT_EQ(PollKey(), -1);
  EXPECT_EQ(WaitKey(), -1);  // input has ended: nothing to wait for
}

TEST_F(TerminalWriters, SkipKeyHoldsUntilTheNextKey) {
  screen_.Keys("12x");
  SkipKey();  // takes the waiting key and the one after it
  EXPECT_EQ(PollKey(), 'x');
}

TEST(TerminalClosed, WritersWriteNothingAndNothingWaits) {
  ResetTuiState();
  g_settings = Settings{};
  g_settings.Interactive = 1;
  ShowStatus(kDisplayLink, "x");
  ShowSize(1, 10);
  EXPECT_FALSE(TerminalIsOpen());
  EXPECT_EQ(MessageBox("no screen", kMessageInformation), -1);
  EXPECT_EQ(PollKey(), -1);
  EXPECT_EQ(WaitKey(), -1);
}

TEST(RestoreTerminal, SecondCallDoesNothing) {
  ScreenCapture screen;
  RestoreTerminal();
  EXPECT_FALSE(TerminalIsOpen());
  RestoreTerminal();
  EXPECT_EQ(screen.Take(), "\n\r");  // only the first call wrote
}

}  // namespace
