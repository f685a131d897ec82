/*
 * Turns single keystrokes into crawl-steering actions and answers whether the crawl's current work
 * may go on. DispatchKeyCommand upper-cases a letter, finds it in a fixed key table and runs its
 * handler. Most handlers change g_settings fields, edit the restrictions table, admit a URL or set
 * g_user_command_state; the others only display. While work runs, ReadKeyDuringWork runs only I, R
 * and X at once and parks any other key in g_held_key, which HandleKeyCommand or RunHeldKeyCommand
 * later takes and dispatches. ContinueProcessing and ContinueWaiting space keyboard polls through
 * g_key_poll_due_us, then answer from the command state.
 */
#include "crawlmere/tui/key_commands.h"

#include <string>

#include "crawlmere/base/settings.h"
#include "crawlmere/config/recovery.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/terminal_internal.h"
#include "crawlmere/tui/tui_state.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// Shortest time between two looks at the keyboard by the key commands.
constexpr long long kKeyPollGapUs = 2000;

const char* EnabledWord(bool on) { return on ? "enabled" : "disabled"; }
// Suffix for a count: 1 gives "second", while 0 and 2 give "seconds".
const char* Plural(long n) { return n == 1 ? "" : "s"; }

// Back to single keys without echo after a line was read.
void BackToCharacterMode() {
  SetEcho(false);
  SetCharacterMode(true);
}

// Echo stays off in both modes, because the line editor writes each typed character itself.
void ToLineMode() {
  SetEcho(false);
  SetCharacterMode(false);
}

// The N and W lines read the settings when shown, so they tell the state a later N or W press
// would toggle.
void ShowHelp() {
  ScreenWrite("\n\rKey commands:\n\r");
  ScreenWrite(" ? H h    this Help menu\n\r");
  ScreenWrite(" A        Add a new URL to process\n\r");
  ScreenWrite(" D        change maximum Depth\n\r");
  ScreenWrite(" I        User Interrupt (don't continue retrieving or processing)\n\r");
  ScreenWrite(" L        List known restrictions\n\r");
  ScreenWrite(" LA       List and add Allow restriction\n\r");
  ScreenWrite(" LD       List and add Deny restriction\n\r");
  ScreenWrite(" LR       List and Remove restriction\n\r");
  ScreenPrintf(" N        Toggle hostname (DNS) lookups (currently %s)\n\r", EnabledWord(g_settings.DNSLookup != 0));
  ScreenWrite(" R        Restart current URL processing\n\r");
  ScreenWrite(" S        change Sleep interval\n\r");
  ScreenWrite(" V        view all URLs to process\n\r");
  ScreenPrintf(" W        wait/pause after network access completes (%s)\n\r",
               EnabledWord(g_settings.PauseRequested != 0));
  ScreenWrite(" Q        Quit after processing current page (saves restart.cfg)\n\r");
  ScreenWrite(" X        Exit now\n\r");
  MessageBox("System paused.", kMessageInformation);
}

void AddUrl() {
  ToLineMode();
  SetNewlineTranslation(true);
  ScreenWrite("\n\r");
  ShowPrompt("Enter URL to add: ");
  // Scratch may hold any earlier text; it must not become the default.
  DstrClear(kDstrScratch);
  const std::string url = ReadLine(kDstrScratch, nullptr);
  BackToCharacterMode();
  // The typed line is admitted as a hypertext link; only a kAdmitRefused result is reported, and
  // any other result passes silently.
  if (AdmitLink(url.c_str(), kLinkHypertext, kDstrAdmitResult, 1) == kAdmitRefused)
    ScreenWrite("URL not added.  It is either restricted or unreachable.\n\r");
  // Input still pending after the answer is flushed, so it is not dispatched as further commands.
  FlushInput();
}

void ChangeDepth() {
  ScreenPrintf("\n\r\n\r  Maximum depth is currently %ld%s.\n\r", static_cast<long>(g_settings.RestrictDepth),
               g_settings.RestrictDepth == 0 ? " (no limit)" : "");
  ToLineMode();
  ShowPrompt("  Enter new maximum depth: ");
  DstrClear(kDstrScratch);
  // ReadDecimal reads text that is no number as 0, so "12x" gives 12, "abc" gives 0 and thus
  // removes the limit, and "-3" is rejected; values are clamped to int, so the cast cannot
  // overflow.
  const long depth = ReadDecimal(ReadLine(kDstrScratch, nullptr));
  if (depth >= 0)
    g_settings.RestrictDepth = static_cast<int>(depth);
  else
    ScreenWrite("Invalid maximum depth.\n\r");
  BackToCharacterMode();
}

