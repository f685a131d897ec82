#pragma once
// The implementations the program runs with, chosen once in main: the
// transport that opens connections, the name resolver, the clock, the
// mirror's files, the console, the host
// database look-up and the operations links found in documents go through. Reached through
// g_session (core_state.h); tests hand in their own.
#include <string>

#include "crawlmere/config/host_lookup.h"
#include "crawlmere/platform/connection.h"
#include "crawlmere/platform/clock_source.h"
#include "crawlmere/platform/console.h"
#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/platform/name_resolver.h"

struct UrlRecord;

// How links found in documents and maps reach the crawler.
struct LinkOps {
  int (*admit)(const char* text, int kind, int result_key, long depth) = nullptr;
  bool (*absolute)(const char* text, UrlRecord* document, std::string* out) = nullptr;
};

struct Session {
  // Opens every connection; borrowed, outlives the session's use.
  Transport* transport = nullptr;
  // Answers every name look-up; borrowed, outlives the session's use.
  NameResolver* resolver = nullptr;
  // Every reading of the time; borrowed, outlives the session's use.
  ClockSource* clock = nullptr;
  // Every look at and change of the mirror's files and directories;
  // borrowed, outlives the session's use.
  MirrorFiles* files = nullptr;
  // The terminal; borrowed. None, or one not open: no terminal (the display
  // writers write nothing and there is no keyboard).
  Console* console = nullptr;
  // Why the full-screen terminal could not be used when the console is a
  // plain one (a TerminalProblem of the curses console); 0 otherwise.
  int terminal_problem = 0;
  // Host database used for the default User and the proxy.
  HostLookupFunction host_lookup = nullptr;
  // Admission and absolute form of links (AdmitLink, AbsoluteLinkUrl).
  LinkOps link_ops;
};

// What every blocking wait of the program does around the wait: show what
// the display holds back first, act on a pending signal when interrupted.
WaitHooks ProgramWaitHooks();
// The real network (a POSIX transport with ProgramWaitHooks that lives as
// long as the program), the system's name service and clocks, the local file system, the system
// host database and the crawler's link
// operations, with no console.
Session SystemSession();
