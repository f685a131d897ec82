/*
 * Finds the configuration files, reads them line by line and applies each line through the
 * kKeywords table, whose handlers write g_settings, dynamic strings, tables, the schedule or other
 * layers. ReadConfiguration first resets the schedule, the tables and the defaults. It then reads
 * the root files, the names under $ETC, $HOME and the current directory, and last the files named
 * on the command line, so a later line overrides an earlier one. Each line is also checked for an
 * unknown key, which gets a warning that may suggest the nearest keyword. The value parsers are
 * exposed to tests through config_files_internal.h.
 */
#include "crawlmere/config/config_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_files_internal.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/modern.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/tui/plain_output.h"
#include "crawlmere/base/display.h"
#include "crawlmere/net/proxy_choice.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/platform/mirror_files.h"

namespace {

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && ascii::IsSpace(text[i])) ++i;
  return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && ascii::IsSpace(text[n - 1])) --n;
  return text.substr(0, n);
}

// Integer settings are 32-bit; the conversion keeps the low bits as the
// C library assignment of a long to an int does.
int ToInt(long value) { return static_cast<int>(value); }

// unique_ptr never calls its deleter on a null pointer, so a file that failed to open is not
// closed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using Handler = void (*)(const std::string& value);

// One setting: the key it answers to (compared without regard to case) and the handler given the
// line's value.
struct Keyword {
  const char* name;
  Handler apply;
};

// Any value other than the three named spellings, the empty one included, means true; only the two
// restart forms also set ResumingRecovery, and the others leave it as it was.
void ApplyInteractive(const std::string& v) {
  if (ascii::EqualsNoCase(v, "true-restart")) {
    g_settings.Interactive = kInteractiveTrueRestart;
    g_settings.ResumingRecovery = true;
  } else if (ascii::EqualsNoCase(v, "false-restart")) {
    g_settings.Interactive = kInteractiveFalseRestart;
    g_settings.ResumingRecovery = true;
  } else if (ascii::EqualsNoCase(v, "false")) {
    g_settings.Interactive = kInteractiveFalse;
  } else {
    g_settings.Interactive = kInteractiveTrue;
  }
}

// Example: "True" is stored as "true", "example.org" is ignored; an empty value passes the test
// and stores an empty string.
void ApplyRestrictHost(const std::string& v) {
  // Only "true", "false" and the like are taken; a host name is derived from
  // the first queued URL instead.
  if (!v.empty() && v[0] != 't' && v[0] != 'f' && v[0] != 'T' && v[0] != 'F') return;
  std::string lower = v;
  for (char& c : lower) c = ascii::Lower(c);
  DstrSet(kDstrRestrictHost, lower.c_str());
}

// Only the first letter counts: "Modified" and "maybe" both give kOverwriteModified, and an empty
// value gives kOverwriteFalse.
void ApplyFileOverwrite(const std::string& v) {
  char first = v.empty() ? '\0' : v[0];
  if (first == 't' || first == 'T') {
    g_settings.FileOverwrite = kOverwriteTrue;
  } else if (first == 'm' || first == 'M') {
    g_settings.FileOverwrite = kOverwriteModified;
  } else {
    g_settings.FileOverwrite = kOverwriteFalse;
  }
}

// 2 for upper, 1 for lower, 0 for any other value.
void ApplyFileCaseFormat(const std::string& v) {
  if (ascii::EqualsNoCase(v, "upper")) {
    g_settings.FileCaseFormat = 2;
  } else if (ascii::EqualsNoCase(v, "lower")) {
    g_settings.FileCaseFormat = 1;
  } else {
    g_settings.FileCaseFormat = 0;
  }
}

void ApplyProxyHost(const std::string& v) {
  // A zero result is silent when the value is "none", which turns the proxy off rather than
  // failing to resolve.
  if (SetProxyHost(v.c_str()) == 0 && !ascii::EqualsNoCase(v, "none")) {
    std::fputs("ERROR: unable to resolve proxy host name: ", stderr);
    std::fputs(v.c_str(), stderr);
    std::fputs("\nWARNING: assuming no proxy server.\n", stderr);
  }
}

