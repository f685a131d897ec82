#pragma once
// Server-side image maps: targets admitted and rewritten, NCSA and CERN lines
// converted according to MapType.
#include <cstdio>
#include <string>

struct UrlRecord;

int ProcessImageMap(UrlRecord* record, std::FILE* output);
