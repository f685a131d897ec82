#pragma once
// The logs of a run: opening them with their headers, closing them with the
// summary, and the update file's entries. The channels themselves are the
// base's log sink.
#include "crawlmere/base/log_sink.h"

struct UrlRecord;

void OpenLogs();
void CloseLogs();
void LogUpdateEntry(const UrlRecord* record, int queue_kind);
