/*
 * Writes the recovery file that lets a later run resume this one: a header, a Reset line, the
 * settings block, applications, restrictions, credentials, mapped names, visited URLs and the
 * three work queues, in that order. WriteCheckpoint picks the next file name and saves the run's
 * cookies beside it first. It then builds the whole text in memory through
 * WriteRecoveryFileWithCookies, and only after that hands it to ReplaceFileSafely, which writes a
 * 0600 temporary file, syncs it and renames it over the target. Two guards clean up on every early
 * return: TempFileGuard removes the temporary file unless the rename succeeded, and StreamGuard
 * closes the stream. WriteFileConfigurations writes the update log's opening block instead, and
 * seeds two tables and the local index name as it does. All of it reads the shared g_settings
 * record, dynamic strings and named tables.
 */
#include "crawlmere/config/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/modern.h"
#include "crawlmere/config/recovery_internal.h"
#include "crawlmere/base/session_files.h"
#include "crawlmere/platform/mirror_files.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/url/work_queues.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/cookie_exchange.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"

namespace {

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

bool DiffersNoCase(const std::string& a, const std::string& b) { return !ascii::EqualsNoCase(a, b); }

// Table texts and URLs may come from remote pages and headers.
std::string Safe(const std::string& text) { return ConfigSafeText(text); }

// saved_cookies: the file the run's cookies were just saved in (empty:
// none, the configured CookieFile is written).
void WriteSettingsBlock(std::FILE* f, const std::string& saved_cookies) {
  const Settings& s = g_settings;
  std::fprintf(f, "\n# Configurable parameters\n");
  // Each log channel's line appears only when that channel has a file name, so an unset channel
  // leaves nothing to read back.
  if (*ChannelFileName(kLogServer) != '\0') std::fprintf(f, "Server-File\t%s\n", ChannelFileName(kLogServer));
  if (*ChannelFileName(kLogMailto) != '\0') std::fprintf(f, "MailTo-File\t%s\n", ChannelFileName(kLogMailto));
  if (*ChannelFileName(kLogUpdate) != '\0') std::fprintf(f, "Update-File\t%s\n", ChannelFileName(kLogUpdate));
  // Only 'S' is written as STRICT; 'M' (the LoadDefaults value) and any other character are
  // written as MATCH.
  std::fprintf(f, "CommentTag\t%s\n", s.CommentTag == 'S' ? "STRICT" : "MATCH");
  std::fprintf(f, "DNSLookup\t%s\n", TrueFalse(s.DNSLookup != 0));
  std::fprintf(f, "Exclusion\t%s\n", TrueFalse(s.Exclusion));
  std::fprintf(f, "FatFormat %s\n", s.FatFormat == 3 ? "TRUE" : "FALSE");
  // 1 is LOWER, 2 is UPPER, and every other value, including the default 0, is NONE.
  std::fprintf(f, "FileCaseFormat\t%s\n", s.FileCaseFormat == 1 ? "LOWER" : s.FileCaseFormat == 2 ? "UPPER" : "NONE");
  // kOverwriteModified gives MODIFIED, kOverwriteFalse gives FALSE, and any other value is written
  // TRUE.
  std::fprintf(f, "FileOverwrite\t%s\n",
               s.FileOverwrite == kOverwriteModified ? "MODIFIED" : s.FileOverwrite == kOverwriteFalse ? "FALSE" : "TRUE");
  std::fprintf(f, "Index\t%s\n", s.Index.c_str());
  // Any nonzero Interactive value is written TRUE-RESTART, and zero is written FALSE-RESTART.
  std::fprintf(f, "Interactive\t%s\n", s.Interactive != 0 ? "TRUE-RESTART" : "FALSE-RESTART");
  std::fprintf(f, "Ismap\t%s\n", DstrText(kDstrIsmap));
  std::fprintf(f, "LocalPath\t%s\n", DstrText(kDstrLocalPath));
  // Only 2 is CERN; 1 (the LoadDefaults value) and anything else are written NCSA.
  std::fprintf(f, "MapType\t%s\n", s.MapType == 2 ? "CERN" : "NCSA");
  std::fprintf(f, "MetaExclusion\t%s\n", TrueFalse(s.MetaExclusion));
  std::fprintf(f, "ModifySWF\t%s\n", TrueFalse(s.ModifySWF));
  // The proxy lines are written only while a proxy is in use, so a run without one leaves no
  // ProxyHost or ProxyPort line.
  if (ProxyInUse()) {
    std::fprintf(f, "ProxyHost\t%s\n", ProxyHostFor(nullptr));
    std::fprintf(f, "ProxyPort\t%d\n", ProxyPortFor(nullptr));
  }
  std::fprintf(f, "RemoteMapping\t%s\n", TrueFalse(s.RemoteMapping != 0));
  std::fprintf(f, "RemoveRestricted\t%s\n", TrueFalse(s.RemoveRestricted));
  std::fprintf(f, "RestrictDepth %ld\n", static_cast<long>(s.RestrictDepth));
  // The effective restrictions are derived from the first queued URL.
  std::fprintf(f, "RestrictHost\t%s\n",
               DstrLength(kDstrHostRestriction) > 0 ? Safe(DstrText(kDstrHostRestriction)).c_str() : "FALSE");
  std::fprintf(f, "RestrictImages\t%s\n", TrueFalse(s.RestrictImages));
  std::fprintf(f, "RestrictPath\t%s\n", Safe(DstrText(kDstrRestrictPath)).c_str());
  // The fraction is kept only with RateLimits on; e.g. Sleep 2 and SleepFractionMs 50 give
  // "Sleep\t2.050". With RateLimits off the same values give "Sleep\t2", and the fraction is
  // dropped.
  if (s.RateLimits && s.SleepFractionMs > 0) {
    std::fprintf(f, "Sleep\t%d.%03d\n", s.Sleep, s.SleepFractionMs);
  } else {
    std::fprintf(f, "Sleep\t%d\n", s.Sleep);
  }
  std::fprintf(f, "Spoof\t%s\n", DstrText(kDstrSpoof));
  std::fprintf(f, "User\t%s\n", DstrText(kDstrUser));
  std::fprintf(f, "CheckPointSeconds\t%d\n", s.CheckPointSeconds);
  std::fprintf(f, "CheckPointNumFiles\t%d\n", s.CheckPointNumFiles);
  std::fprintf(f, "x_OBJECT %s\n", TrueFalse(s.x_OBJECT));
  std::fprintf(f, "x_HEADERS %s\n", TrueFalse(s.x_HEADERS));
  // Modern and the settings a later line changed after it.
  WriteModernLines(f);
  // Only a configured page is written, so a default run's file keeps its form.
  if (s.WebBugFaqLink != kDefaultWebBugFaqLink) std::fprintf(f, "WebBugFaqLink\t%s\n", s.WebBugFaqLink.c_str());
  // Likewise only a set limit.
  if (s.MaxDocumentSize > 0) std::fprintf(f, "MaxDocumentSize\t%ld\n", s.MaxDocumentSize);
  // From here on, a line is written only when its value is not the default, which the Reset line
  // at the top of the file restores on reading; e.g. Http2Streams appears only when it is not 100.
  if (s.Connections != 1) std::fprintf(f, "Connections\t%d\n", s.Connections);
  if (s.Https) std::fprintf(f, "Https\tTRUE\n");
  if (!s.CaFile.empty()) std::fprintf(f, "CaFile\t%s\n", Safe(s.CaFile).c_str());
  if (!s.HttpsVerify) std::fprintf(f, "HttpsVerify\tFALSE\n");
  if (s.IPv6) std::fprintf(f, "IPv6\tTRUE\n");
  if (s.ModernLinks) std::fprintf(f, "ModernLinks\tTRUE\n");
  if (s.ExpandFailedLinks) std::fprintf(f, "ExpandFailedLinks\tTRUE\n");
  if (s.KeepAlive) std::fprintf(f, "KeepAlive\tTRUE\n");
  if (s.Http11) std::fprintf(f, "Http11\tTRUE\n");
  if (s.Compression) std::fprintf(f, "Compression\tTRUE\n");
  if (s.RateLimits) std::fprintf(f, "RateLimits\tTRUE\n");
  if (s.HonestResults) std::fprintf(f, "HonestResults\tTRUE\n");
  if (s.VirtualHosts) std::fprintf(f, "VirtualHosts\tTRUE\n");
  if (s.Report) std::fprintf(f, "Report\tTRUE\n");
  if (s.Revalidate) std::fprintf(f, "Revalidate\tTRUE\n");
  if (s.Requisites) std::fprintf(f, "Requisites\tTRUE\n");
  if (s.RobotsRfc) std::fprintf(f, "RobotsRfc\tTRUE\n");
  if (s.Sitemaps) std::fprintf(f, "Sitemaps\tTRUE\n");
  if (s.Cookies) std::fprintf(f, "Cookies\tTRUE\n");
  // A non-empty saved_cookies wins over the configured CookieFile, so a checkpoint names the
  // cookies saved beside it. When both are empty, no CookieFile line is written.
  const std::string& cookie_file = saved_cookies.empty() ? s.CookieFile : saved_cookies;
  if (!cookie_file.empty()) std::fprintf(f, "CookieFile\t%s\n", Safe(cookie_file).c_str());
  if (s.Http2) std::fprintf(f, "Http2\tTRUE\n");
  if (s.Http2Streams != 100) std::fprintf(f, "Http2Streams\t%d\n", s.Http2Streams);
  // One line per redirected start host, in the vector's order.
  for (const std::string& host : s.RedirectedStartHosts) {
    std::fprintf(f, "RedirectedStartHost\t%s\n", Safe(host).c_str());
  }
}

// Each restriction entry becomes a Deny, Allow or Forbid line according to its type; an entry of
// any other type writes no line. The padding lines up the keys.
void WriteRestrictions(std::FILE* f) {
  std::fprintf(f, "\n# Restrictions\n");
  std::string key, second;
  int type = 0;
  // TableNth fills key, second and type for index i and returns false past the last entry, which
  // ends the loop.
  for (int i = 0; TableNth(i, kTableRestrictions, &key, &second, &type); ++i) {
    if (type == kDeny) std::fprintf(f, "Deny   %s\n", Safe(key).c_str());
    if (type == kAllow) std::fprintf(f, "Allow  %s\n", Safe(key).c_str());
    if (type == kForbid) std::fprintf(f, "Forbid %s\n", Safe(key).c_str());
  }
}

// A typed credential is written once per server it is bound to, as
// "word URL realm credential", which reads back bound to that server alone.
// One bound to no server is left out rather than written in the plain form,
// which would read back as a configured credential.
void WriteBoundCredential(std::FILE* f, int table, const char* word, const std::string& realm,
                          const std::string& credential) {
  // The last argument selects proxy bindings when this is the proxy credential table; a credential
  // bound to no server yields no line at all.
  for (const ServerKey& server : BoundServers(credential.c_str(), table == kTableProxyCredentials)) {
    std::fprintf(f, "%s %s %s %s\n", word, Safe(ServerKeyUrl(server)).c_str(), Safe(realm).c_str(),
                 Safe(credential).c_str());
  }
}

// Only a type-2 entry that holds a real credential counts; kNoCredential marks an entry with no
// credential of its own, such as the server entries written below.
bool IsConfiguredCredential(const std::string& second, int type) {
  return type == 2 && !second.empty() && second != kNoCredential;
}

// Each entry takes one of three forms. With no second text it is "word key". A type-1 entry with a
// credential is written once per bound server. Anything else, including type-2 entries and
// kNoCredential entries, is "word key second".
void WriteCredentials(std::FILE* f, int table, const char* word) {
  std::string key, second;
  int type = 0;
  bool configured = false;
  for (int i = 0; TableNth(i, table, &key, &second, &type); ++i) {
    // This becomes true once any entry qualifies and stays true for the rest of the loop.
    configured = configured || IsConfiguredCredential(second, type);
    if (second.empty()) {
      std::fprintf(f, "%s %s\n", word, Safe(key).c_str());
    } else if (type == 1 && second != kNoCredential) {
      WriteBoundCredential(f, table, word, key, second);
    } else {
      std::fprintf(f, "%s %s %s\n", word, Safe(key).c_str(), Safe(second).c_str());
    }
  }
  // The starting-server entries go only into the plain credential table, and only when there is a
  // configured credential that could be sent to them.
  if (table != kTableCredentials || !configured) return;
  // The servers of the starting URLs, where configured credentials may go,
  // as entries named by their URL with no credential of their own; the next
  // run finds them as it finds an "Authorize" line naming a URL.
  for (const ServerKey& server : StartingServers()) {
    const std::string url = ServerKeyUrl(server);
    // A server that already has an entry under its URL is skipped, so its line is not written
    // twice.
    if (TableFind(table, url.c_str(), 1) == nullptr) {
      std::fprintf(f, "%s %s %s\n", word, Safe(url).c_str(), kNoCredential);
    }
  }
}

// Only a mapping to a really different name is written: an empty second text, or one that differs
// only in case (key "Page.html", second "page.html"), writes nothing.
void WriteMappedNames(std::FILE* f) {
  std::fprintf(f, "\n# Mapped names\n");
  std::string key, second;
  int type = 0;
  for (int i = 0; TableNth(i, kTableMappedNames, &key, &second, &type); ++i) {
    if (!second.empty() && DiffersNoCase(key, second)) {
      std::fprintf(f, "mapfile %s %s\n", Safe(key).c_str(), Safe(second).c_str());
    }
  }
}

void WriteVisited(std::FILE* f) {
  std::fprintf(f, "\n# Visited URLs\n");
  std::string key, second;
  int type = 0;
  // The second text, when present, follows the URL on the same line.
  for (int i = 0; TableNth(i, kTableVisited, &key, &second, &type); ++i) {
    if (second.empty()) {
      std::fprintf(f, "processed %s\n", Safe(key).c_str());
    } else {
      std::fprintf(f, "processed %s %s\n", Safe(key).c_str(), Safe(second).c_str());
    }
  }
}

// Walks the queue from its head along Next. Each record's depth comes first, so the resumed run
// re-queues it at the same depth.
void WriteQueue(std::FILE* f, int queue_kind, const char* word) {
  for (const UrlRecord* r = QueueHead(queue_kind); r != nullptr; r = r->Next) {
    std::fprintf(f, "update %ld %s %s\n", r->Depth, word, Safe(UrlString(r)).c_str());
  }
}

// Removes a temporary file unless it has been renamed into place.
struct TempFileGuard {
  // Stays empty until the temporary file exists, so an early return before creation removes
  // nothing.
  std::string name;
  // Set only after the rename succeeds; on every other path the destructor removes the file.
  bool keep = false;
  ~TempFileGuard() {
    if (!keep && !name.empty()) SessionFiles().Remove(name);
  }
};

// Owns one stream; closing twice is harmless.
struct StreamGuard {
  std::FILE* file = nullptr;
  // Returns fclose's result so the caller can catch a failed final flush. Clearing file stops the
  // destructor from closing the stream a second time.
  int Close() {
    int result = file != nullptr ? std::fclose(file) : 0;
    file = nullptr;
    return result;
  }
  ~StreamGuard() { Close(); }
};

}  // namespace

