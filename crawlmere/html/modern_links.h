#pragma once
// The links of today's pages, followed only while ModernLinks is set: style
// sheets (served files, <style> elements and style attributes), srcset and
// imagesrcset candidate lists, <object data>, <video poster> and meta
// refreshes. Each link is admitted and rewritten like a link of the tag
// table; data: URLs are left as they are.
#include <cstdio>

struct DocumentScan;
struct UrlRecord;

// Admits and rewrites the modern link attributes of scan's tag text.
// True when the tag held one.
bool RewriteModernAttributes(DocumentScan* scan);

// Scan's tag text opens a <style> element: writes it, then the element's
// style sheet with its references rewritten, then the end tag. The sheet is
// read and written in pieces, as ProcessStyleSheet reads a served one.
void CopyStyleElement(DocumentScan* scan, UrlRecord* document, std::FILE* output);

// True when the record is a style sheet: served as text/css, or served with
// no type under a name ending in ".css".
[[nodiscard]] bool IsStyleSheetDocument(const UrlRecord* record);

// Reads the rest of the record's Stream as a style sheet, admits its
// references and writes it to output (none: the links are only admitted)
// with each reference replaced by admission's result; every other byte is
// copied as it was. The sheet goes through in pieces, so memory never
// follows its size: a reference whose URL text is longer than 64 KiB (or
// that has more than 64 KiB of blanks before its closing parenthesis) is
// copied as it stands and logged, "Link of N bytes not followed.".
void ProcessStyleSheet(DocumentScan* scan, UrlRecord* record, std::FILE* output);
