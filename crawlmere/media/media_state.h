#pragma once
// What the media handlers remember over a run: the notices written once.
// Owned by the run (core/run_state.h) and handed to each handler.

struct MediaState {
  // Set by the first 1x1 GIF of the run: the web-bug explanation is written once.
  bool web_bug_notice_shown = false;
  // Set by the first Flash file of version 4 or more: its warning is written once.
  bool flash_version_notice_shown = false;
};
