#pragma once
// Pieces of the startup validation exposed to its tests.
#include <ctime>
#include <string>

// The stop time for a run validated at now: duration minutes after now,
// or the next local clock time given in minutes after midnight (used only
// when 1..1440), whichever comes first; 0 when neither is set.
std::time_t ComputeStopTime(std::time_t now, int duration_minutes, int stop_clock_minutes);

// The standard-error text for an unusable User, or an empty text when the
// User holds an "@".
std::string UserErrorText(const char* user);

// The first steps of the validation: slashes and dot segments of LocalPath
// and Ismap, and the limits of Sleep and the checkpoint settings.
void NormaliseSettings();
