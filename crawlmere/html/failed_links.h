#pragma once
// Links to documents that never arrived: while ExpandFailedLinks is set,
// every link written into a saved copy to a document not yet stored is
// indexed by its target, and at the end of the crawl the copies that link to
// targets that definitively failed are rewritten in place.
#include <cstddef>
#include <cstdio>
#include <string>

struct DocumentScan;
struct FailedLinkIndex;
struct UrlRecord;

// Starts or ends indexing the links written into the local copy of document
// (output none: nothing is saved, nothing is indexed) into index, which scan
// borrows until the end.
void BeginLinkIndexing(DocumentScan* scan, FailedLinkIndex* index, const UrlRecord* document, std::FILE* output);
void EndLinkIndexing(DocumentScan* scan);

// The text being built had [from, to) replaced by text ending at new_to:
// pending links inside the old range are dropped, later ones move.
void ShiftPendingLinks(DocumentScan* scan, std::size_t from, std::size_t to, std::size_t new_to);

// Takes the last admitted target (when there is one) as a pending link
// written at pos with len bytes; attr_len 0 means the link is expanded even
// when RemoveRestricted is set.
void AddPendingLink(DocumentScan* scan, std::size_t pos, std::size_t len, std::size_t attr_pos, std::size_t attr_len);

// The text that holds the pending links is about to be written to output at
// its current position: the links enter the index, the pending list empties.
void CommitPendingLinks(DocumentScan* scan, std::FILE* output);

// The crawl has finished with the document without storing it (index:
// the run's, borrowed for the call).
void NoteUnstoredDocument(FailedLinkIndex* index, const UrlRecord* record);

// Rewrites, in every saved copy, the links to documents that were dropped
// without being stored and whose local file is still missing (and that are
// not waiting in a queue): each becomes the absolute URL, or its attribute
// is removed when RemoveRestricted is set. Copies are replaced through a
// temporary file and keep their other bytes, permissions and file times.
// Returns the number of links rewritten.
long ExpandFailedLinksNow(FailedLinkIndex* index);

// The text an absolute URL is written as in place of a link: the bytes that
// could end a quoted or unquoted value (quotes, blanks, parentheses,
// backslashes, '<' and '>') as %XX escapes.
std::string ExpandedLinkText(const std::string& url);
