#pragma once
// HTTP responses: status, headers, challenges, redirections and dates.
#include <ctime>

struct UrlRecord;

int ParseResponse(UrlRecord* record, bool report);
int ReadDelimited(UrlRecord* record, int key, const char* delimiters);
std::time_t ParseHttpDate(const char* text);
