#pragma once
// Saving and processing a retrieved file.
#include <cstdio>

struct DocumentScan;
struct HtmlState;
struct MediaState;
struct UrlRecord;

enum ProcessCode : int { kProcessFailed = 0, kProcessHtml = 1, kProcessOther = 2, kProcessMap = 3 };

// Writes the local copy of a retrieved record (unless it is only checked,
// LocalPath is empty or the status is 304), records its URL as visited, and
// routes the body: the image-map queue's head to the map reader, HTML to the
// scanner, anything else to the media handlers and then copied byte for byte.
// The copy is written under a temporary name beside NewFile and renamed into
// place only when complete; its times are then set to the record's Time.
// html and media are the run's states of those layers (borrowed for the
// call). The document's
// scanning state is kept in scan (borrowed for the call; a fresh one per
// document), or in one of the call's own when none is given. Returns a
// ProcessCode (kProcessFailed when the local file cannot be made).
[[nodiscard]] int ProcessRetrievedFile(UrlRecord* record, HtmlState* html, MediaState* media,
                                       DocumentScan* scan = nullptr);

// Peeks at the first 32 bytes of the record's Stream (into scan's
// signature) and calls the GIF, JPEG (JFIF) or Shockwave Flash
// handler that matches (handing it media), with the Stream at its position. Returns the
// handler's result (1: it wrote the local copy itself), or 0 with no match.
int InspectMedia(DocumentScan* scan, MediaState* media, UrlRecord* record, std::FILE* output);

// Enters the record's URL into the visited table (a directory URL and its
// index URL count as one document).
void RecordVisited(const UrlRecord* record);
