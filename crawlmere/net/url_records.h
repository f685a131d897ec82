#pragma once
// Making and dropping URL records.

struct UrlRecord;

// A record parsed from the text (relative to the referrer when given); none,
// after a message, when memory runs out, and none when the text is not a URL.
UrlRecord* NewUrlRecord(const char* text, UrlRecord* referrer);
// Closes the record's connection and frees it; nothing for none.
void FreeUrlRecord(UrlRecord* record);