// Uses the configured CookieFile.
void WriteRecoveryFile(std::FILE* file) { WriteRecoveryFileWithCookies(file, std::string()); }

void WriteRecoveryFileWithCookies(std::FILE* file, const std::string& saved_cookies) {
  // A null stream writes nothing.
  if (file == nullptr) return;
  std::fprintf(file, "# %s for %s\n", kProgramIdentifier, kPlatformLabel);
  std::fprintf(file, "# Name this file on the command line to resume the run it was written by.\n");
  std::time_t now = ClockNow();
  std::fprintf(file, "# Recovery file generated %s", ClockCtimeText(now).c_str());
  // Reset precedes every setting, so reading the file back starts from the defaults and only the
  // lines below change them.
  std::fprintf(file, "\n# Reset parameters to default values\nReset\n");
  WriteSettingsBlock(file, saved_cookies);
  ListApplications(file);
  WriteRestrictions(file);
  std::fprintf(file, "\n# Authorizations\n");
  WriteCredentials(file, kTableCredentials, "authorize");
  WriteCredentials(file, kTableProxyCredentials, "proxy-authorize");
  WriteMappedNames(file);
  WriteVisited(file);
  std::fprintf(file, "\n# URLs to be processed\n");
  // The queues go out image first, then map, then hypertext, each from head to tail.
  WriteQueue(file, kQueueImage, "image");
  WriteQueue(file, kQueueMap, "map");
  WriteQueue(file, kQueueHypertext, "html");
}