void ApplyUpdate(const std::string& v) {
  // Kind 0 marks a line with no known type word, which adds nothing.
  UpdateLine line = ParseUpdateLine(v);
  if (line.kind != 0) AddScheduledUrl(line.url.c_str(), line.kind, line.depth);
}

void ApplyMapFile(const std::string& v) {
  NamePair names;
  if (!ParseMapLine(v, &names)) {
    std::fputs("  Warning: \"mapfile\" parameters missing.\n", stderr);
    return;
  }
  TableInsert(kTableMappedNames, names.first.c_str(), names.second.c_str(), 1);
}

void ApplyPattern(int which, const std::string& v) {
  NamePair rule;
  // A pattern without a command is dropped silently.
  if (ParsePatternLine(v, &rule)) SetCommandPattern(which, rule.first.c_str(), rule.second.c_str());
}

void ApplyAuthorization(int table, const std::string& v) {
  NamePair entry;
  if (!ParseAuthorizationLine(v, &entry)) return;
  ServerKey server;
  std::string realm;
  // A name that does not split into a server and a realm is stored whole, with table type 2.
  if (!SplitBoundName(entry.first, &server, &realm)) {
    TableInsert(table, entry.first.c_str(), entry.second.c_str(), 2);
    return;
  }
  // "URL realm credential": a credential bound to that one server, as a
  // typed one is (recovery files keep typed credentials in this form).
  TableInsert(table, realm.c_str(), entry.second.c_str(), 1);
  // The entry is looked up again after insertion so GrantBound gets the value as the table holds
  // it; the last argument tells proxy credentials from server ones.
  const TableEntry* stored = TableFind(table, realm.c_str(), 1);
  if (stored != nullptr && stored->has_second) GrantBound(stored->Value(), server, table == kTableProxyCredentials);
}

// The value is both key and content; the type alone tells Allow, Deny and Forbid rules apart.
void ApplyRestriction(int type, const std::string& v) { TableInsert(kTableRestrictions, v.c_str(), v.c_str(), type); }

