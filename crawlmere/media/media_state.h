#pragma once
// Program-wide state of the media layer; gathered in core/program_state.h.
#include <string>

// Set by the first 1x1 GIF of the run: the web-bug explanation is written once.
extern bool g_web_bug_notice_shown;
// Set by the first Flash file of version 4 or more: its warning is written once.
extern bool g_flash_version_notice_shown;
// Address of the page named at the end of the web-bug explanation.
extern std::string g_web_bug_faq_link;

// The page the web-bug explanation names unless configured otherwise.
inline constexpr const char* kDefaultWebBugFaqLink = "https://en.wikipedia.org/wiki/Web_beacon";

// Clears both notice flags and restores the default web-bug page (tests).
void ResetMediaState();
