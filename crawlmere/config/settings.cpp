/*
 * Resets and fills the global settings record. LoadDefaults clears the record but keeps a few
 * fields from the old one, then sets each default value. It also derives the default User from the
 * login and host names, and clears the commands, every named table and the URL schedule.
 * ResetConfigState replaces the whole record and keeps nothing. ComposeDefaultUser takes its names
 * and the host lookup as parameters, so it does none of the system calls that DeriveDefaultUser
 * makes.
 */
#include "crawlmere/config/settings.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/settings_internal.h"
#include "crawlmere/base/session.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/url_record.h"

namespace {

// The most characters read from a host name; DeriveDefaultUser's buffer is one byte longer, so a
// terminator always fits.
constexpr int kHostNameMax = 67;

// Everything LoadDefaults clears: the integer, boolean and character block.
// The fields outside it are carried over from the old record.
void ClearSettingsBlock() {
  // The restriction duration and stop time, the proxy fields, Index and TransferSilenceOverride
  // survive the clear; every other field takes the value a fresh Settings holds.
  Settings fresh;
  fresh.restrictduration = g_settings.restrictduration;
  fresh.restrictstoptime = g_settings.restrictstoptime;
  fresh.ProxyPort = g_settings.ProxyPort;
  fresh.Index = g_settings.Index;
  fresh.ProxyHost = g_settings.ProxyHost;
  fresh.ProxyAddress = g_settings.ProxyAddress;
  fresh.ProxyActive = g_settings.ProxyActive;
  fresh.TransferSilenceOverride = g_settings.TransferSilenceOverride;
  g_settings = fresh;
}

}  // namespace

void ResetConfigState() {
  g_settings = Settings{};
}

int TimeZoneOffsetAt(long now) {
  return ClockZoneOffset(static_cast<std::time_t>(now));
}

std::string ComposeDefaultUser(const std::string& previous, const char* login, const char* host_name,
                               const char* node_name, HostLookupFunction lookup) {
  // With no login (no password entry), the previous User text stands where the login would go.
  std::string user = login != nullptr ? login : previous;
  HostAnswer answer;
  bool found = false;
  if (host_name != nullptr) {
    // strnlen bounds the read in case the name fills the buffer without a terminator; trailing
    // blanks are trimmed before the lookup.
    std::string name(host_name, strnlen(host_name, kHostNameMax));
    while (!name.empty() && ascii::IsSpace(name.back())) name.pop_back();
    found = lookup(name.c_str(), &answer);
    // If the bare name fails, it is tried again with a trailing dot, e.g. "box" and then "box.".
    if (!found) found = lookup((name + ".").c_str(), &answer);
  }
  // The node name is tried only when there was no host name or both host-name lookups failed.
  if (!found && node_name != nullptr) found = lookup(node_name, &answer);
  // With no answer the result is empty even when a login is known; ValidateSettings' User check
  // later rejects a User without '@'.
  if (!found) return std::string();
  return user + "@" + answer.official_name;
}

void DeriveDefaultUser() {
  const passwd* entry = getpwuid(getuid());
  char host_name[kHostNameMax + 1] = {};
  // Reading one byte fewer than the buffer holds keeps the last zeroed byte as a terminator even
  // if the name is cut short.
  bool have_host = gethostname(host_name, sizeof host_name - 1) == 0;
  utsname system_id{};
  bool have_node = uname(&system_id) == 0;
  std::string user = ComposeDefaultUser(DstrText(kDstrUser), entry != nullptr ? entry->pw_name : nullptr,
                                        have_host ? host_name : nullptr,
                                        have_node ? system_id.nodename : nullptr, g_session->host_lookup);
  DstrSet(kDstrUser, user.c_str());
}

void LoadDefaults() {
  ClearSettingsBlock();
  // The time zone is loaded before the offset for the current time is worked out from it.
  ClockLoadTimeZone();
  g_settings.TimeZoneOffset = TimeZoneOffsetAt(static_cast<long>(ClockNow()));
  // Runs after the clear; the previous User text it may fall back on lives in a dynamic string,
  // which ClearSettingsBlock does not touch.
  DeriveDefaultUser();
  g_settings.Interactive = kInteractiveTrue;
  g_settings.RemoteMapping = 1;
  g_settings.FileOverwrite = kOverwriteModified;
  g_settings.FatFormat = 0;
  g_settings.FileCaseFormat = 0;
  g_settings.Exclusion = true;
  g_settings.MetaExclusion = true;
  g_settings.RestrictImages = false;
  DstrSet(kDstrLocalPath, "/");
  SetChannelFile(kLogUpdate, "");
  DstrSet(kDstrRestrictHost, "true");
  DstrClear(kDstrHostRestriction);
  DstrSet(kDstrRestrictPath, "/");
  g_settings.RestrictDepth = 1;
  g_settings.RemoveRestricted = false;
  g_settings.Sleep = 5;
  g_settings.SleepFractionMs = 0;
  g_settings.MapType = 1;
  g_settings.PauseRequested = 0;
  g_settings.RestartRequested = false;
  SetIndex("index.html");
  DstrSet(kDstrIsmap, "/cgi-bin/imagemap");
  DstrSet(kDstrSpoof, kProgramIdentifier);
  g_settings.DNSLookup = 1;
  g_settings.linkchecking = false;
  g_settings.CommentTag = 'M';
  g_settings.ModifySWF = true;
  g_settings.x_OBJECT = true;
  g_settings.x_HEADERS = false;
  g_settings.WebBugFaqLink = kDefaultWebBugFaqLink;
  g_settings.Https = false;
  g_settings.CaFile.clear();
  g_settings.HttpsVerify = true;
  g_settings.IPv6 = false;
  g_settings.ModernLinks = false;
  g_settings.ExpandFailedLinks = false;
  g_settings.KeepAlive = false;
  g_settings.Http11 = false;
  g_settings.Compression = false;
  g_settings.RateLimits = false;
  g_settings.Modern = false;
  g_settings.HonestResults = false;
  g_settings.VirtualHosts = false;
  g_settings.Report = false;
  g_settings.Revalidate = false;
  g_settings.Requisites = false;
  g_settings.RobotsRfc = false;
  g_settings.Sitemaps = false;
  g_settings.Cookies = false;
  g_settings.CookieFile.clear();
  g_settings.Http2 = false;
  g_settings.Http2Streams = 100;
  g_settings.RedirectedStartHosts.clear();
  g_settings.CheckPointSeconds = 0;
  g_settings.CheckPointNumFiles = 5;
  g_settings.CheckPointCounter = 0;
  g_settings.NextCheckPoint = 0;
  // Anything an earlier configuration added is cleared here: commands, every named table and every
  // scheduled URL.
  ResetCommands();
  for (int table = 0; table < kTableCount; ++table) TableClear(table);
  ScheduleClear();
}

void SetIndex(const char* text) {
  g_settings.Index.clear();
  if (text == nullptr) return;
  // A null text leaves Index empty; a longer text keeps only its first kIndexMax characters.
  g_settings.Index.assign(text, strnlen(text, kIndexMax));
}

void AddScheduledUrl(const char* text, int kind, long depth) {
  // A null or empty URL is ignored.
  if (text == nullptr || *text == '\0') return;
  ScheduledUrl entry;
  entry.url = text;
  for (char& c : entry.url) {
    if (c == '\\') c = '/';
  }
  entry.kind = kind;
  // A depth of 0 or less becomes 1.
  entry.depth = depth > 0 ? depth : 1;
  ScheduleInsert(entry);
}