// Compared in this order; every keyword is distinct without regard to case,
// so a line matches at most one. Spelled as the manual spells them, which is
// how a warning names the nearest one.
constexpr Keyword kKeywords[] = {
    {"Reset", [](const std::string&) { LoadDefaults(); }},
    {"Interactive", ApplyInteractive},
    {"Index", [](const std::string& v) { SetIndex(v.c_str()); }},
    {"Ismap", [](const std::string& v) { DstrSet(kDstrIsmap, v.c_str()); }},
    {"MapType", [](const std::string& v) { g_settings.MapType = ascii::EqualsNoCase(v, "cern") ? 2 : 1; }},
    {"User", [](const std::string& v) { DstrSet(kDstrUser, v.c_str()); }},
    {"LocalPath", [](const std::string& v) { DstrSet(kDstrLocalPath, v.c_str()); }},
    {"linkchecking", [](const std::string& v) { g_settings.linkchecking = ParseBoolean(v); }},
    {"CommentTag", [](const std::string& v) { g_settings.CommentTag = ascii::EqualsNoCase(v, "strict") ? 'S' : 'M'; }},
    {"RestrictImages", [](const std::string& v) { g_settings.RestrictImages = ParseBoolean(v); }},
    {"RestrictHost", ApplyRestrictHost},
    {"RestrictPath", [](const std::string& v) { DstrSet(kDstrRestrictPath, v.c_str()); }},
    {"RestrictDepth", [](const std::string& v) { g_settings.RestrictDepth = ToInt(ParseInteger(v)); }},
    {"restrictstoptime", [](const std::string& v) { g_settings.restrictstoptime = ParseClockText(v); }},
    {"restrictduration", [](const std::string& v) { g_settings.restrictduration = ParseClockText(v); }},
    {"RemoveRestricted", [](const std::string& v) { g_settings.RemoveRestricted = ParseBoolean(v); }},
    {"Sleep",
     [](const std::string& v) {
       // The integer part comes from strtol, which stops at the dot, e.g. "2.5" gives 2.
       g_settings.Sleep = ToInt(ParseInteger(v));
       // The fraction is kept apart in milliseconds, e.g. "2.5" gives 500.
       g_settings.SleepFractionMs = SleepFractionMilliseconds(v);
     }},
    {"CheckPointSeconds", [](const std::string& v) { g_settings.CheckPointSeconds = ToInt(ParseInteger(v)); }},
    {"CheckPointNumFiles", [](const std::string& v) { g_settings.CheckPointNumFiles = ToInt(ParseInteger(v)); }},
    {"RemoteMapping", [](const std::string& v) { g_settings.RemoteMapping = ParseBoolean(v) ? 1 : 0; }},
    {"FileOverwrite", ApplyFileOverwrite},
    {"FatFormat", [](const std::string& v) { g_settings.FatFormat = ParseBoolean(v) ? 3 : 0; }},
    {"FileCaseFormat", ApplyFileCaseFormat},
    {"DNSLookup", [](const std::string& v) { g_settings.DNSLookup = ParseBoolean(v) ? 1 : 0; }},
    {"ProxyHost", ApplyProxyHost},
    {"ProxyPort", [](const std::string& v) { SetProxyPort(ToInt(ParseInteger(v))); }},
    {"Exclusion", [](const std::string& v) { g_settings.Exclusion = ParseBoolean(v); }},
    {"MetaExclusion", [](const std::string& v) { g_settings.MetaExclusion = ParseBoolean(v); }},
    {"Allow", [](const std::string& v) { ApplyRestriction(kAllow, v); }},
    {"Deny", [](const std::string& v) { ApplyRestriction(kDeny, v); }},
    {"Forbid", [](const std::string& v) { ApplyRestriction(kForbid, v); }},
    {"add", [](const std::string& v) { AddScheduledUrl(v.c_str(), 1, 1); }},
    {"update", ApplyUpdate},
    {"Server-File", [](const std::string& v) { SetChannelFile(kLogServer, v.c_str()); }},
    {"MailTo-File", [](const std::string& v) { SetChannelFile(kLogMailto, v.c_str()); }},
    {"Update-File", [](const std::string& v) { SetChannelFile(kLogUpdate, v.c_str()); }},
    {"mapfile", ApplyMapFile},
    {"processed", [](const std::string& v) { TableInsert(kTableVisited, v.c_str(), v.c_str(), 1); }},
    {"Spoof", [](const std::string& v) { DstrSet(kDstrSpoof, v.c_str()); }},
    {"Command_default", [](const std::string& v) { SetCommand(kAppDefault, v.c_str()); }},
    {"Command_html", [](const std::string& v) { SetCommand(kAppHtml, v.c_str()); }},
    {"Command_image", [](const std::string& v) { SetCommand(kAppImage, v.c_str()); }},
    {"Command_map", [](const std::string& v) { SetCommand(kAppMap, v.c_str()); }},
    {"Command_pipe", [](const std::string& v) { SetCommand(kAppPipe, v.c_str()); }},
    {"Command_url", [](const std::string& v) { ApplyPattern(kAppUrl, v); }},
    {"Command_pattern", [](const std::string& v) { ApplyPattern(kAppPattern, v); }},
    {"Authorize", [](const std::string& v) { ApplyAuthorization(kTableCredentials, v); }},
    {"Proxy-Authorize", [](const std::string& v) { ApplyAuthorization(kTableProxyCredentials, v); }},
    {"x_OBJECT", [](const std::string& v) { g_settings.x_OBJECT = ParseBoolean(v); }},
    {"x_HEADERS", [](const std::string& v) { g_settings.x_HEADERS = ParseBoolean(v); }},
    {"ModifySWF", [](const std::string& v) { g_settings.ModifySWF = ParseBoolean(v); }},
    {"WebBugFaqLink", [](const std::string& v) { g_settings.WebBugFaqLink = v; }},
    {"MaxDocumentSize", [](const std::string& v) { g_settings.MaxDocumentSize = std::max(0L, ParseInteger(v)); }},
    {"Connections", [](const std::string& v) { g_settings.Connections = ToInt(std::clamp(ParseInteger(v), 1L, 16L)); }},
    {"Https", [](const std::string& v) { g_settings.Https = ParseBoolean(v); }},
    {"CaFile", [](const std::string& v) { g_settings.CaFile = v; }},
    {"HttpsVerify", [](const std::string& v) { g_settings.HttpsVerify = ParseBoolean(v); }},
    {"IPv6", [](const std::string& v) { g_settings.IPv6 = ParseBoolean(v); }},
    {"ModernLinks", [](const std::string& v) { g_settings.ModernLinks = ParseBoolean(v); }},
    {"ExpandFailedLinks", [](const std::string& v) { g_settings.ExpandFailedLinks = ParseBoolean(v); }},
    {"KeepAlive", [](const std::string& v) { g_settings.KeepAlive = ParseBoolean(v); }},
    {"Http11", [](const std::string& v) { g_settings.Http11 = ParseBoolean(v); }},
    {"Compression", [](const std::string& v) { g_settings.Compression = ParseBoolean(v); }},
    {"RateLimits", [](const std::string& v) { g_settings.RateLimits = ParseBoolean(v); }},
    {"Modern", [](const std::string& v) { ApplyModern(ParseBoolean(v)); }},
    {"HonestResults", [](const std::string& v) { g_settings.HonestResults = ParseBoolean(v); }},
    {"VirtualHosts", [](const std::string& v) { g_settings.VirtualHosts = ParseBoolean(v); }},
    {"Report", [](const std::string& v) { g_settings.Report = ParseBoolean(v); }},
    {"Revalidate", [](const std::string& v) { g_settings.Revalidate = ParseBoolean(v); }},
    {"Requisites", [](const std::string& v) { g_settings.Requisites = ParseBoolean(v); }},
    {"RobotsRfc", [](const std::string& v) { g_settings.RobotsRfc = ParseBoolean(v); }},
    {"Sitemaps", [](const std::string& v) { g_settings.Sitemaps = ParseBoolean(v); }},
    {"Cookies", [](const std::string& v) { g_settings.Cookies = ParseBoolean(v); }},
    {"CookieFile", [](const std::string& v) { g_settings.CookieFile = v; }},
    {"Http2", [](const std::string& v) { g_settings.Http2 = ParseBoolean(v); }},
    {"Http2Streams", [](const std::string& v) { g_settings.Http2Streams = ToInt(std::clamp(ParseInteger(v), 1L, 256L)); }},
    {"RedirectedStartHost", [](const std::string& v) { AddRedirectedStartHost(v); }},
};