bool ReplaceFileSafely(const std::string& path, const std::string& text) {
  MirrorFiles& files = SessionFiles();
  TempFileGuard temp;
  // The name is path plus a suffix, so the temporary file lands in path's directory and the final
  // rename never crosses file systems. CreateTemporary writes the real name back into pattern.
  std::string pattern = path + ".XXXXXX";
  // The temporary file is made new with mode 0600, so the credentials in it
  // are never readable by others, not even for a moment.
  StreamGuard out{files.CreateTemporary(&pattern)};
  if (out.file == nullptr) return false;
  // The name is recorded only once the file exists; from here on, any failed step leaves the guard
  // to remove it.
  temp.name = pattern;
  if (!files.SetMode(out.file, 0600)) return false;
  // A short write counts as failure.
  if (std::fwrite(text.data(), 1, text.size(), out.file) != text.size()) return false;
  // Syncing and then checking fclose catches errors that show only at flush time, before the old
  // file is replaced.
  if (!files.Sync(out.file) || out.Close() != 0) return false;
  if (!files.Rename(temp.name, path)) return false;
  // The rename has put the file in place, so the guard must leave it.
  temp.keep = true;
  return true;
}

// The extension is cut only when the name ends with it; e.g. "restart3.cfg" with ".cfg" gives
// "restart3.cookies". "restart" with ".cfg", or any name with an empty extension, just gets
// ".cookies" appended.
std::string CookieFileBeside(const std::string& recovery_name, const std::string& extension) {
  std::string base = recovery_name;
  if (!extension.empty() && base.size() >= extension.size() &&
      base.compare(base.size() - extension.size(), extension.size(), extension) == 0) {
    base.resize(base.size() - extension.size());
  }
  return base + ".cookies";
}

