/*
 * Tests the key-command layer by feeding typed keys through a ScreenCapture and comparing the
 * exact text written. The areas covered are single-key dispatch, the pause-after-network-access
 * cycle, when a key read in the middle of work acts or is held, and the prompts for depth, sleep,
 * quit, help, the queue view and restrictions. Each test starts from default Settings with fresh
 * dynamic strings and tables. Results are read from shared globals (g_settings,
 * g_user_command_state, the restrictions table) as well as from the output. PauseRequested moves
 * through 0 (off), 1 (armed) and 2 (paused).
 */
#include "crawlmere/tui/key_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/tui/screen_capture.h"

namespace {

// The bytes an information box writes after its closing rule: one short sequence repeated six
// times. The test keeps it so that a whole box can be compared with EXPECT_EQ.
const std::string kEraseBox =
    "\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A\r\x1b[K\x1b[1A";

// Expected output of an information box: opening rule, heading, message, enter prompt, closing
// rule, then kEraseBox. For example, InformationBox("System Paused.") is what an unbound key such
// as 'z' writes when unattended.
std::string InformationBox(const std::string& message) {
  return "\n\r-----------------------------------------  \n\rInformation:\n\r\n\r" + message +
         "\n\r[Press enter to continue]\n\r-----------------------------------------" + kEraseBox;
}

class KeyCommands : public ::testing::Test {
 protected:
  // Settings are reset first, then dynamic strings and tables are created, so each case starts
  // with default flags and empty stores. TearDown frees them in the reverse order.
  void SetUp() override {
    g_settings = Settings{};
    DstrInit();
    TableCreateAll();
  }
  void TearDown() override {
    TableClearAll();
    DstrFreeAll();
  }
  // Keys queues input for PollKey and the prompts; Take returns only what was written since the
  // previous Take, which is why a second Take can compare equal to "".
  ScreenCapture screen_;
};

TEST_F(KeyCommands, LowerCaseLettersActLikeUpperCase) {
  struct Case {
    int key;
    int command_state;
    int pause;
  };
  // Upper and lower case are paired. I, R and X set the command state and leave the pause alone; W
  // arms the pause (0 to 1) and sets no command.
  const Case cases[] = {
      {'i', kCommandInterrupt, 0}, {'I', kCommandInterrupt, 0}, {'r', kCommandRestart, 0},
      {'R', kCommandRestart, 0},   {'x', kCommandExit, 0},      {'X', kCommandExit, 0},
      {'w', kCommandNone, 1},      {'W', kCommandNone, 1},
  };
  for (const Case& c : cases) {
    // Both globals are reset for every case because dispatch only changes them. Without this, 'w'
    // would leave PauseRequested at 1 and the following 'W' would toggle it back to 0, failing the
    // case.
    g_user_command_state = kCommandNone;
    g_settings.PauseRequested = 0;
    DispatchKeyCommand(c.key);
    EXPECT_EQ(g_user_command_state, c.command_state) << char(c.key);
    EXPECT_EQ(g_settings.PauseRequested, c.pause) << char(c.key);
  }
}

TEST_F(KeyCommands, KeyWithoutACommandShowsThePauseBox) {
  // Unattended, the box is written in full without waiting for enter, and the unbound key sets no
  // command.
  g_settings.Interactive = 0;
  DispatchKeyCommand('z');
  EXPECT_EQ(screen_.Take(), InformationBox("System Paused."));
  EXPECT_EQ(g_user_command_state, kCommandNone);
}

TEST_F(KeyCommands, KeyWithoutACommandWaitsForAKeyWhenAttended) {
  g_settings.Interactive = 1;
  // 'k' is consumed as the box's enter and 'w' stays queued. PauseRequested stays 0, which shows
  // that the box does not dispatch the key it took.
  screen_.Keys("kw");
  DispatchKeyCommand('%');
  // The box took one key; the next one is still there.
  EXPECT_EQ(PollKey(), 'w');
  EXPECT_EQ(g_settings.PauseRequested, 0);
}

TEST_F(KeyCommands, WaitKeyArmsCancelsAndResumes) {
  struct Case {
    int before, after;
    const char* word;
  };
  // W toggles. From 0 it arms (1, "enabled"). From armed (1) or paused (2) it goes to 0
  // ("disabled"), so W during a pause resumes the run.
  const Case cases[] = {{0, 1, "enabled"}, {1, 0, "disabled"}, {2, 0, "disabled"}};
  for (const Case& c : cases) {
    g_settings.PauseRequested = c.before;
    DispatchKeyCommand('W');
    EXPECT_EQ(g_settings.PauseRequested, c.after);
    EXPECT_EQ(screen_.Take(), std::string("\n\r\n\rWait after network access is ") + c.word + ".\n\r\n\r");
  }
}

TEST_F(KeyCommands, PauseCheckShowsTheNoticeOnceThenStaysPaused) {
  EXPECT_EQ(PauseCheck(0), 0);  // nothing armed
  g_settings.PauseRequested = 1;
  // A nonzero argument makes PauseCheck return 0 and leaves the armed state untouched, so the
  // pause can only begin at a call made with 0.
  EXPECT_EQ(PauseCheck(1), 0);  // the transfer loop never pauses
  EXPECT_EQ(g_settings.PauseRequested, 1);

  // The first check at 0 moves the state from armed (1) to paused (2), writes the notice, and
  // returns 1.
  EXPECT_EQ(PauseCheck(0), 1);
  EXPECT_EQ(g_settings.PauseRequested, 2);
  EXPECT_EQ(screen_.Take(),
            "\n\r-----------------------------------------  \n\r"
            "System paused (paused after network traffic).\n\r"
            "Press 'W' to continue.\n\r"
            "-----------------------------------------  \n\r");
  EXPECT_EQ(PauseCheck(0), 1);
  EXPECT_EQ(screen_.Take(), "");  // the notice is not repeated

  screen_.Keys("w");  // W typed during the pause resumes
  // PauseCheck reads the W itself and resets the state to 0. The call that read it still returns
  // 1; only the next call returns 0.
  EXPECT_EQ(PauseCheck(0), 1);
  EXPECT_EQ(g_settings.PauseRequested, 0);
  EXPECT_EQ(PauseCheck(0), 0);
}

TEST_F(KeyCommands, PressingWTwiceBeforeThePauseCancelsIt) {
  // Two presses take PauseRequested from 0 to 1 and back to 0, so nothing is left to pause on.
  DispatchKeyCommand('W');
  DispatchKeyCommand('W');
  EXPECT_EQ(PauseCheck(0), 0);
}

// A status line only displays: even while the run is paused it neither
// waits nor reads a key; the key is left for the crawl loop.
TEST_F(KeyCommands, StatusLineNeverReadsAKey) {
  // State 2 is paused with a W queued. ShowStatus must neither resume nor consume it, so
  // PauseRequested stays 2 and PollKey still returns the W.
  g_settings.PauseRequested = 2;
  screen_.Keys("W");
  ShowStatus(kDisplayLink, "http://example.org/");
  EXPECT_EQ(g_settings.PauseRequested, 2);
  EXPECT_EQ(screen_.Take().find("Wait after network access"), std::string::npos);
  EXPECT_EQ(PollKey(), 'W');
}

// In the middle of work only I, R and X act; any other key waits for the
// next defined point, where it runs once, and keys typed after it stay in
// the terminal meanwhile.
TEST_F(KeyCommands, KeysReadDuringWorkWaitForTheNextDefinedPoint) {
  screen_.Keys("wx");
  // W is read and held rather than run, which leaves PauseRequested at 0 until RunHeldKeyCommand.
  EXPECT_EQ(ContinueProcessing(), 1);  // W is held, x not yet read
  EXPECT_EQ(g_settings.PauseRequested, 0);
  EXPECT_EQ(g_user_command_state, kCommandNone);
  RunHeldKeyCommand();
  EXPECT_EQ(g_settings.PauseRequested, 1);
  RunHeldKeyCommand();  // nothing held any more
  EXPECT_EQ(g_settings.PauseRequested, 1);
  // Zeroed so that the next ContinueProcessing reads the queued x now instead of returning before
  // its next poll is due.
  g_key_poll_due_us = 0;
  EXPECT_EQ(ContinueProcessing(), 0);  // X acts where it is read
  EXPECT_EQ(g_user_command_state, kCommandExit);
}

// 'i' makes exactly one call return 0. The interrupt is cleared after that, so the following calls
// return 1.
TEST_F(KeyCommands, InterruptStopsOnePieceOfWork) {
  screen_.Keys("i");
  EXPECT_EQ(ContinueProcessing(), 0);
  EXPECT_EQ(ContinueProcessing(), 1);
  EXPECT_EQ(ContinueProcessing(), 1);
}

// X latches: every later call returns 0. It also clears an existing pause (2 becomes 0) and a
// pending quit, so TakeRestartRequest returns 0 even though RestartRequested was true.
TEST_F(KeyCommands, ExitStopsEverythingAfter) {
  g_settings.PauseRequested = 2;
  g_settings.RestartRequested = true;
  screen_.Keys("x");
  EXPECT_EQ(ContinueProcessing(), 0);
  EXPECT_EQ(ContinueProcessing(), 0);
  EXPECT_EQ(TakeRestartRequest(), 0);
  EXPECT_EQ(ContinueProcessing(), 0);
  EXPECT_EQ(g_settings.PauseRequested, 0);
  EXPECT_FALSE(g_settings.RestartRequested);
}

TEST_F(KeyCommands, RestartIsTakenOnce) {
  screen_.Keys("r");
  // The restart keeps ContinueProcessing at 0 until TakeRestartRequest consumes it. That returns 1
  // only once, and processing then continues.
  EXPECT_EQ(ContinueProcessing(), 0);
  EXPECT_EQ(ContinueProcessing(), 0);  // kept until taken
  EXPECT_EQ(TakeRestartRequest(), 1);
  EXPECT_EQ(TakeRestartRequest(), 0);
  EXPECT_EQ(ContinueProcessing(), 1);
}

TEST_F(KeyCommands, DnsLookupToggleWritesPlainNewlines) {
  g_settings.DNSLookup = 0;
  DispatchKeyCommand('n');
  EXPECT_EQ(g_settings.DNSLookup, 1);
  // Unlike the other prompts, which end lines with "\n\r", this toggle writes bare "\n".
  EXPECT_EQ(screen_.Take(), "DNSLookup was false\nDNSLookup now true\n");
  DispatchKeyCommand('N');
  EXPECT_EQ(g_settings.DNSLookup, 0);
  EXPECT_EQ(screen_.Take(), "DNSLookup was true\nDNSLookup now false\n");
}

TEST_F(KeyCommands, DepthAnswers) {
  struct Case {
    int before;
    const char* typed;
    int after;
    bool invalid;
  };
  // A negative answer is rejected and keeps the old value (4). Text that is not a number gives 0,
  // meaning no limit. "12x" keeps its leading digits and gives 12.
  const Case cases[] = {
      {0, "7\r", 7, false}, {4, "0\r", 0, false},   {4, "-3\r", 4, true},
      {4, "abc\r", 0, false},  // not a number: no limit
      {2, "12x\r", 12, false},
  };
  for (const Case& c : cases) {
    g_settings.RestrictDepth = c.before;
    screen_.Keys(c.typed);
    DispatchKeyCommand('d');
    EXPECT_EQ(g_settings.RestrictDepth, c.after) << c.typed;
    const std::string text = screen_.Take();
    // The prompt adds " (no limit)" only when the previous depth is 0.
    const std::string current = "\n\r\n\r  Maximum depth is currently " + std::to_string(c.before) +
                                (c.before == 0 ? " (no limit)" : "") + ".\n\r  Enter new maximum depth: ";
    // rfind(current, 0) == 0 checks that text begins with current.
    EXPECT_EQ(text.rfind(current, 0), 0u) << text;
    EXPECT_EQ(text.find("Invalid maximum depth.") != std::string::npos, c.invalid) << c.typed;
  }
}

TEST_F(KeyCommands, SleepAnswers) {
  struct Case {
    int before;
    const char* typed;
    int after;
    const char* closing;
  };
  // A negative interval is rejected: the old value is kept and restated after the error. "second"
  // is singular only when the value is exactly 1.
  const Case cases[] = {
      {1, "5\r", 5, "Sleep interval is 5 seconds.\n\r\n\r"},
      {5, "1\r", 1, "Sleep interval is 1 second.\n\r\n\r"},
      {5, "0\r", 0, "Sleep interval is 0 seconds.\n\r\n\r"},
      {3, "-2\r", 3, "Invalid sleep interval.\n\rSleep interval is 3 seconds.\n\r\n\r"},
  };
  for (const Case& c : cases) {
    g_settings.Sleep = c.before;
    screen_.Keys(c.typed);
    DispatchKeyCommand('S');
    EXPECT_EQ(g_settings.Sleep, c.after) << c.typed;
    const std::string text = screen_.Take();
    const std::string opening = "\n\r\n\rSleep is currently " + std::to_string(c.before) + " second" +
                                (c.before == 1 ? "" : "s") + ".\n\r  Enter new sleep interval in seconds: ";
    EXPECT_EQ(text.rfind(opening, 0), 0u) << text;
    const std::string closing = c.closing;
    // This guard comes first so that substr cannot be handed a start past the end of a text
    // shorter than closing.
    ASSERT_GE(text.size(), closing.size());
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing) << text;
  }
}

