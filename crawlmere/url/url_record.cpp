#include "crawlmere/url/url_record.h"

UrlRecord::~UrlRecord() {
  if (Stream != nullptr) std::fclose(Stream);
}

void KeepQueuedName(UrlRecord* record) {
  if (record == nullptr || !record->Queued || record->QueuedName != nullptr) return;
  record->QueuedName = std::make_unique<std::string>(record->NewFile);
}