std::string NextRecoveryFileName(int rotate) {
  std::string name = DstrText(kDstrRecoveryBase);
  if (rotate > 0) {
    // A count of zero or less acts as 1. The counter advances before it is used, so from 0 with 5
    // files the names run 1, 2, 3, 4, 0 and then repeat. With base "restart" and extension ".cfg"
    // these are "restart1.cfg" and so on; rotate 0 gives "restart.cfg".
    int files = g_settings.CheckPointNumFiles > 0 ? g_settings.CheckPointNumFiles : 1;
    g_settings.CheckPointCounter = (g_settings.CheckPointCounter + 1) % files;
    name += std::to_string(g_settings.CheckPointCounter);
  }
  name += DstrText(kDstrRecoveryExt);
  return name;
}

int WriteCheckpoint(int rotate) {
  std::string name = NextRecoveryFileName(rotate);
  DstrSet(kDstrRecoveryName, name.c_str());
  // The run's cookies go beside the file, which names them; written first,
  // so that the file never names cookies that are not there.
  std::string cookie_name;
  // When cookies are not kept, cookie_name stays empty, so the file's CookieFile line falls back
  // to the configured one.
  if (CookiesKept()) {
    cookie_name = CookieFileBeside(name, DstrText(kDstrRecoveryExt));
    // A failure stops the checkpoint before the recovery file is touched, which leaves the
    // previous pair of files in place.
    if (!ReplaceFileSafely(cookie_name, SavedCookies())) {
      LogWrite(kLogBoth, "<br><font color=RED>ERROR: Could not write to %s.  Aborting.</font><br>\n", cookie_name.c_str());
      return 1;
    }
  }
  // The text is made in memory first so that the old file is replaced only
  // by a complete new one.
  char* buffer = nullptr;
  size_t size = 0;
  // The memory stream grows buffer as text is written; buffer and size describe the text only
  // after the stream is closed.
  std::FILE* memory = open_memstream(&buffer, &size);
  bool written = false;
  if (memory != nullptr) {
    WriteRecoveryFileWithCookies(memory, cookie_name);
    // A failed close means the in-memory text may be incomplete, so nothing is written to disk.
    bool ok = std::fclose(memory) == 0;
    written = ok && ReplaceFileSafely(name, std::string(buffer != nullptr ? buffer : "", size));
  }
  // This runs on every path; free on a null buffer, when open_memstream failed, does nothing.
  std::free(buffer);
  if (!written) {
    LogWrite(kLogBoth, "<br><font color=RED>ERROR: Could not write to %s.  Aborting.</font><br>\n", name.c_str());
    return 1;
  }
  // Returns 0 on success and 1 after logging any failure.
  return 0;
}