void Interrupt() {
  // Only the state is set; CommandStateAnswer stops the current piece of work at its next check
  // and then clears the state.
  g_user_command_state = kCommandInterrupt;
  LogWrite(kLogBoth, "<br><B>Warning: User interrupt.</B>");
}

// Restriction listing and editing.

const char* RestrictionWord(int type) {
  // Every word is padded to the same width, so the patterns line up in one column; an unknown type
  // gets blanks.
  switch (type) {
    case kDeny: return "Deny   ";
    case kAllow: return "Allow  ";
    case kForbid: return "Forbid ";
    default: return "       ";
  }
}

void ListRestrictions() {
  std::string pattern, second;
  int type = 0;
  // Positions count from 0 until TableNth fails; the printed position is the number a user may
  // type at AskRestrictionPattern to pick that entry.
  for (int position = 0; TableNth(position, kTableRestrictions, &pattern, &second, &type); ++position) {
    SkipKey();
    // Patterns may come from a server's robots.txt.
    ScreenPrintf("%5d: %s%s\n\r", position, RestrictionWord(type), TerminalText(pattern).c_str());
  }
}

// Asks for a pattern and returns it with a "*" at its end when it had none;
// empty when none results.
std::string PatternFromUser(const char* word) {
  // A typed number that names no restriction gives 0 here, so nothing is inserted or removed.
  if (AskRestrictionPattern(word, kDstrPatternAnswer) == 0) return {};
  std::string pattern = DstrText(kDstrPatternAnswer);
  // For example, "/docs" becomes "/docs*", while "*.gif", which already holds a star, stays as it
  // is.
  if (!pattern.empty() && pattern.find('*') == std::string::npos) pattern += '*';
  return pattern;
}

void EditRestrictions() {
  ScreenWrite("\n\r\n\rListing Restrictions:\n\r");
  ListRestrictions();
  ScreenWrite(" (R)emove restriction\n\r (A)llow URL\n\r (D)eny URL\n\r");
  const int choice = MessageBox("System paused.  Enter option (R,A,D).", kMessageInformation);
  std::string pattern;
  switch (choice) {
    case 'A': case 'a':
      pattern = PatternFromUser("Allow");
      if (!pattern.empty()) TableInsert(kTableRestrictions, pattern.c_str(), pattern.c_str(), kAllow);
      break;
    case 'D': case 'd':
      pattern = PatternFromUser("Deny");
      if (!pattern.empty()) TableInsert(kTableRestrictions, pattern.c_str(), pattern.c_str(), kDeny);
      break;
    case 'R': case 'r':
      pattern = PatternFromUser("Remove");
      // The result of TableRemove is discarded, so a failed removal is not reported.
      if (!pattern.empty()) (void)TableRemove(kTableRestrictions, pattern.c_str());
      break;
    // Any other answer leaves the table unchanged.
    default:
      break;
  }
  ScreenWrite("\n\r");
}

void ToggleDnsLookup() {
  ScreenPrintf("DNSLookup was %s\n", g_settings.DNSLookup ? "true" : "false");
  g_settings.DNSLookup = !g_settings.DNSLookup;
  ScreenPrintf("DNSLookup now %s\n", g_settings.DNSLookup ? "true" : "false");
}

std::string RecoveryFileName() {
  // Base and extension are joined, and a null text counts as empty, so with neither set the name
  // is empty.
  std::string name = DstrText(kDstrRecoveryBase) ? DstrText(kDstrRecoveryBase) : "";
  name += DstrText(kDstrRecoveryExt) ? DstrText(kDstrRecoveryExt) : "";
  return name;
}

void ToggleQuit() {
  // Pressing Q twice turns the request off again; FinishIfQuitRequested acts on this flag when
  // processing ends.
  g_settings.RestartRequested = !g_settings.RestartRequested;
  const bool on = g_settings.RestartRequested;
  LogWrite(kLogBoth, "<br><B>Quit after processing: %s.</B><br>", on ? "ENABLED" : "DISABLED");
  ScreenPrintf("\n\r\n\rQuit after processing is %s.\n\r", EnabledWord(on));
  if (on) {
    ScreenPrintf("The restart file \"%s\" will be created.\n\r", RecoveryFileName().c_str());
    ScreenWrite("Use 'X' to exit immediately and without a restart file.\n\r");
  }
  ScreenWrite("\n\r");
}

