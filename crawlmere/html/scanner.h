#pragma once
// The HTML scanner: copies a document, handing every tag to the tag handler.
#include <cstdio>

struct UrlRecord;

struct TagMatch {
  int name_start = 0;   // offsets into the tag text
  int value_start = 0;
  int value_end = 0;
  char quote = 0;
};

void ScanHtmlDocument(UrlRecord* record, std::FILE* output);
void ReadTagText(UrlRecord* record);
int MatchAttribute(const char* text, const char* tag, const char* attribute, const char* separator, TagMatch* match);
void CopyComment(UrlRecord* record, std::FILE* output, const char* tag_text);
void CopyThroughEndTag(UrlRecord* record, std::FILE* output, const char* end_tag, const char* tag_text);
