#include "crawlmere/core/admission.h"


#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/document_report.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

void ReadLocalCopyTime(UrlRecord* record);
int CheckLocalCopy(UrlRecord* record, bool read_time, const std::string* url_text = nullptr);
bool CopyCameOverHttp(const UrlRecord* record, const std::string& url);

constexpr const char* kAnchorLine = "<a href=\"#%s\"><b>%s</b></a>\n";

// True when the text ends with "/" followed by name (without regard to case).
bool EndsWithSlashName(std::string_view text, std::string_view name) {
  if (text.size() < name.size() + 1) return false;
  return text[text.size() - name.size() - 1] == '/' &&
         ascii::EqualsNoCase(text.substr(text.size() - name.size()), name);
}

// Both log lines of a link: the report text escaped, so that remote text
// never turns into markup.
void LogBoth(const char* format, const std::string& first, const std::string& second) {
  LogWriteEscaped(kLogBoth, format, first.c_str(), second.c_str());
}

void LogOne(int channel, const char* format, const std::string& first, const std::string& second) {
  LogWriteEscaped(channel, format, first.c_str(), second.c_str());
}

// The record's NewFile without the LocalPath prefix.
std::string LocalName(const UrlRecord* record) { return CutLocalPath(record->NewFile); }

// The text with which the link is written into the referring copy: relative
// to the hypertext head when there is one (and, unless forced, only for a
// link found in the current document), else the local file name itself.
// A link found in a document is made relative to that document's own copy:
// it is the hypertext head, except for a file taken from the image queue (a
// page or a Flash file embedded as an object), whose links would otherwise
// point from an unrelated page's place.
std::string LinkText(const UrlRecord* record, long depth, bool always_relative) {
  const UrlRecord* head = QueueHead(kQueueHypertext);
  if (depth == 0 && CurrentRecord() != nullptr) head = CurrentRecord();
  if (head != nullptr && (depth == 0 || always_relative)) {
    const char* relative = RelativeLocalPath(record->NewFile.c_str(), head->NewFile.c_str());
    return relative == nullptr ? std::string() : std::string(relative);
  }
  return record->NewFile;
}

std::string UrlOf(const UrlRecord* record) {
  std::string text = UrlString(record);
  DstrSet(kDstrAdmitUrl, text.c_str());
  return text;
}

int QueueFor(int kind) {
  if (kind == kLinkImage) return kQueueImage;
  if (kind == kLinkMap) return kQueueMap;
  return kQueueHypertext;
}

// Writes the label of the link into both logs and turns the update kinds
// into the kinds they stand for.
int WriteKindLabel(UrlRecord* record, int kind, long depth) {
  if (kind == kLinkImage && g_settings.FileOverwrite == kOverwriteModified) record->Flags |= FLAG_IF_MODIFIED;
  // Revalidate asks for every document with a copy conditionally.
  if (g_settings.Revalidate && g_settings.FileOverwrite == kOverwriteModified && kind != kLinkScriptEntity) {
    record->Flags |= FLAG_IF_MODIFIED;
  }
  switch (kind) {
    case kLinkHypertext:
    case kLinkImage:
    case kLinkAnchor:
    case kLinkMapTarget:
      if (depth == 1) {
        LogWrite(kLogBoth, "<font color=red>Adding:</font> ");
      } else {
        LogWrite(kLogBoth, kind == kLinkImage ? "Image: " : "Link: ");
      }
      return kind;
    case kLinkUpdateHtml:
    case kLinkUpdateImage:
    case kLinkUpdateMap:
      // The queue of a recovery file is fetched as the crawl would have
      // fetched it. A local copy of such a document can have been saved
      // after the recovery point: a "not modified" answer would then not
      // give the links found in it since, and the pages only it leads to
      // would be lost.
      if (!g_settings.ResumingRecovery) record->Flags |= FLAG_IF_MODIFIED;
      LogWrite(kLogBoth, "<font color=red>Updating:</font> ");
      return kind - 6;
    case kLinkScriptEntity:
      LogWrite(kLogBoth, "JavaScript Entity: ");
      return kind;
    default:
      return kind;
  }
}