// Writes the case and FAT format settings to the update channel, then seeds the mapped-name table
// with ".." and the services table with "http:". It maps Index into its local name, cut to
// kIndexMax characters, and then lists the mapped names the way WriteMappedNames does. The ".."
// entry maps to itself, so it is never listed.
void WriteFileConfigurations() {
  const char* name_case = g_settings.FileCaseFormat == 1 ? "lower" : g_settings.FileCaseFormat == 2 ? "upper" : "none";
  LogWrite(kLogUpdate, "# File configurations\nFileCaseFormat %s", name_case);
  LogWrite(kLogUpdate, "\nFATFormat %s\n#\n", g_settings.FatFormat != 0 ? "TRUE" : "FALSE");
  TableInsert(kTableMappedNames, "..", "..", 1);
  TableInsert(kTableServices, "http:", "http:", 1);
  DstrSet(kDstrScratch, g_settings.Index.c_str());
  // MapLocalPath reads the scratch string, which holds Index, and leaves the mapped name in
  // kDstrLogName.
  MapLocalPath(kDstrScratch, kDstrLogName);
  std::string local_index(DstrText(kDstrLogName));
  if (local_index.size() > static_cast<size_t>(kIndexMax)) local_index.resize(kIndexMax);
  SetLocalIndexName(local_index);
  std::string key, second;
  int type = 0;
  for (int i = 0; TableNth(i, kTableMappedNames, &key, &second, &type); ++i) {
    if (!second.empty() && DiffersNoCase(key, second)) {
      LogWrite(kLogUpdate, "mapfile %s %s\n", Safe(key).c_str(), Safe(second).c_str());
    }
  }
}
