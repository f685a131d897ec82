#pragma once
// Program-wide state of the media layer; gathered in core/program_state.h.

// Set by the first 1x1 GIF of the run: the web-bug explanation is written once.
extern bool g_web_bug_notice_shown;
// Set by the first Flash file of version 4 or more: its warning is written once.
extern bool g_flash_version_notice_shown;

// Clears both notice flags (tests).
void ResetMediaState();
