#pragma once
// Link admission: every URL that may become work passes through AdmitLink,
// which the engine answers with AdmitLinkNow (InstallLinkAdmission).
#include <ctime>
#include <string>

#include "crawlmere/base/link_admission.h"
#include "crawlmere/net/url_records.h"
#include "crawlmere/url/local_names.h"

struct UrlRecord;

// Makes AdmitLinkNow the answer of AdmitLink for every layer.
void InstallLinkAdmission();
// Admits a link; the text to write into the referring copy goes into the
// dynamic string result_key. Depth 0: the link was found in the current
// document.
[[nodiscard]] int AdmitLinkNow(const char* text, int kind, int result_key, long depth);
int CheckLocalCopy(UrlRecord* record);
std::time_t LocalFileTime(const char* file_name);
void AppendLocalIndexName(UrlRecord* record);
// copy_checked: the caller has just found the local copy unknown, so the
// check is not repeated.
int ProbeDirectory(UrlRecord* record, bool copy_checked = false);
int DetectMapFile(UrlRecord* record);
// Local name form of the Index setting, computed at start-up.
const std::string& LocalIndexName();
void SetLocalIndexName(const std::string& name);
