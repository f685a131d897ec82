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

#include "crawlmere/html/map_lines.h"

struct UrlRecord;

// Reads the record's Stream line by line from its position, admits every
// target, writes the map with each target replaced by its local name (and
// converted to the MapType format) to output (none: admit and log only).
// Stops at a line that shows an HTML page. Returns 0.
int ProcessImageMap(UrlRecord* record, std::FILE* output);