// Tells the writer of the link which document it points to, so that the link
// can be expanded at the end if that document never arrives.
void NoteAdmittedTarget(const UrlRecord* record, int kind, const std::string& url) {
  if (!g_settings.ExpandFailedLinks || (kind != kLinkHypertext && kind != kLinkImage)) return;
  g_admitted_target.valid = true;
  g_admitted_target.new_file = record->NewFile;
  g_admitted_target.url = url;
}

// The document whose depth an inline file found in the current document
// takes: the hypertext head, or with Requisites the current document itself,
// so that the font of a style sheet taken from the image queue counts at the
// sheet's depth (its page's) and not at that of whatever page waits next.
const UrlRecord* InlineHolder(const UrlRecord* head) {
  if (g_settings.Requisites && CurrentRecord() != nullptr) return CurrentRecord();
  return head;
}

bool RestrictedForKind(const UrlRecord* record, int kind) {
  if (kind == kLinkHypertext || kind == kLinkMapTarget || g_settings.RestrictImages) return IsRestricted(record);
  return UrlRule(record) == 1 || LocalNameDenied(record);
}

// True when other is the http form of the https record: the same server,
// port and path, with one local copy for both.
bool IsHttpFormOf(const UrlRecord* other, const UrlRecord* https) {
  if (!IsHttp(other)) return false;
  const std::string http_url = OtherSchemeUrl(https);
  return !http_url.empty() && ascii::EqualsNoCase(UrlString(other), http_url);
}

