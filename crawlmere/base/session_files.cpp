/*
 * SessionFiles asks the installed lookup for the session's files and falls back to one local
 * PosixFiles object when there is no lookup or it returns null.
 */
#include "crawlmere/base/session_files.h"

#include "crawlmere/base/ports_state.h"
#include "crawlmere/platform/posix_files.h"

void SetSessionFiles(SessionFilesLookup lookup) { g_base_ports.session_files = lookup; }

MirrorFiles& SessionFiles() {
  static PosixFiles system_files;  // stateless
  MirrorFiles* files = g_base_ports.session_files != nullptr ? g_base_ports.session_files() : nullptr;
  return files != nullptr ? *files : system_files;
}