TEST_F(KeyCommands, QuitToggleNamesTheRestartFile) {
  // The restart file name shown is the two dynamic strings joined: "/mirror/restart" plus ".cfg".
  DstrSet(kDstrRecoveryBase, "/mirror/restart");
  DstrSet(kDstrRecoveryExt, ".cfg");
  DispatchKeyCommand('q');
  EXPECT_TRUE(g_settings.RestartRequested);
  EXPECT_EQ(screen_.Take(),
            "\n\r\n\rQuit after processing is enabled.\n\r"
            "The restart file \"/mirror/restart.cfg\" will be created.\n\r"
            "Use 'X' to exit immediately and without a restart file.\n\r\n\r");
  DispatchKeyCommand('Q');
  EXPECT_FALSE(g_settings.RestartRequested);
  EXPECT_EQ(screen_.Take(), "\n\r\n\rQuit after processing is disabled.\n\r\n\r");
}

TEST_F(KeyCommands, NoQuitRequestedWritesNothing) {
  g_settings.RestartRequested = false;
  // Without a pending quit, the call returns false and writes nothing at all.
  EXPECT_FALSE(FinishIfQuitRequested());
  EXPECT_EQ(screen_.Take(), "");
}

TEST_F(KeyCommands, HelpListsTheCommandsWithTheirStates) {
  // Unattended, the help list ends with an information box that does not wait for a key.
  g_settings.Interactive = 0;
  g_settings.DNSLookup = 1;
  g_settings.PauseRequested = 0;
  DispatchKeyCommand('h');
  EXPECT_EQ(screen_.Take(),
            "\n\rKey commands:\n\r"
            " ? H h    this Help menu\n\r"
            " A        Add a new URL to process\n\r"
            " D        change maximum Depth\n\r"
            " I        User Interrupt (don't continue retrieving or processing)\n\r"
            " L        List known restrictions\n\r"
            " LA       List and add Allow restriction\n\r"
            " LD       List and add Deny restriction\n\r"
            " LR       List and Remove restriction\n\r"
            " N        Toggle hostname (DNS) lookups (currently enabled)\n\r"
            " R        Restart current URL processing\n\r"
            " S        change Sleep interval\n\r"
            " V        view all URLs to process\n\r"
            " W        wait/pause after network access completes (disabled)\n\r"
            " Q        Quit after processing current page (saves restart.cfg)\n\r"
            " X        Exit now\n\r" +
                InformationBox("System paused."));
  g_settings.DNSLookup = 0;
  // Only the "currently" parts change. PauseRequested 2 (paused) is listed as enabled, and
  // DNSLookup 0 as disabled.
  g_settings.PauseRequested = 2;
  DispatchKeyCommand('?');
  const std::string text = screen_.Take();
  EXPECT_NE(text.find("(DNS) lookups (currently disabled)\n\r"), std::string::npos);
  EXPECT_NE(text.find("access completes (enabled)\n\r"), std::string::npos);
}

