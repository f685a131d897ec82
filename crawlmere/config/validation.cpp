/*
 * Runs once the configuration has been read, before crawling starts. ValidateSettings normalises
 * the local path and numbers, and sets the first checkpoint time. It checks User, HTTPS trust and
 * cookies, and aborts the run on any error. It then fixes the recovery base and the stop time,
 * opens the logs, reports warnings and cookie counts, and writes the update block. Last, it admits
 * the scheduled URLs. The order matters: the recovery base and update-file name come from
 * LocalPath, so they follow its normalisation, and logging must wait until the logs are open.
 */
#include "crawlmere/config/validation.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/recovery.h"
#include "crawlmere/config/validation_internal.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/run.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/cookie_exchange.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/local_names.h"

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr std::time_t kSecondsPerDay = 86400;

// Turns backslashes into slashes in Ismap and LocalPath, and drops trailing slashes but keeps a
// lone "/"; e.g. "out\site\" becomes "out/site". "." and ".." skip NormalizePath, and a result of
// "/" becomes "/.".
void NormaliseLocalPath() {
  for (int key : {kDstrIsmap, kDstrLocalPath}) {
    for (char* p = DstrText(key); *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
    }
  }
  std::string path = DstrText(kDstrLocalPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  DstrSet(kDstrLocalPath, path.c_str());
  if (path != "." && path != "..") NormalizePath(kDstrLocalPath);
  if (std::strcmp(DstrText(kDstrLocalPath), "/") == 0) DstrSet(kDstrLocalPath, "/.");
}

// A negative Sleep zeroes its fraction too. Clamping CheckPointNumFiles to 1 to 10 means
// checkpoint rotation cycles over at most ten file names.
void ClampNumbers() {
  if (g_settings.Sleep < 0) {
    g_settings.Sleep = 0;
    g_settings.SleepFractionMs = 0;
  }
  if (g_settings.CheckPointSeconds < 0) g_settings.CheckPointSeconds = 0;
  if (g_settings.CheckPointNumFiles < 1) g_settings.CheckPointNumFiles = 1;
  if (g_settings.CheckPointNumFiles > 10) g_settings.CheckPointNumFiles = 10;
}

void CheckUser() {
  std::string error = UserErrorText(DstrText(kDstrUser));
  if (error.empty()) return;
  std::fputs(error.c_str(), stderr);
  std::fflush(stderr);
  AbortRun(-1);
}

void CheckHttpsTrust() {
  const std::string error = PrepareHttpsTrust();
  if (error.empty()) return;
  std::fprintf(stderr, "ERROR: %s\n\r", error.c_str());
  std::fflush(stderr);
  AbortRun(-1);
}

// With Cookies on, the store is made (and CookieFile read) before the run
// starts; a cookie file that cannot be read stops it.
void CheckCookies(int* loaded, int* skipped) {
  const std::string error = PrepareCookies(loaded, skipped);
  if (error.empty()) return;
  std::fprintf(stderr, "ERROR: %s\n\r", error.c_str());
  std::fflush(stderr);
  AbortRun(-1);
}

// The base is LocalPath plus "/restart", with extension ".cfg"; e.g. "/." gives "/./restart", and
// an empty LocalPath gives "./restart".
void SetRecoveryBase() {
  std::string base = DstrLength(kDstrLocalPath) > 0 ? DstrText(kDstrLocalPath) : "./";
  if (base.back() != '/') base += '/';
  base += "restart";
  DstrSet(kDstrRecoveryBase, base.c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
}

void ResolveUpdateFileName() {
  // Only an update file named "true", in any case, is resolved; e.g. LocalPath "out" gives
  // "out/update.cfg". Any other name is kept as given.
  if (!ascii::EqualsNoCase(ChannelFileName(kLogUpdate), "true")) return;
  std::string name = DstrLength(kDstrLocalPath) > 0 ? std::string(DstrText(kDstrLocalPath)) + "/update.cfg"
                                                    : std::string("update.cfg");
  SetChannelFile(kLogUpdate, name.c_str());
}

void AdmitScheduledUrls(RunReport* report) {
  ScheduledUrl entry;
  // Drains the schedule in order, showing the status of each entry before it is admitted.
  while (SchedulePopFirst(&entry)) {
    ShowStatus(entry.kind, entry.url.c_str());
    // An "add" line names a starting URL: configured credentials may go to
    // its server ("update" lines name documents, not starting points).
    if (entry.kind == kLinkHypertext) BindStartingUrl(entry.url.c_str());
    const int result = AdmitLink(entry.url.c_str(), entry.kind, kDstrScratch, entry.depth);
    // Only hypertext entries are reported, each with its admission result.
    if (entry.kind == kLinkHypertext) report->starts.push_back({entry.url, result});
  }
}

}  // namespace

// Returns 0 when neither limit is set; otherwise the earlier of the two limits wins. A clock time
// already past today moves to tomorrow; e.g. at 10:00, stop_clock 570 (09:30) gives 09:30 the next
// day. With duration 30 and stop_clock 660, now plus 30 minutes (10:30) beats 11:00. Clock values
// above 1440 are ignored, and 1440 itself means midnight.
std::time_t ComputeStopTime(std::time_t now, int duration_minutes, int stop_clock_minutes) {
  std::time_t stop = 0;
  if (duration_minutes != 0) stop = now + static_cast<std::time_t>(duration_minutes) * 60;
  if (stop_clock_minutes != 0 && stop_clock_minutes <= kMinutesPerDay) {
    std::tm clock{};
    ClockLocal(now, &clock);
    clock.tm_hour = (stop_clock_minutes / 60) % 24;
    clock.tm_min = stop_clock_minutes % 60;
    clock.tm_sec = 0;
    clock.tm_isdst = -1;
    std::time_t candidate = ClockFromLocal(&clock);
    if (candidate < now) candidate += kSecondsPerDay;
    if (duration_minutes == 0 || candidate < stop) stop = candidate;
  }
  return stop;
}

std::string UserErrorText(const char* user) {
  // Any text containing '@' passes. A null or empty user gets only the not-set message; otherwise
  // the message also names the rejected text.
  if (user != nullptr && std::strchr(user, '@') != nullptr) return std::string();
  std::string text = "\n\rError: 'User' environment variable not set.\n\r";
  if (user != nullptr && *user != '\0') {
    text += "The user name should contain an '@'.\n\r\"";
    text += user;
    text += "\" is not a valid username\n\r";
  }
  text += "  'User' must be set in the configuration file.  Aborting.\n\r";
  return text;
}

void NormaliseSettings() {
  NormaliseLocalPath();
  ClampNumbers();
}

void ValidateSettings(RunReport* report) {
  NormaliseSettings();
  // Set after clamping, so a negative CheckPointSeconds makes the first checkpoint due at once.
  g_settings.NextCheckPoint = ClockNow() + g_settings.CheckPointSeconds;
  CheckUser();
  CheckHttpsTrust();
  int cookies_loaded = 0;
  int cookies_skipped = 0;
  CheckCookies(&cookies_loaded, &cookies_skipped);
  SetRecoveryBase();
  std::time_t stop = ComputeStopTime(ClockNow(), g_settings.restrictduration, g_settings.restrictstoptime);
  // A result of 0 leaves StopTime as it was.
  if (stop != 0) g_settings.StopTime = stop;
  ResolveUpdateFileName();
  OpenLogs();
  // Unknown settings met while the configuration was read under a terminal.
  for (const std::string& warning : report->config_warnings) {
    LogWriteEscaped(kLogLocal, "<br><font color=RED>%s</font>\n", warning.c_str());
  }
  // Cleared so the same warnings are not logged again.
  report->config_warnings.clear();
  if (CookiesKept() && !g_settings.CookieFile.empty()) {
    const std::string counts = std::to_string(cookies_loaded) + " cookies, " + std::to_string(cookies_skipped) +
                               " lines skipped";
    LogWriteEscaped(kLogLocal, "<br>Cookies read from %s: %s.\n", g_settings.CookieFile.c_str(), counts.c_str());
  }
  // Comes after OpenLogs, because it writes to the update channel.
  WriteFileConfigurations();
  OpenStatusPipe();
  // URLs are admitted last, once the logs and the update block are in place.
  AdmitScheduledUrls(report);
}
