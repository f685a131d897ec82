#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The one module that calls the C library's calendar functions (localtime,
// gmtime, mktime, tzset, strftime, ctime). Everything else asks here, so the
// time-zone state is touched in one place. The time itself comes from the
// session's clock.

class ClockSource;

// Where the session's clock is found: the engine installs a lookup once at
// start (kept across the resets of the program's state), so a test that
// hands the session another clock moves every reading of the time with it.
using SessionClockLookup = ClockSource* (*)();
void SetSessionClock(SessionClockLookup lookup);

// The current time in seconds since the epoch, from the session's clock.
std::time_t ClockNow();

// Microseconds of the session's monotonic clock, for intervals.
long long ClockMonotonicMicroseconds();

// Re-reads the time-zone setting from the environment (tzset).
void ClockLoadTimeZone();

// Breaks when down as local time into *fields; false when it cannot be
// represented (fields are then left as they were).
bool ClockLocal(std::time_t when, std::tm* fields);

// Breaks when down as UTC into *fields; false when it cannot be represented.
bool ClockUtc(std::time_t when, std::tm* fields);

// Reads *fields as local time and returns the seconds (mktime, which also
// normalises *fields); -1 when the time cannot be represented.
std::time_t ClockFromLocal(std::tm* fields);

// Seconds to add to local time to get UTC at the given moment (UTC fields
// read as local time minus the local fields read as local time).
int ClockZoneOffset(std::time_t when);

// The stored-time reading of a file time: its UTC fields read back as local
// time; 0 when it cannot be represented.
std::time_t ClockUtcFieldsAsLocal(std::time_t when);

// Formats *fields with a strftime format; empty when the result does not fit
// in max_length bytes or is empty.
std::string ClockFormat(const char* format, const std::tm& fields, std::size_t max_length);

// Formats when as local time with a strftime format; empty when it cannot be
// broken down or the result does not fit in max_length bytes.
std::string ClockFormatLocal(const char* format, std::time_t when, std::size_t max_length);

// The ctime text of when (local time, ending in a newline); "\n" when it
// cannot be represented.
std::string ClockCtimeText(std::time_t when);
