#include "crawlmere/url/url_record.h"

#include <unistd.h>

UrlRecord::~UrlRecord() {
  if (Stream != nullptr) std::fclose(Stream);
  if (Socket >= 0) ::close(Socket);
}

void KeepQueuedName(UrlRecord* record) {
  if (record == nullptr || !record->Queued || record->QueuedNameKept) return;
  record->QueuedName = record->NewFile;
  record->QueuedNameKept = true;
}