// Adds a slash only when the directory lacks one, so "./" and ".clmrrc" give "./.clmrrc", and "/"
// and "etc/.clmrrc" give "/etc/.clmrrc".
std::string JoinPath(const char* directory, const char* name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

void ShowPlain(const std::string& text) { ShowStatus(kDisplayPlain, text.c_str()); }

// Levenshtein distance, letters compared without regard to case.
std::size_t EditDistanceNoCase(std::string_view a, std::string_view b) {
  // A single row of the edit-distance table: before row i is finished, row[j] is the distance
  // between the first i-1 letters of a and the first j letters of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal holds the previous row's value at j-1, which is overwritten before it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = ascii::Lower(a[i - 1]) == ascii::Lower(b[j - 1]);
      // Deletion, insertion or substitution, the last free when the letters match, e.g. "slep"
      // against "Sleep" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A line whose key names no setting: on standard error in plain mode; kept
// for the local log otherwise, which is not open yet.
void ReportUnknownKeyword(const char* path, long line_number, const std::string& line,
                          std::vector<std::string>* warnings) {
  ConfigLine parsed;
  // Blank lines, comments and known keys give no warning.
  if (!SplitConfigLine(line, &parsed) || IsConfigKeyword(parsed.key)) return;
  const std::string warning = FormatUnknownKeyword(path, line_number, parsed.key);
  if (PlainOutputActive()) {
    // stdout is flushed first so the warning appears after the status lines already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", warning.c_str());
  } else {
    // warnings must be non-null whenever plain output is not active.
    warnings->push_back(warning);
  }
}

// Tried relative to "/", in this order.
constexpr const char* kRootFiles[] = {"etc/.clmrrc", "etc/.crawlmererc", "etc/local/.clmrrc",
                                      "etc/local/.crawlmererc"};
// Each of these names is tried in $ETC, $HOME and the current directory, in this order.
constexpr const char* kSearchFiles[] = {".clmrrc", ".crawlmererc", "clmr.cfg", "crawlmere.cfg", "crawlmer.cfg"};

// Counts the files that exist; each one found is read.
int TryEachName(const char* directory, std::vector<std::string>* warnings) {
  int count = 0;
  for (const char* name : kSearchFiles) count += TryConfigFile(directory, name, warnings);
  return count;
}

}  // namespace

bool SplitConfigLine(std::string_view line, ConfigLine* out) {
  std::string_view rest = TrimLeft(line);
  // Only a '#' as the first non-blank character makes a comment; a later '#' stays part of the
  // value.
  if (rest.empty() || rest[0] == '#') return false;
  size_t word_end = 0;
  while (word_end < rest.size() && !ascii::IsSpace(rest[word_end])) ++word_end;
  // The key is cut to kConfigKeyMax characters, while the value still starts after the whole word,
  // so an overlong word matches no keyword.
  std::string_view key = rest.substr(0, word_end < static_cast<size_t>(kConfigKeyMax) ? word_end : kConfigKeyMax);
  // A trailing colon is dropped, so "Sleep: 3" and "Sleep 3" give the same key.
  if (!key.empty() && key.back() == ':') key.remove_suffix(1);
  std::string_view value = TrimRight(TrimLeft(rest.substr(word_end)));
  // Quotes come off only when the value both starts and ends with one, e.g. "\"a b\"" gives "a b";
  // a lone quote counts as both ends and gives an empty value.
  if (!value.empty() && value.front() == '"' && value.back() == '"') {
    value = value.size() == 1 ? std::string_view() : value.substr(1, value.size() - 2);
  }
  out->key.assign(key);
  out->value.assign(value);
  return true;
}

// Only "true" in any case is true; "yes", "1" and "on" are all false.
bool ParseBoolean(std::string_view value) { return ascii::EqualsNoCase(value, "true"); }

// strtol skips leading blanks, takes a sign, stops at the first non-digit and gives 0 when there
// are no digits; values out of range stop at LONG_MIN or LONG_MAX.
long ParseInteger(std::string_view value) {
  std::string text(value);
  errno = 0;
  return std::strtol(text.c_str(), nullptr, 10);
}

// Only blanks, tabs and a '+' are skipped before the digits, so "-1.5" stops at the '-' and gives
// 0.
int SleepFractionMilliseconds(std::string_view value) {
  std::size_t p = 0;
  while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
  if (p < value.size() && value[p] == '+') ++p;
  while (p < value.size() && value[p] >= '0' && value[p] <= '9') ++p;
  if (p >= value.size() || value[p] != '.') return 0;
  int thousandths = 0;
  int scale = 100;
  // The first three decimals weigh 100, 10 and 1 and the rest are dropped: "1.25" gives 250, ".5"
  // gives 500, "1.2345" gives 234.
  for (++p; p < value.size() && value[p] >= '0' && value[p] <= '9' && scale > 0; ++p, scale /= 10) {
    thousandths += (value[p] - '0') * scale;
  }
  return thousandths;
}

// Reads "hours:minutes" as minutes: "17:30" gives 1050 and "2" gives 120; minutes are not bounded,
// so "1:90" gives 150.
int ParseClockText(std::string_view value) {
  std::string text(value);
  char* end = nullptr;
  long hours = std::strtol(text.c_str(), &end, 10);
  long minutes = 0;
  // A missing minute count is read as 0.
  if (end != nullptr && *end == ':') minutes = std::strtol(end + 1, nullptr, 10);
  // Each part is clamped to plus or minus INT_MAX before the sum is done in long long, which
  // cannot overflow.
  long long total = static_cast<long long>(hours < -INT_MAX ? -INT_MAX : hours > INT_MAX ? INT_MAX : hours) * 60 +
                    (minutes < -INT_MAX ? -INT_MAX : minutes > INT_MAX ? INT_MAX : minutes);
  // A negative total gives 0, e.g. "-1:30" is -30 minutes and gives 0; a total above INT_MAX gives
  // INT_MAX.
  if (total < 0) return 0;
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

// A null text is read as empty, which gives 0.
int ParseClock(const char* text) { return ParseClockText(text != nullptr ? text : ""); }

UpdateLine ParseUpdateLine(std::string_view value) {
  UpdateLine line;
  // The leading number is the depth; a non-number reads as 0 and, like any depth below 1, becomes
  // 1.
  line.depth = ParseInteger(value);
  if (line.depth <= 0) line.depth = 1;
  size_t i = 0;
  while (i < value.size() && !ascii::IsSpace(value[i])) ++i;
  std::string_view rest = TrimLeft(value.substr(i));
  if (ascii::StartsWithNoCase(rest, "map ")) {
    line.kind = 9;
    rest.remove_prefix(4);
  } else if (ascii::StartsWithNoCase(rest, "html ")) {
    line.kind = 7;
    rest.remove_prefix(5);
  } else if (ascii::StartsWithNoCase(rest, "image ")) {
    line.kind = 8;
    rest.remove_prefix(6);
  } else {
    return line;
  }
  line.url.assign(rest);
  return line;
}

// Split at the first space only, not at tabs; a single word maps to itself.
bool ParseMapLine(std::string_view value, NamePair* out) {
  if (value.empty()) return false;
  size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    out->first.assign(value);
    out->second.assign(value);
  } else {
    out->first.assign(value.substr(0, space));
    out->second.assign(TrimLeft(value.substr(space + 1)));
  }
  return true;
}

bool ParseAuthorizationLine(std::string_view value, NamePair* out) {
  size_t split = value.rfind(' ');
  if (split == std::string_view::npos) split = value.rfind('\t');
  if (split == std::string_view::npos) return false;
  out->first.assign(TrimRight(value.substr(0, split)));
  out->second.assign(value.substr(split + 1));
  return true;
}

// The pattern ends at the first space; only the command is trimmed.
bool ParsePatternLine(std::string_view value, NamePair* out) {
  size_t space = value.find(' ');
  // Without a command there is nothing to run: the line is ignored.
  if (space == std::string_view::npos) return false;
  out->first.assign(value.substr(0, space));
  out->second.assign(TrimRight(TrimLeft(value.substr(space + 1))));
  return true;
}

std::vector<std::string_view> ConfigKeywordNames() {
  std::vector<std::string_view> names;
  names.reserve(std::size(kKeywords));
  for (const Keyword& keyword : kKeywords) names.emplace_back(keyword.name);
  return names;
}

bool IsConfigKeyword(std::string_view key) {
  for (const Keyword& keyword : kKeywords) {
    if (ascii::EqualsNoCase(key, keyword.name)) return true;
  }
  return false;
}

// A later keyword replaces the best only when it is strictly nearer, so a tie goes to the one
// earlier in the table.
std::string NearestConfigKeyword(std::string_view key) {
  std::string best;
  std::size_t best_distance = 0;
  for (const Keyword& keyword : kKeywords) {
    const std::size_t distance = EditDistanceNoCase(key, keyword.name);
    if (best.empty() || distance < best_distance) {
      best = keyword.name;
      best_distance = distance;
    }
  }
  // A name that shares too little with every keyword is not a misspelling.
  const std::size_t allowed = std::max<std::size_t>(2, key.size() / 3);
  return best_distance <= allowed ? best : std::string();
}

std::string FormatUnknownKeyword(std::string_view file, long line_number, std::string_view key) {
  std::string text = "Warning: ";
  text.append(file);
  text += " line " + std::to_string(line_number) + ": unknown setting \"";
  text.append(key);
  text += "\" ignored";
  const std::string nearest = NearestConfigKeyword(key);
  if (!nearest.empty()) text += " (did you mean \"" + nearest + "\"?)";
  return text;
}

// A null line or a comment is ignored; an unknown key is also ignored here, since its warning is
// given while the file is read.
void ApplyConfigLine(const char* line) {
  ConfigLine parsed;
  if (line == nullptr || !SplitConfigLine(line, &parsed)) return;
  for (const Keyword& keyword : kKeywords) {
    if (ascii::EqualsNoCase(parsed.key, keyword.name)) {
      keyword.apply(parsed.value);
      return;
    }
  }
}

int ReadConfigLine(std::FILE* file, int key) {
  std::string line;
  // NUL bytes are dropped and the newline is not stored; the loop ends at end of file too.
  for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {
    if (c != '\0') line.push_back(static_cast<char>(c));
  }
  DstrSet(key, line.c_str());
  // An empty line and end of file both give 0.
  return static_cast<int>(line.size());
}

int ReadConfigFile(const char* path, std::vector<std::string>* warnings) {
  // The file is closed on every return through owner.
  std::unique_ptr<std::FILE, FileCloser> owner(SessionFiles().Open(path, "r"));
  std::FILE* file = owner.get();
  if (file == nullptr) {
    // The caller gets -1 and no lines are applied.
    ShowPlain(std::string("Unable to open environment file: ") + path);
    return -1;
  }
  ShowPlain(std::string("  Configuring from: ") + path);
  long line_number = 0;
  // Ends only once a read has met end of file or an error; the last read before the end returns 0
  // and is skipped.
  while (!std::feof(file) && !std::ferror(file)) {
    const bool at_end = ReadConfigLine(file, kDstrLine) == 0;
    // Empty lines are counted too, so the numbers in warnings match the file.
    ++line_number;
    if (at_end) continue;
    // The line is copied first: applying it may reuse the line buffer.
    std::string line = DstrText(kDstrLine);
    ReportUnknownKeyword(path, line_number, line, warnings);
    ApplyConfigLine(line.c_str());
  }
  // The Interactive value after this file's lines, which a later file may still change.
  return g_settings.Interactive;
}

int TryConfigFile(const char* directory, const char* file_name, std::vector<std::string>* warnings) {
  std::string path = JoinPath(directory, file_name);
  // A file that does not exist adds nothing to the count.
  if (!SessionFiles().Exists(path)) return 0;
  (void)ReadConfigFile(path.c_str(), warnings);
  // Counts as found even when reading it fails.
  return 1;
}

int ReadConfiguration(int argc, char** argv, std::vector<std::string>* warnings) {
  // The schedule, the tables and the defaults are reset before any file, so each call starts from
  // the same state.
  ScheduleCreate();
  TableCreateAll();
  LoadDefaults();
  int count = 0;
  for (const char* name : kRootFiles) count += TryConfigFile("/", name, warnings);
  if (const char* etc = std::getenv("ETC")) count += TryEachName(etc, warnings);
  if (const char* home = std::getenv("HOME")) count += TryEachName(home, warnings);
  count += TryEachName("./", warnings);
  for (int i = 1; i < argc; ++i) {
    (void)ReadConfigFile(argv[i], warnings);
    ++count;
  }
  // The notice appears only when no file was found anywhere.
  if (count == 0) ShowPlain("  No configuration files found.");
  ShowPlain("");
  return g_settings.Interactive;
}
