#pragma once
// The implementations the program runs with, chosen once in main: the
// transport that opens connections, the name resolver, the clock, the
// mirror's files, the console, the host database look-up and the
// operations links found in documents go through. Reached through
// g_session; the engine makes the system's (core/session.h) and tests hand
// in their own.
#include <cstdint>
#include <string>

#include "crawlmere/platform/clock_source.h"
#include "crawlmere/platform/connection.h"
#include "crawlmere/platform/console.h"
#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/platform/name_resolver.h"

// What the host database says of a name.
struct HostAnswer {
  std::string official_name;
  std::uint32_t address = 0;  // first IPv4 address, network order
};

// Looks a name up in the host database; true when it was found.
using HostLookupFunction = bool (*)(const char* name, HostAnswer* answer);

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
  // Every look at and change of the mirror's files and directories and of
  // the program's other files (the layers below reach it through
  // SessionFiles); borrowed, outlives the session's use.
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

// The session the program runs with: set once by main; until then a
// system session without a console (defined by the engine, core/session.cpp).
extern Session* g_session;
