#pragma once
// Tag handling: which attributes of a tag carry links, their admission, and
// the rewriting of their values in the saved copy.
#include <cstdio>
#include <string>

struct DocumentScan;
struct UrlRecord;
struct TagMatch;

// Handles the tag after a '<' that the scanner has just written: reads the
// tag text, admits and rewrites its links, logs titles, base URLs, scripts and
// robots exclusions, and writes the tag (or the comment, script or example
// block it opens) to output. *handled becomes 1 for a link-bearing or block
// tag, else 0.
void HandleTag(DocumentScan* scan, UrlRecord* document, std::FILE* output, int* handled);

// Admits the link of the matched attribute with the given LinkKind and
// replaces its value in scan's tag text by admission's result (the
// fragment kept), or removes the attribute when the link is refused and
// RemoveRestricted is set. Returns admission's result (an AdmitResult), or
// -1 when nothing was admitted (a value too long to be a link, a data: URL).
int RewriteLinkAttribute(DocumentScan* scan, int kind, TagMatch* match);

// Replaces the matched value by its absolute URL resolved against document
// (form targets): nothing is admitted. A value that gives no URL is left as it
// was.
void RewriteRemoteAttribute(DocumentScan* scan, UrlRecord* document, TagMatch* match);

// 1 when the anchor just read encloses an img tag with ISMAP before the anchor
// ends, else 0. Looks ahead in the document's Stream and restores its
// position.
[[nodiscard]] int AnchorHasIsmapImage(UrlRecord* document);

// Writes the title scan collected to both logs and empties it.
void FlushTitle(DocumentScan* scan);

// The absolute URL of text as a link found in document; false when no record
// can be made for it. The crawler's way of making form targets absolute.
bool AbsoluteLinkUrl(const char* text, UrlRecord* document, std::string* out);

// The text a link value is rewritten to for admission result `code` and
// result text `result`: the value (with the blanks and quote before it) is
// replaced by a quoted result plus the fragment; a refused link's attribute is
// removed when `remove_refused` is set. Pure: used by RewriteLinkAttribute.
std::string RewriteValue(const std::string& tag_text, const TagMatch& match, int code, const std::string& result,
                         bool remove_refused);
