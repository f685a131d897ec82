#pragma once
// The text of server-side image-map lines: words, line kinds and the NCSA and
// CERN region formats. Pure functions over one line; they read no settings
// and call nothing outside this file, so the fuzz target and the corpus
// replay test link them alone.
#include <string>
#include <string_view>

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
