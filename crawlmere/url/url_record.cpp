#include "crawlmere/url/url_record.h"

// A queued record is one allocation of the allocator's 256-byte class; a
// field more would move every one of them to the next class.
static_assert(sizeof(void*) != 8 || sizeof(UrlRecord) <= 248, "a record outgrows its allocation class");

UrlRecord::~UrlRecord() {
  if (Stream != nullptr) std::fclose(Stream);
}

void CloseConnection(UrlRecord* record) {
  if (record->Stream != nullptr) {
    std::fclose(record->Stream);
    record->Stream = nullptr;
  }
  record->Socket.reset();
}

void KeepQueuedName(UrlRecord* record) {
  if (record == nullptr || (record->Flags & FLAG_QUEUED) == 0 || record->QueuedAt != nullptr) return;
  record->QueuedAt = std::make_unique<QueuedPlace>(QueuedPlace{record->NewFile, record->Depth});
}
