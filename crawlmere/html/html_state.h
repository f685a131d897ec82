#pragma once
// State of the html layer: the record the run owns (HtmlState) and what is
// still program-wide (gathered in core/program_state.h).
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct UrlRecord;

// Body offset from which no "ismap" starts in the body read through
// `stream` (from -1: not looked for yet in the document being scanned).
struct IsmapLookahead {
  const void* stream = nullptr;
  long no_ismap_from = -1;
};
extern IsmapLookahead g_ismap_lookahead;

// Temporary name of the local file being written; removed when the program
// ends before the file is complete. Empty when none.
extern std::string g_partial_file;

// The target of the link that AdmitLink last queued or found waiting as a
// hypertext or image link; filled only while ExpandFailedLinks is set, and
// taken (valid cleared) by whoever indexes the written link.
struct AdmittedTarget {
  bool valid = false;
  std::string new_file;  // the target's local file name
  std::string url;       // its absolute URL
};
extern AdmittedTarget g_admitted_target;

// Where saved copies hold links to documents not yet stored, so that the end
// of the crawl rewrites only the copies that link to documents that never
// arrived.
struct LinkSite {
  int file = 0;           // index into FailedLinkIndex::files
  long offset = 0;        // of the link text in the saved copy
  int length = 0;         // of the link text as written
  long attr_offset = 0;   // of the whole attribute (RemoveRestricted)
  int attr_length = 0;    // 0: the value is expanded, never removed
};
struct LinkTarget {
  std::string url;
  std::vector<LinkSite> sites;
};
struct FailedLinkIndex {
  std::vector<std::string> files;  // saved copies that hold indexed links
  int current_file = -1;           // index of the document being saved
  std::unordered_map<std::string, LinkTarget> targets;  // by local file name
  std::vector<std::string> failed;  // local names of documents dropped unstored
};

// What the html layer keeps over a run; owned by the run (core/run_state.h)
// and handed to document processing.
struct HtmlState {
  // The links of saved copies to documents not yet stored (ExpandFailedLinks).
  FailedLinkIndex failed_links;
  // Permissions a new local file gets (0666 less the umask); -1 until the
  // first save reads the umask.
  int new_file_mode = -1;
};

// Puts every program-wide item above back to its start value.
void ResetHtmlState();
