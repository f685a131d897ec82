#pragma once
// The run: made once by main and handed down to what it runs, one state
// record per layer. Tests make a fresh one for each case.
#include "crawlmere/core/core_state.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/media/media_state.h"

struct Run {
  // What the run answers for at its end beyond the statistics.
  RunReport report;
  // The html layer's: the index of links to documents not yet stored, the
  // mode of new files.
  HtmlState html;
  // The notices the media handlers write once per run.
  MediaState media;
};