TEST_F(KeyCommands, EmptyQueuesAreListedByHeadingOnly) {
  g_settings.Interactive = 0;
  // With nothing queued, only the three headings appear, followed by the box.
  DispatchKeyCommand('v');
  EXPECT_EQ(screen_.Take(), "\n\rProcessing Queue:\n\r  Images:\n\r  Maps:\n\r  Hypertext:\n\r" +
                                InformationBox("System paused."));
}

TEST_F(KeyCommands, RestrictionMenuAddsAnAllowPatternWithAStar) {
  g_settings.Interactive = 1;
  // 'a' chooses Allow from the menu. The URL typed is stored with "*" appended, as the first
  // restrictions entry (TableNth index 0).
  screen_.Keys("ahttp://ok.example/\r");
  DispatchKeyCommand('L');
  std::string pattern, second;
  int type = 0;
  ASSERT_TRUE(TableNth(0, kTableRestrictions, &pattern, &second, &type));
  EXPECT_EQ(pattern, "http://ok.example/*");
  EXPECT_EQ(type, kAllow);
  const std::string text = screen_.Take();
  EXPECT_EQ(text.rfind("\n\r\n\rListing Restrictions:\n\r (R)emove restriction\n\r (A)llow URL\n\r (D)eny URL\n\r", 0),
            0u)
      << text;
  EXPECT_NE(text.find("Enter URL to Allow: http://ok.example/\r\n"), std::string::npos) << text;
}