void RestartUrl() {
  LogWrite(kLogBoth, "<br><font color=RED>RESTART: User requested reprocessing of URL.</font><br>\n");
  // The state stays set, so every CommandStateAnswer answers 0 until TakeRestartRequest clears it.
  g_user_command_state = kCommandRestart;
}

void ChangeSleep() {
  ScreenPrintf("\n\r\n\rSleep is currently %d second%s.\n\r", g_settings.Sleep, Plural(g_settings.Sleep));
  ToLineMode();
  ShowPrompt("  Enter new sleep interval in seconds: ");
  DstrClear(kDstrScratch);
  const long seconds = ReadDecimal(ReadLine(kDstrScratch, nullptr));
  if (seconds >= 0) {
    g_settings.Sleep = static_cast<int>(seconds);
    // A typed value replaces the whole interval, so any fractional part is dropped: "5" gives
    // exactly 5 seconds.
    g_settings.SleepFractionMs = 0;
  } else {
    ScreenWrite("Invalid sleep interval.\n\r");
  }
  BackToCharacterMode();
  ScreenPrintf("Sleep interval is %d second%s.%s%s", g_settings.Sleep, Plural(g_settings.Sleep), "\n\r", "\n\r");
  FlushInput();
}

void ListQueue(int queue_kind) {
  long position = 0;
  long last_depth = 0;
  for (const UrlRecord* record = QueueHead(queue_kind); record != nullptr; record = record->Next, ++position) {
    SkipKey();
    // A depth heading opens the list and each change of depth: records at depths 1, 1, 2, 1 get
    // three headings, while positions keep counting across the whole queue.
    if (position == 0 || record->Depth != last_depth) ScreenPrintf("    ----- Depth %ld%s", record->Depth, "\n\r");
    last_depth = record->Depth;
    const std::string label = "    " + std::to_string(position) + "  ";
    PrintLabelled(label.c_str(), UrlString(record).c_str());
  }
}

void ViewQueues() {
  ScreenWrite("\n\rProcessing Queue:\n\r");
  ScreenWrite("  Images:\n\r");
  ListQueue(kQueueImage);
  ScreenWrite("  Maps:\n\r");
  ListQueue(kQueueMap);
  ScreenWrite("  Hypertext:\n\r");
  ListQueue(kQueueHypertext);
  MessageBox("System paused.", kMessageInformation);
}

void TogglePause() {
  // PauseRequested is 0 off, 1 requested and 2 paused with the notice shown; W from either 1 or 2
  // sets 0, so W pressed during a pause ends it.
  g_settings.PauseRequested = g_settings.PauseRequested == 0 ? 1 : 0;
  ScreenPrintf("\n\r\n\rWait after network access is %s.\n\r\n\r", EnabledWord(g_settings.PauseRequested != 0));
}

void ExitNow() {
  g_user_command_state = kCommandExit;
  // Clearing the pause lets PauseCheck answer 0, and clearing RestartRequested keeps
  // FinishIfQuitRequested from writing a recovery file, so X overrides an earlier W or Q.
  g_settings.PauseRequested = 0;
  g_settings.RestartRequested = false;
  LogWrite(kLogBoth, "<br><B>User exit.</B><br>");
}

struct KeyCommand {
  char key;
  void (*run)();
};

// Keys are matched after lower-case letters became upper case.
constexpr KeyCommand kKeyCommands[] = {
    {'?', ShowHelp},    {'H', ShowHelp},     {'A', AddUrl},          {'D', ChangeDepth},
    {'I', Interrupt},   {'L', EditRestrictions}, {'N', ToggleDnsLookup}, {'Q', ToggleQuit},
    {'R', RestartUrl},  {'S', ChangeSleep},  {'V', ViewQueues},      {'W', TogglePause},
    {'X', ExitNow},
};

}  // namespace

void DispatchKeyCommand(int key) {
  // A key of 0 or below means none; TakeHeldKey gives -1 when nothing is held.
  if (key <= 0) return;
  // For example, 'q' (113) minus 32 gives 'Q' (81).
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  bool known = false;
  for (const KeyCommand& command : kKeyCommands) {
    if (command.key == key) {
      command.run();
      known = true;
      break;
    }
  }
  // A key without a command still shows the pause box.
  if (!known) MessageBox("System Paused.", kMessageInformation);
  FlushInput();
}

