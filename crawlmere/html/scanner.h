#pragma once
// The HTML scanner: copies a retrieved document to its local file byte for
// byte and hands every tag to the tag handler, which may rewrite link values.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

struct DocumentScan;
struct UrlRecord;

// Positions of one attribute inside a tag text, as indexes into it.
// AttrStart <= ValueArea <= ValueStart <= FragmentStart <= ValueEnd <=
// RestStart <= length of the text. The link URL is ValueStart..FragmentStart,
// its fragment (with the '#') FragmentStart..ValueEnd.
struct TagMatch {
  int AttrStart = 0;      // first character of the attribute name
  int ValueArea = 0;      // first character after the separator
  int ValueStart = 0;     // first character of the value
  int FragmentStart = 0;  // first '#' in the value, else ValueEnd
  int ValueEnd = 0;       // one past the value (a closing quote is not in it)
  int RestStart = 0;      // first character after the value and its quotes
};

// Scans the record's Stream from its current position to its end, writing
// every byte to output (none: scan only, links are still admitted), with
// scan (borrowed for the call) holding the document's scanning state.
// Returns 1 when the whole body was scanned, 0 when processing was stopped
// early.
int ScanHtmlDocument(DocumentScan* scan, UrlRecord* record, std::FILE* output);

// Longest tag text held in memory. A longer tag is not read for links: its
// first part is in the tag text and CopyTagRest copies the rest unread.
inline constexpr std::size_t kTagTextLimit = 1 << 20;

// Reads the text after a '<' up to and including the '>' that closes the tag
// into scan's tag text. A '>' or '<' inside a "&{...};"
// entity does not end the tag; a '<' that interrupts the tag is put back.
// Returns 1 when the tag text is whole, 0 when it stopped at kTagTextLimit
// bytes (or a little more) with the tag still open.
[[nodiscard]] int ReadTagText(DocumentScan* scan, UrlRecord* record);

// Writes head, the first part of a tag that ReadTagText stopped early, and
// copies the rest of the tag from the body unread, ending where ReadTagText
// would have ended it. Returns the tag's length in bytes; *tail gets its
// last (up to) three bytes.
long CopyTagRest(UrlRecord* record, std::FILE* output, std::string_view head, std::string* tail);

// Finds attribute `attribute` in a tag text whose name is `tag` (empty: any
// tag), with `separator` between name and value. Returns 1 and fills match
// when found, 0 otherwise. Every position lies within the text. An empty value
// that stands right before the tag's '>' (href=>) is empty: the '>' stays in
// the rest. An empty quoted value (href="" title="t") is empty whatever
// follows: the rest starts after its closing quote.
[[nodiscard]] int MatchAttribute(std::string_view text, std::string_view tag, std::string_view attribute,
                                 std::string_view separator, TagMatch* match);

// Copies a comment whose start is tag_text: with CommentTag MATCH everything
// up to the next "-->" is copied unscanned; with STRICT the comment ends at the
// tag text.
void CopyComment(DocumentScan* scan, UrlRecord* record, std::FILE* output, std::string_view tag_text);

// The part of CopyComment after the start is written: nothing more when the
// start ended with "-->" (ended_closed) or under STRICT, else the MATCH
// look-ahead and copy.
void FinishComment(DocumentScan* scan, UrlRecord* record, std::FILE* output, bool ended_closed);

// Writes tag_text, then copies the body unscanned through the end tag named
// end_tag ("/script", "/xmp").
void CopyThroughEndTag(UrlRecord* record, std::FILE* output, std::string_view end_tag, std::string_view tag_text);
