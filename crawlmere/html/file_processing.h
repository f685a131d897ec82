#pragma once
// Saving and processing a retrieved file.
#include <cstdio>

struct UrlRecord;

enum ProcessCode : int { kProcessFailed = 0, kProcessHtml = 1, kProcessOther = 2, kProcessMap = 3 };

int ProcessRetrievedFile(UrlRecord* record);
int InspectMedia(UrlRecord* record, std::FILE* output);
