#pragma once
// The system's session: the real implementations the program runs with,
// and what its waits do.
#include "crawlmere/base/session.h"

// What every blocking wait of the program does around the wait: show what
// the display holds back first, act on a pending signal when interrupted.
WaitHooks ProgramWaitHooks();
// The real network (a POSIX transport with ProgramWaitHooks that lives as
// long as the program), the system's name service and clocks, the local file system, the system
// host database and the crawler's link
// operations, with no console.
Session SystemSession();
