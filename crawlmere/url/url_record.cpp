#include "crawlmere/url/url_record.h"

UrlRecord::~UrlRecord() {
  if (Stream != nullptr) std::fclose(Stream);
}

void KeepQueuedName(UrlRecord* record) {
  if (record == nullptr || !record->Queued || record->QueuedNameKept) return;
  record->QueuedName = record->NewFile;
  record->QueuedNameKept = true;
}
