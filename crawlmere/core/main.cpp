#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/core/session.h"
#include "crawlmere/platform/curses_console.h"

int main(int argc, char** argv) {
  // Static: stdout's buffer lives in the console and is used until the very
  // end of the process, after main has returned.
  static CursesConsole console;
  static Session session = SystemSession();
  session.console = &console;
  g_session = &session;
  return CrawlmereMain(argc, argv);
}
