/*
 * Creates and destroys UrlRecord objects; a record that fails to parse leaves through
 * FreeUrlRecord, the same path as any other.
 */
#include "crawlmere/net/url_records.h"

#include <new>

#include "crawlmere/base/display.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

UrlRecord* NewUrlRecord(const char* text, UrlRecord* referrer) {
  UrlRecord* record = new (std::nothrow) UrlRecord;
  if (record == nullptr) {
    MessageBox("Unable to allocate memory.  Skipping this URL.", kMessageWarning);
    return nullptr;
  }
  // A null text is parsed as an empty string.
  if (ParseUrl(record, text == nullptr ? "" : text, referrer) == nullptr) {
    FreeUrlRecord(record);
    return nullptr;
  }
  return record;
}

void FreeUrlRecord(UrlRecord* record) {
  if (record == nullptr) return;
  CloseConnection(record);
  delete record;
}
