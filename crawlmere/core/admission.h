#pragma once
// Link admission: every URL that may become work passes through AdmitLink.
#include <ctime>
#include <string>

struct UrlRecord;

enum LinkKind : int {
  kLinkHypertext = 1,
  kLinkImage = 2,
  kLinkMap = 3,
  kLinkAnchor = 4,
  kLinkMapTarget = 5,
  kLinkUpdateHtml = 7,
  kLinkUpdateImage = 8,
  kLinkUpdateMap = 9,
  kLinkScriptEntity = 14,
};

enum AdmitResult : int {
  kAdmitRefused = 0,
  kAdmitQueued = 1,
  kAdmitWaiting = 2,
  kAdmitKnown = 3,
  kAdmitScriptEntity = 6,
  kAdmitEmpty = 7,
  kAdmitRestricted = 8,
  kAdmitUnresolved = 9,
};

// Admits a link; the text to write into the referring copy goes into the
// dynamic string result_key. Depth 0: the link was found in the current
// document.
[[nodiscard]] int AdmitLink(const char* text, int kind, int result_key, long depth);
UrlRecord* NewUrlRecord(const char* text, UrlRecord* referrer);
void FreeUrlRecord(UrlRecord* record);
int CheckLocalCopy(UrlRecord* record);
std::time_t LocalFileTime(const char* file_name);
void AppendLocalIndexName(UrlRecord* record);
int FileTypeGroup(const char* file_name);
// copy_checked: the caller has just found the local copy unknown, so the
// check is not repeated.
int ProbeDirectory(UrlRecord* record, bool copy_checked = false);
int DetectMapFile(UrlRecord* record);
// Local name form of the Index setting, computed at start-up.
const std::string& LocalIndexName();
void SetLocalIndexName(const std::string& name);