namespace {

// I, R and X steer the piece of work in progress: they only set the command
// state and log a line, so they act where they are read and the work stops
// at its next check.
bool SteersCurrentWork(int key) {
  // Letters are folded here too, because this is asked before DispatchKeyCommand folds them.
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  return key == 'I' || key == 'R' || key == 'X';
}

// The key held for the next defined point, taken; -1 when none.
int TakeHeldKey() {
  const int key = g_held_key;
  // Clearing the held key makes it run only once.
  g_held_key = -1;
  return key;
}

int CommandStateAnswer() {
  switch (g_user_command_state) {
    case kCommandExit:
    case kCommandRestart:
      // Exit and restart stay set, so every later ask answers 0.
      return 0;
    case kCommandInterrupt:
      // Counting it here lets InterruptsTaken report each stopped piece of work.
      g_user_command_state = kCommandNone;  // an interrupt stops one piece of work
      ++g_interrupts_taken;
      return 0;
    default:
      return 1;
  }
}

}  // namespace

void HandleKeyCommand() {
  const int held = TakeHeldKey();
  // A held key wins over a new one; without either, the dispatch returns at once.
  DispatchKeyCommand(held >= 0 ? held : PollKey());
}

void RunHeldKeyCommand() { DispatchKeyCommand(TakeHeldKey()); }

void ReadKeyDuringWork() {
  // While one key is held, later keys stay in the terminal: the held
  // command's prompt reads them, or its end discards them, as if it had run
  // at once.
  if (g_held_key >= 0) return;
  const int key = PollKey();
  if (key <= 0) return;
  // These only set the command state, so they act now; any other key waits for a defined point.
  if (SteersCurrentWork(key)) {
    DispatchKeyCommand(key);
  } else {
    g_held_key = key;
  }
}

int ContinueProcessing() {
  // The stop time is checked first, before any key is read.
  if (StopTimeReached()) return 0;
  // The scanner and the transfers ask once per tag or chunk; a look at the
  // keyboard is a system call, so it is made at most once per poll gap. A key
  // typed meanwhile waits in the terminal's input queue for a few
  // milliseconds.
  const long long now = MonotonicMicroseconds();
  // For example, a poll at 10000 microseconds sets the next due time to 12000, and calls before
  // then answer from the command state alone.
  if (now >= g_key_poll_due_us) {
    g_key_poll_due_us = now + kKeyPollGapUs;
    ReadKeyDuringWork();
  }
  return CommandStateAnswer();
}

int ContinueWaiting() {
  if (StopTimeReached()) return 0;
  const long long now = MonotonicMicroseconds();
  if (now >= g_key_poll_due_us) {
    g_key_poll_due_us = now + kKeyPollGapUs;
    HandleKeyCommand();
  } else {
    // Between polls a held key still runs, because a wait is a defined point.
    RunHeldKeyCommand();
  }
  return CommandStateAnswer();
}

long InterruptsTaken() { return g_interrupts_taken; }

int TakeRestartRequest() {
  // Only a restart is taken here; exit stays set.
  if (g_user_command_state != kCommandRestart) return 0;
  g_user_command_state = kCommandNone;
  return 1;
}

int PauseCheck(int flag) {
  // A nonzero flag always answers 0, whatever the pause setting.
  if (flag != 0 || g_settings.PauseRequested == 0) return 0;
  if (g_settings.PauseRequested == 1) {
    ScreenWrite("\n\r-----------------------------------------  \n\r");
    ScreenWrite("System paused (paused after network traffic).\n\r");
    ScreenWrite("Press 'W' to continue.\n\r");
    ScreenWrite("-----------------------------------------  \n\r");
    FlushInput();
    // Moving to 2 keeps the notice from repeating on the calls made every 5 seconds.
    g_settings.PauseRequested = 2;
  }
  HandleKeyCommand();
  // The answer is 1 even when this call's key ended the pause; the next call answers 0.
  return 1;
}

bool FinishIfQuitRequested() {
  // When WriteCheckpoint returns nonzero, nothing is shown, yet the answer is still true.
  if (g_settings.RestartRequested && WriteCheckpoint(0) == 0) {
    const std::string name = RecoveryFileName();
    LogWrite(kLogBoth, "<br>Restart file \"%s\" written.  Quiting.<br>\n", name.c_str());
    ScreenPrintf("Restart file \"%s\" written.\n\r", name.c_str());
    FlushOutput();
  }
  return g_settings.RestartRequested;
}
