#include "crawlmere/url/url_record.h"

UrlRecord::~UrlRecord() {
  if (Stream != nullptr) std::fclose(Stream);
}
