#pragma once
// Server-side image maps: targets admitted and rewritten, NCSA and CERN lines
// converted according to MapType.
//
// Formats, one region per line, words split at whitespace:
//   NCSA  rect URL x1,y1 x2,y2      circle URL cx,cy ex,ey (a point on it)
//   CERN  rect (x1,y1) (x2,y2) URL  circle (cx,cy) r URL   (the radius)
// A line whose second word begins with "(" is CERN; a line that begins with
// "default" is never converted.
#include <cstdio>
#include <string>
#include <string_view>

struct UrlRecord;

// Reads the record's Stream line by line from its position, admits every
// target, writes the map with each target replaced by its local name (and
// converted to the MapType format) to output (none: admit and log only).
// Stops at a line that shows an HTML page. Returns 0.
int ProcessImageMap(UrlRecord* record, std::FILE* output);

// Word operations on a map line; words count from 0 after leading
// whitespace.
int MapWordCount(std::string_view line);
// Word n, or empty when the line has fewer words.
std::string_view MapWord(std::string_view line, int n);
// The line with word n replaced by text; an empty text deletes the word and
// leaves the whitespace around it. A missing word leaves the line unchanged.
std::string ReplaceMapWord(std::string_view line, int n, std::string_view text);

enum MapLineKind : int {
  kMapLineCopy = 0,  // blank, comment or one-word line: copied as it is
  kMapLineHtml = 1,  // holds '<': the server sent a page, not a map
  kMapLineNcsa = 2,
  kMapLineCern = 3,
};
MapLineKind ClassifyMapLine(std::string_view line);

// CERN region line to NCSA, and back. Default lines, lines too short to hold
// a region, and circle coordinates that are not numbers are left as they are.
std::string CernToNcsa(std::string_view line);
std::string NcsaToCern(std::string_view line);
// A map line in the format map_type asks for (1 NCSA, 2 CERN). Pure.
std::string ConvertMapLine(std::string_view line, int map_type);