TEST_F(KeyCommands, RestrictionMenuListsAndRemovesByNumber) {
  TableInsert(kTableRestrictions, "http://bad.example/*", "http://bad.example/*", kDeny);
  g_settings.Interactive = 1;
  // The listing holds on a key typed while it runs until the next one;
  // then the menu takes R and the number of the entry.
  screen_.Keys("..r0\r");
  DispatchKeyCommand('l');
  std::string pattern, second;
  int type = 0;
  // TableNth returns false for index 0, so the only entry, listed as 0, has been removed.
  EXPECT_FALSE(TableNth(0, kTableRestrictions, &pattern, &second, &type));
  const std::string text = screen_.Take();
  EXPECT_NE(text.find("Listing Restrictions:\n\r    0: Deny   http://bad.example/*\n\r (R)emove restriction"),
            std::string::npos)
      << text;
}

TEST_F(KeyCommands, RestrictionMenuIgnoresANumberNotListed) {
  TableInsert(kTableRestrictions, "http://bad.example/*", "http://bad.example/*", kDeny);
  screen_.Keys("7\r");
  // 7 is not among the listed numbers, so the call returns 0 and leaves the answer empty. 0 names
  // the single entry, so the call returns 1 with that pattern.
  EXPECT_EQ(AskRestrictionPattern("Remove", kDstrPatternAnswer), 0);
  EXPECT_STREQ(DstrText(kDstrPatternAnswer), "");
  screen_.Keys("0\r");
  EXPECT_EQ(AskRestrictionPattern("Remove", kDstrPatternAnswer), 1);
  EXPECT_STREQ(DstrText(kDstrPatternAnswer), "http://bad.example/*");
  // The last pattern is offered as the editable default; control-U clears it.
  screen_.Keys("\x15http://new.example/\r");
  // Control-U removed the offered default, so only the typed URL is kept, and the prompt names the
  // action passed in ("Deny").
  EXPECT_EQ(AskRestrictionPattern("Deny", kDstrPatternAnswer), 1);
  EXPECT_STREQ(DstrText(kDstrPatternAnswer), "http://new.example/");
  EXPECT_NE(screen_.Take().find("Enter URL to Deny: "), std::string::npos);
}

}  // namespace