// With https fetched, https wins over a record of the same local name that
// waits to be fetched over http. A waiting record that is the https URL's
// http form is asked over https instead (unless the https URL is refused):
// false, the link waits for it. When the only record of the name is the
// current document, the https URL's http form, whose copy has just come
// over http (a page that links its own https URL), the https URL is queued
// after it: true. (A document that redirects to its https URL has no copy
// yet: the redirection is followed in its place.)
bool HttpsTakesOver(const UrlRecord* record, int kind) {
  if (!g_settings.Https || !IsHttps(record)) return false;
  const UrlRecord* current = CurrentRecord();
  for (int queue : {kQueueHypertext, kQueueImage, kQueueMap}) {
    UrlRecord* waiting = FindQueued(queue, record->NewFile, [record, current](const UrlRecord* other) {
      return other != current && IsHttpFormOf(other, record);
    });
    if (waiting == nullptr) continue;
    if (!RestrictedForKind(record, kind)) {
      CloseConnection(waiting);
      waiting->Service = record->Service;
      waiting->Port = record->Port;
      waiting->Server = record->Server;
      waiting->RealServer = record->RealServer;
      waiting->Credential = record->Credential;
    }
    return false;
  }
  if (current == nullptr || !IsHttpFormOf(current, record) || !CopyCameOverHttp(record, UrlString(record))) {
    return false;
  }
  for (int queue : {kQueueHypertext, kQueueImage, kQueueMap}) {
    if (FindQueued(queue, record->NewFile, [current](const UrlRecord* other) { return other != current; }) != nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

int AdmitLinkNow(const char* text_in, int kind, int r, long depth) {
  // The text may live in a dynamic string that parsing reuses.
  const std::string text = text_in == nullptr ? std::string() : std::string(text_in);
  if (text.empty() && DstrLength(kDstrBaseUrl) == 0) {
    DstrClear(r);
    return kAdmitEmpty;
  }
  StatAdd(kStatUrlsFound, 1);
  // A scheduled map (an update line of the map form, or a map queued in a
  // recovery file) already names the map file itself, as those files write
  // it: looking for a map file behind a map program's path would only fail
  // on it. Map links found in pages arrive as anchors (kind 4) instead.
  const bool names_map_file = kind == kLinkUpdateMap || (kind == kLinkMap && depth != 0);

  UrlRecord* record = NewUrlRecord(text.c_str(), depth == 0 ? CurrentRecord() : nullptr);
  if (record == nullptr) {
    DstrSet(r, text.c_str());
    return kAdmitRefused;
  }

  std::string url = UrlOf(record);
  if (depth != 1) SendStatus(kind == kLinkImage ? kStatusInline : kStatusLink, url.c_str(), 0);
  DstrSet(r, url.c_str());
  LogWrite(kLogBoth, "  <li>");

  if ((record->Flags & FLAG_BAD_URL) != 0) {
    // Never requested, and the link stays as it was written.
    LogWriteEscaped(kLogBoth, "<font color=RED>Bad URL:</font> %s\n", text.c_str());
    DstrSet(r, text.c_str());
    FreeUrlRecord(record);
    return kAdmitRefused;
  }
  if (!IsDocumentService(record)) {
    LogBoth("Service: <a href=\"%s\">%s</a>\n", url, url);
    RunApplication(record, kAppUrl);
    FreeUrlRecord(record);
    return kAdmitRefused;
  }
  if (record->OldPath.compare(0, 2, "&{") == 0) {
    record->Flags |= FLAG_SCRIPT_ENTITY;
    kind = kLinkScriptEntity;
  }
  kind = WriteKindLabel(record, kind, depth);
  RunApplication(record, kAppUrl);

  if (TableType(kTableServers, record->Server, 1, -1) == kUnresolved) {
    LogBoth("Unresolved Server: <a href=\"%s\">%s</a>\n", url, url);
    FreeUrlRecord(record);
    return kAdmitUnresolved;
  }
  const bool known = kind != kLinkScriptEntity && CheckLocalCopy(record, false, &url) == 0;

  UrlRecord* head = QueueHead(kQueueHypertext);
  if (kind == kLinkAnchor) {
    if (head != nullptr && AnchorHasIsmapImage(head) == 1) {
      url = UrlOf(record);
      kind = kLinkMap;
    } else {
      kind = kLinkHypertext;
    }
  }

  std::string link_text;
  switch (kind) {
    case kLinkMapTarget:
      link_text = LocalName(record);
      DstrSet(r, link_text.c_str());
      break;
    case kLinkMap:
      url = UrlOf(record);
      if (!names_map_file && DetectMapFile(record) == 0) {
        LogBoth("Unknown Map Type: <a href=\"%s\">%s</a>\n", url, url);
        DstrSet(r, url.c_str());
        FreeUrlRecord(record);
        return kAdmitRefused;
      }
      // The copy sends the click to the local map program: its path, a
      // backslash and the map file's name inside the mirror.
      link_text = LinkText(record, depth, false);
      DstrSet(r, DstrText(kDstrIsmap) == nullptr ? "" : DstrText(kDstrIsmap));
      DstrAppend(r, "\\");
      DstrAppend(r, LocalName(record).c_str());
      break;
    case kLinkScriptEntity: {
      LogWriteEscaped(kLogBoth, "%s\n", record->OldPath.c_str());
      url = UrlOf(record);
      DstrSet(r, url.c_str());
      FreeUrlRecord(record);
      return kAdmitScriptEntity;
    }
    default:  // hypertext and image links
      link_text = LinkText(record, depth, false);
      DstrSet(r, link_text.c_str());
      break;
  }

  const int queue = QueueFor(kind);
  const std::string local_name = LocalName(record);
  if (known) {
    LogOne(kLogLocal, kAnchorLine, local_name, link_text);
    LogOne(kLogRemote, kAnchorLine, local_name, url);
    FreeUrlRecord(record);
    return kAdmitKnown;
  }
  if ((IsQueued(kQueueHypertext, record) || IsQueued(kQueueImage, record) || IsQueued(kQueueMap, record)) &&
      !HttpsTakesOver(record, kind)) {
    // Map targets and map links keep the form chosen above.
    if (kind != kLinkMapTarget && kind != kLinkMap) DstrSet(r, link_text.c_str());
    LogOne(kLogLocal, kAnchorLine, local_name, link_text);
    LogOne(kLogRemote, kAnchorLine, local_name, url);
    NoteAdmittedTarget(record, kind, url);
    FreeUrlRecord(record);
    return kAdmitWaiting;
  }

  // A document still to be fetched: its local copy's time goes with it.
  if (g_settings.FileOverwrite != kOverwriteFalse) ReadLocalCopyTime(record);

  // Inline files and maps count at the depth of the page that holds them.
  if (depth != 0) {
    record->Depth = depth;
  } else if (const UrlRecord* holder = InlineHolder(head);
             holder != nullptr && (kind == kLinkImage || kind == kLinkMap)) {
    record->Depth = holder->Depth;
  }

  bool refused = false;
  if (RestrictedForKind(record, kind)) {
    if (!g_settings.linkchecking) {
      refused = true;
    } else {
      record->Flags |= FLAG_CHECK_ONLY;
    }
  }
  if (!refused) {
    record->Flags |= FLAG_ADMITTING;
    // The local copy was checked just above: nothing has changed since.
    if ((kind == kLinkHypertext || kind == kLinkImage) && ProbeDirectory(record, true) == 1) {
      link_text = LinkText(record, depth, true);
      DstrSet(r, link_text.c_str());
      if (LocalNameDenied(record) && !g_settings.linkchecking) refused = true;
    }
    record->Flags &= ~FLAG_ADMITTING;
  }
  if (refused) {
    if (g_settings.Report) NoteRefusedLink(record, url, UrlRule(record) == 1 || LocalNameDenied(record));
    DstrSet(r, url.c_str());
    LogBoth("<a href=\"%s\">%s</a>\n", url, url);
    FreeUrlRecord(record);
    return kAdmitRestricted;
  }

  if (kind == kLinkMap) record->NewPath = url;
  const std::string queued_name = LocalName(record);
  NoteAdmittedTarget(record, kind, url);
  QueueInsert(queue, record);
  LogOne(kLogLocal, kAnchorLine, queued_name, link_text);
  LogOne(kLogRemote, kAnchorLine, queued_name, url);
  return kAdmitQueued;
}

namespace {

// Where the visited table holds a URL text: as given (with a final index
// name left out, as the table keeps it), under its other directory form, or
// not at all.
enum class VisitedAs { kNot, kGiven, kOtherForm };

VisitedAs FindVisited(std::string url) {
  const std::string& index = g_settings.Index;
  if (!index.empty() && EndsWithSlashName(url, index)) url.erase(url.size() - index.size());
  DstrSet(kDstrLocalCopyUrl, url.c_str());
  if (TableFind(kTableVisited, url.c_str(), 1) != nullptr) return VisitedAs::kGiven;

  // A directory may have been visited under its other form.
  if (!index.empty() && EndsWithSlashName(url, index)) {
    url.erase(url.size() - index.size());
  } else if (url.empty() || url.back() != '/') {
    url.push_back('/');
  } else {
    url.pop_back();
  }
  DstrSet(kDstrLocalCopyUrl, url.c_str());
  return TableFind(kTableVisited, url.c_str(), 1) != nullptr ? VisitedAs::kOtherForm : VisitedAs::kNot;
}

// With https fetched, http and https of a server share its local copies,
// and https wins: an https URL whose copy came over http in clear text (its
// http form visited, the https form not) is fetched, and its copy replaces
// the other.
bool CopyCameOverHttp(const UrlRecord* record, const std::string& url) {
  if (!g_settings.Https || !IsHttps(record)) return false;
  const std::string http_url = OtherSchemeUrl(record);
  return !http_url.empty() && FindVisited(http_url) != VisitedAs::kNot && FindVisited(url) == VisitedAs::kNot;
}

// The local copy's time, as LocalFileTime reads it, for the
// If-Modified-Since of a later request; 0 when there is no copy, and when
// the copy came over http for an https URL: that copy is replaced whatever
// its time.
void ReadLocalCopyTime(UrlRecord* record) {
  FileFacts info;
  record->OldTime = g_session->files->Stat(record->NewFile, &info) ? ClockUtcFieldsAsLocal(info.modified) : 0;
  if (record->OldTime != 0 && CopyCameOverHttp(record, UrlString(record))) record->OldTime = 0;
}

// The known-copy test. When the files may be overwritten, the copy's time
// matters only for a document still to be fetched, so it is read only then
// (and not at all when the caller reads it itself, read_time false). The
// caller may give the record's URL text when it has just made it.
int CheckLocalCopy(UrlRecord* record, bool read_time, const std::string* url_text) {
  const std::string url = url_text != nullptr ? *url_text : UrlString(record);
  if (CopyCameOverHttp(record, url)) {
    record->OldTime = 0;
    return -1;
  }
  if (g_settings.FileOverwrite == kOverwriteFalse) {
    if (g_session->files->Stat(record->NewFile, nullptr)) return 0;
    record->OldTime = 0;
  }

  VisitedAs visited = FindVisited(url);
  // An http URL whose copy came over https is not fetched again.
  if (visited == VisitedAs::kNot && g_settings.Https && IsHttp(record)) {
    const std::string https_url = OtherSchemeUrl(record);
    if (!https_url.empty()) visited = FindVisited(https_url);
  }
  if (visited == VisitedAs::kGiven) return 0;
  if (visited == VisitedAs::kNot) {
    if (read_time && g_settings.FileOverwrite != kOverwriteFalse) ReadLocalCopyTime(record);
    return -1;
  }
  AppendLocalIndexName(record);
  return 0;
}

}  // namespace

int CheckLocalCopy(UrlRecord* record) { return CheckLocalCopy(record, true); }

std::time_t LocalFileTime(const char* file_name) {
  FileFacts info;
  if (file_name == nullptr || !g_session->files->Stat(file_name, &info)) return 0;
  // The file's time broken down as UTC and read back as local time, the way
  // the stored times are compared with the server's.
  return ClockUtcFieldsAsLocal(info.modified);
}

void AppendLocalIndexName(UrlRecord* record) {
  KeepQueuedName(record);
  AppendIndexTo(&record->NewFile, g_local_index_name, true);
  AppendIndexTo(&record->NewPath, g_local_index_name, true);
}

int ProbeDirectory(UrlRecord* record, bool copy_checked) {
  if (!IsDocumentService(record) || (!copy_checked && CheckLocalCopy(record) == 0) || FileTypeGroup(record->NewFile.c_str()) >= 0 ||
      (record->Content != nullptr && record->Content[0] != '\0')) {
    return 0;
  }
  if (record->OldPath.find('?') != std::string::npos) return 1;

  record->OldPath.push_back('/');
  int status = ProbeUrl(record);
  record->OldPath.pop_back();
  if (IsSuccess(status)) {
    // The path names a directory: its local copy is the index file inside.
    KeepQueuedName(record);
    AppendIndexTo(&record->NewFile, g_local_index_name, false);
    AppendIndexTo(&record->NewPath, g_local_index_name, false);
    return 1;
  }
  if (status == -401) return 1;
  status = ProbeUrl(record);
  return IsSuccess(status) ? 1 : 0;
}

int DetectMapFile(UrlRecord* record) {
  std::string copy = record->OldPath;
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  DstrSet(kDstrMapResult, copy.c_str());

  // The map program comes first; the map file is the shortest tail of the
  // path that the server answers.
  int status = 0;
  for (size_t i = 1; i < copy.size(); ++i) {
    if (copy[i] != '/') continue;
    record->OldPath = copy.substr(i);
    status = ProbeUrl(record);
    if (status < 400 || status > 599) break;
  }
  if (!IsSuccess(status)) {
    record->OldPath = copy;
    return 0;
  }
  if (record->OldPath.size() == copy.size()) return 0;
  const char* text = UrlText(record, kDstrMapResult);
  const std::string url = text == nullptr ? std::string() : std::string(text);
  ParseUrl(record, url.c_str(), QueueHead(kQueueHypertext));
  return 1;
}

const std::string& LocalIndexName() { return g_local_index_name; }

void SetLocalIndexName(const std::string& name) { g_local_index_name = name; }

void InstallLinkAdmission() { SetLinkAdmission(AdmitLinkNow); }
