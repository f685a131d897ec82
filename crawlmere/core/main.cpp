#include <malloc.h>

#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/core/run_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/platform/curses_console.h"
#include "crawlmere/platform/plain_console.h"

int main(int argc, char** argv) {
  // The indexes of a large crawl grow by doubling. Left to itself, the
  // allocator raises its threshold for mapping blocks of their own after the
  // first such block is freed, so the later, larger indexes come from the
  // heap and the room of each outgrown one stays resident. A fixed threshold
  // gives every outgrown index back at once.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Static: stdout's buffer lives in the console and is used until the very
  // end of the process, after main has returned.
  static CursesConsole console;
  static PlainConsole plain_console;
  static Session session = SystemSession();
  // Without a usable terminal the run reports in plain lines instead.
  session.terminal_problem = CursesConsole::CheckTerminal();
  session.console = session.terminal_problem == kTerminalUsable ? static_cast<Console*>(&console) : &plain_console;
  g_session = &session;
  Run run;
  return CrawlmereMain(&run, argc, argv);
}
