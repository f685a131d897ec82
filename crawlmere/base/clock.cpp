/*
 * Passes every time reading to the clock the session lookup names, or to one static system clock
 * when there is none, and wraps the C calendar calls. ClockFromLocal and ClockUtcFieldsAsLocal
 * keep their mktime results in direct-mapped tables of the containers state, one reading per slot,
 * replaced when another input lands in the same slot. The readings hold only for the zone loaded
 * when they were made, so ClockLoadTimeZone empties both tables right after tzset.
 */
#include "crawlmere/base/clock.h"

#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/ports_state.h"
#include "crawlmere/platform/system_clock.h"

namespace {

// The clock the engine's session names, or the system's before one is named.
ClockSource& CurrentClock() {
  static SystemClock system_clock;
  // An unset lookup and a lookup that returns null both select the system clock.
  ClockSource* clock = g_base_ports.session_clock != nullptr ? g_base_ports.session_clock() : nullptr;
  return clock != nullptr ? *clock : system_clock;
}

}  // namespace

void SetSessionClock(SessionClockLookup lookup) { g_base_ports.session_clock = lookup; }

std::time_t ClockNow() { return CurrentClock().Now(); }

long long ClockMonotonicMicroseconds() { return CurrentClock().MonotonicMicroseconds(); }

void ClockLoadTimeZone() {
  tzset();
  // Readings made under the zone loaded before are forgotten.
  for (FileTimeReading& reading : g_file_time_readings) reading = FileTimeReading{};
  for (LocalTimeReading& reading : g_local_time_readings) reading = LocalTimeReading{};
}

bool ClockLocal(std::time_t when, std::tm* fields) { return localtime_r(&when, fields) != nullptr; }

bool ClockUtc(std::time_t when, std::tm* fields) { return gmtime_r(&when, fields) != nullptr; }

namespace {

// The fields mktime reads.
bool SameAsked(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_isdst == b.tm_isdst;
}

}  // namespace

std::time_t ClockFromLocal(std::tm* fields) {
  constexpr std::size_t kReadings = sizeof g_local_time_readings / sizeof g_local_time_readings[0];
  // Folds the fields into a slot index. tm_isdst is left out here but compared by SameAsked.
  // Example: sec 3 and min 1 with the rest 0 mix to 3 + 61 = 64, which is slot 0 of 64.
  const unsigned long mix = static_cast<unsigned long>(fields->tm_sec) + 61ul * static_cast<unsigned long>(fields->tm_min) +
                            3671ul * static_cast<unsigned long>(fields->tm_hour) +
                            88117ul * static_cast<unsigned long>(fields->tm_mday) +
                            2731591ul * static_cast<unsigned long>(fields->tm_mon) +
                            32779099ul * static_cast<unsigned long>(fields->tm_year);
  LocalTimeReading& reading = g_local_time_readings[mix % kReadings];
  if (reading.known && SameAsked(reading.asked, *fields)) {
    *fields = reading.result;
    return reading.when;
  }
  // Saved before mktime normalises the fields in place, because a later hit must match what was
  // asked.
  const std::tm asked = *fields;
  const std::time_t when = std::mktime(fields);
  // A failed conversion is not stored, so the same fields call mktime again next time.
  if (when != static_cast<std::time_t>(-1)) reading = LocalTimeReading{asked, *fields, when, true};
  return when;
}

int ClockZoneOffset(std::time_t when) {
  std::tm utc{};
  std::tm local{};
  gmtime_r(&when, &utc);
  localtime_r(&when, &local);
  // Both sets of fields go through mktime as local time. Example: in a zone two hours ahead with
  // no daylight saving, UTC fields 10:00 and local fields 12:00 give -7200.
  return static_cast<int>(std::mktime(&utc) - std::mktime(&local));
}

std::time_t ClockUtcFieldsAsLocal(std::time_t when) {
  // Every link to a page already stored asks; the files of a site share few
  // times, so most readings are found here without a call to mktime.
  constexpr std::size_t kReadings = sizeof g_file_time_readings / sizeof g_file_time_readings[0];
  FileTimeReading& reading = g_file_time_readings[static_cast<std::size_t>(when) % kReadings];
  if (reading.known && reading.when == when) return reading.local;
  std::tm broken{};
  if (gmtime_r(&when, &broken) == nullptr) return 0;
  const std::time_t local = std::mktime(&broken);
  reading = FileTimeReading{when, local, true};
  return local;
}

std::string ClockFormat(const char* format, const std::tm& fields, std::size_t max_length) {
  // strftime gets max_length bytes including the terminator and returns 0 when the text does not
  // fit, so resize leaves an empty string; a four-character result needs max_length 5.
  std::string text(max_length + 1, '\0');
  text.resize(std::strftime(text.data(), max_length, format, &fields));
  return text;
}

std::string ClockFormatLocal(const char* format, std::time_t when, std::size_t max_length) {
  std::tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return std::string();
  return ClockFormat(format, fields, max_length);
}

std::string ClockCtimeText(std::time_t when) {
  char text[32] = {};
  if (ctime_r(&when, text) == nullptr) return "\n";
  return text;
}
