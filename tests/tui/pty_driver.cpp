// Test-only program: runs one piece of the terminal interface on a real
// terminal, so a pty test can type at it and read what the screen got.
//   pty_driver readline     one line with the editor, then "result=[...]"
//   pty_driver box          an attended message box, then "key=N"
//   pty_driver credentials  the credential prompt, then the answer's length
//   pty_driver questions    the starting questions, then the answers
//   pty_driver keys         key commands until X, then the settings
#include <cstdio>
#include <cstring>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/session.h"
#include "crawlmere/platform/curses_console.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/tui/tui_state.h"

namespace {

void Say(const char* text) {
  std::fputs(text, stdout);
  FlushOutput();
}

// Each key is acted on as a poll would, then "[handled]" tells the test
// that the command (and its discarding of typed-ahead keys) is over.
int RunKeys() {
  Say("ready\n\r");
  for (;;) {
    const int key = WaitKey();
    if (key < 0) break;
    DispatchKeyCommand(key);
    Say("[handled]\n\r");
    if (g_user_command_state == kCommandExit) break;
    if (PauseCheck(0) == 1) Say("[paused]\n\r");
  }
  std::printf("depth=%d sleep=%d dns=%d pause=%d quit=%d\n\r", g_settings.RestrictDepth, g_settings.Sleep,
              g_settings.DNSLookup, g_settings.PauseRequested, g_settings.RestartRequested ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* what = argv[1];
  static CursesConsole console;
  g_session->console = &console;
  InstallTerminalDisplay();
  DstrInit();
  TableCreateAll();
  g_settings.Interactive = 1;
  OpenTerminal();
  int status = 0;
  if (std::strcmp(what, "readline") == 0) {
    Say("prompt> ");
    const char* line = ReadLine(kDstrScratch, nullptr);
    std::printf("result=[%s]\n\r", line);
  } else if (std::strcmp(what, "box") == 0) {
    const int key = MessageBox("Look here.", kMessageWarning);
    std::printf("key=%d\n\r", key);
  } else if (std::strcmp(what, "credentials") == 0) {
    AskCredentials("realm", "Members", kDstrAuthAnswer);
    // Only the length: the answer holds the password.
    std::printf("answer-length=%d\n\r", DstrLength(kDstrAuthAnswer));
  } else if (std::strcmp(what, "questions") == 0) {
    DstrSet(kDstrRestrictHost, "yes");
    AskStartingQuestions(kDstrStartUrl);
    std::printf("url=[%s] path=[%s] host=[%s] subtree=[%s] depth=%d\n\r", DstrText(kDstrStartUrl),
                DstrText(kDstrLocalPath), DstrText(kDstrRestrictHost), DstrText(kDstrRestrictPath),
                g_settings.RestrictDepth);
  } else if (std::strcmp(what, "keys") == 0) {
    status = RunKeys();
  } else {
    status = 2;
  }
  FlushOutput();
  RestoreTerminal();
  RestoreTerminal();  // a second restore must be harmless
  TableClearAll();
  DstrFreeAll();
  return status;
}
