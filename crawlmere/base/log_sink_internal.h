#pragma once
// Pieces of the log sink exposed to its tests.
#include <ctime>
#include <string>

// The log format with its text arguments filled in. Only "%s" conversions
// (with optional "-", width and precision) and "%%" are understood; an
// absent argument gives an empty text, any other "%" stands for itself.
std::string FormatLogText(const char* format, const char* first, const char* second);

// A time as the log headers show it, e.g. "09:05:00 on Monday, 07 March 2022".
std::string LogTimeText(std::time_t when);
