#include "crawlmere/core/sitemap_links.h"
#include "crawlmere/core/crawl_loop.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/recovery.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/document_report.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/run.h"
#include "crawlmere/core/run_state.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/html/file_processing.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/fetch_ahead.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/rate_limits.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/plain_output.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/base/mirror_directories.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr unsigned kPauseSleepSeconds = 5;
// A server that keeps answering 401 or 407 without a usable challenge would
// otherwise be asked again for ever.
constexpr int kMaxAuthorizationRounds = 10;
// Redirections to the document's own local name followed for one document.
constexpr int kMaxSameNameRedirections = 10;

// Lowest depth first; at equal depths images, then maps, then hypertext.
UrlRecord* ChooseCurrentRecord(int* queue_kind) {
  UrlRecord* chosen = QueueHead(kQueueImage);
  *queue_kind = kQueueImage;
  UrlRecord* map = QueueHead(kQueueMap);
  if (map != nullptr && (chosen == nullptr || map->Depth < chosen->Depth)) {
    chosen = map;
    *queue_kind = kQueueMap;
  }
  UrlRecord* page = QueueHead(kQueueHypertext);
  if (page != nullptr && (chosen == nullptr || page->Depth < chosen->Depth)) {
    chosen = page;
    *queue_kind = kQueueHypertext;
  }
  return chosen;
}

void WriteEntryHeading(const UrlRecord* record, int queue_kind, const std::string& url) {
  // Remote texts are escaped for where they stand: attribute or text.
  const std::string local_name = CutLocalPath(record->NewFile);
  const char* name = local_name.c_str();
  const char* new_path = record->NewPath.c_str();
  const char* link = url.c_str();
  if (record->Flags & FLAG_CHECK_ONLY) {
    LogWriteEscaped(kLogLocal, "<P>\n<LI><a name=\"%s\"><b>%s</b></a>\n", name, new_path);
  } else {
    const char* go = local_name.empty() || local_name[0] != '/' ? name : name + 1;
    LogWriteEscaped(kLogLocal, "<P>\n<LI><a href=\"%s\">&lt;Go&gt;</a> ", go);
    LogWriteEscaped(kLogLocal, "<a name=\"%s\"><b>%s</b></a>\n", name, new_path);
  }
  LogWriteEscaped(kLogRemote, "<P>\n<LI><a href=\"%s\">&lt;Go&gt;</a> ", link);
  LogWriteEscaped(kLogRemote, "<a name=\"%s\"><b>%s</b></a>\n", name, link);

  // Links to the directory itself find an anchor under the directory name.
  const std::string& index = LocalIndexName();
  if (!index.empty() && local_name.size() > index.size() &&
      local_name[local_name.size() - index.size() - 1] == '/' &&
      ascii::EqualsNoCase(std::string_view(local_name).substr(local_name.size() - index.size()), index)) {
    const std::string directory = local_name.substr(0, local_name.size() - index.size() - 1);
    LogWriteEscaped(kLogBoth, "<a name=\"%s\"> </a><BR><I>Directory Reference</I>\n", directory.c_str());
  }

  const size_t slash = record->NewFile.rfind('/');
  const std::string_view last_part = slash == std::string::npos ? std::string_view(record->NewFile)
                                                                : std::string_view(record->NewFile).substr(slash + 1);
  if (record->OldPath.find('?') != std::string::npos || (queue_kind == kQueueImage && ascii::EqualsNoCase(last_part, index))) {
    LogWrite(kLogBoth, "<BR><B>Warning: Probable CGI application.</B>\n");
  }

  char depth_line[64];
  std::snprintf(depth_line, sizeof depth_line, " <br>First found at depth %ld", record->Depth);
  LogWrite(kLogBoth, "%s", depth_line);

  if (record->Referer != nullptr) {
    const std::string referer_path = CutLocalPath(record->RefererPath);
    LogWriteEscaped(kLogRemote, " by <a href=\"#%s\"><b>%s</b></a>", referer_path.c_str(), record->Referer);
    LogWriteEscaped(kLogLocal, " by <a href=\"#%s\"><b>%s</b></a>", referer_path.c_str(), referer_path.c_str());
  }
  if (record->Flags & FLAG_CHECK_ONLY) LogWrite(kLogBoth, "\n<br>Link-checking only.");
  LogWrite(kLogBoth, "\n<ol>\n");
}

// The record becomes the redirection target stored under its own local
// name, keeping its place in the crawl: its depth, its referrer and the
// conditions of its request. The URL it had counts as visited, so that other
// links to it are not requested again.
void RequestInPlace(UrlRecord* record, const std::string& target) {
  RecordVisited(record);
  const char* referer = record->Referer;
  const auto referer_path = record->RefererPath;
  const long depth = record->Depth;
  const int kept_flags = record->Flags & (FLAG_IF_MODIFIED | FLAG_CHECK_ONLY);
  const std::time_t old_time = record->OldTime;
  // Parsed against the record itself, as the redirection was.
  ParseUrl(record, target.c_str(), record);
  record->Referer = referer;
  record->RefererPath = referer_path;
  record->Depth = depth;
  record->Flags |= kept_flags;
  record->OldTime = old_time;
}

// With RateLimits on: after a busy answer (429, 503) says in both logs and,
// in plain mode, on a line of its own what the crawl does about it, and
// waits. True when the document is to be asked again.
bool WaitAfterBusyAnswer(UrlRecord* record, int status, int* retries) {
  if (!g_settings.RateLimits) return false;
  const RetryDecision decision = DecideRetry(status, g_net.retry_after, *retries, ClockNow());
  if (decision.verdict == kNoRetry) return false;
  const std::string url = UrlString(record);
  const char* source = decision.from_server ? "as the server asks" : "backing off";
  if (decision.verdict == kWaitTooLong) {
    const std::string line = "<br><font color=red>Server busy (" + std::to_string(status) + "): it asks for a wait of " +
                             std::to_string(decision.wait_seconds) + " seconds, more than " +
                             std::to_string(kMaxRetryWaitSeconds) + ".  Not retried.</font>\n";
    LogWrite(kLogBoth, "%s", line.c_str());
    PlainStatusLine(kDisplayPlain, std::to_string(status) + " " + url + " not retried: the server asks for a wait of " +
                                       std::to_string(decision.wait_seconds) + " seconds");
    return false;
  }
  ++*retries;
  const std::string wait = std::to_string(decision.wait_seconds) + (decision.wait_seconds == 1 ? " second" : " seconds");
  const std::string line = "<br>Server busy (" + std::to_string(status) + "): retry " + std::to_string(*retries) +
                           " of " + std::to_string(kMaxRateLimitRetries) + " in " + wait + ", " + source + ".\n";
  LogWrite(kLogBoth, "%s", line.c_str());
  PlainStatusLine(kDisplayPlain, std::to_string(status) + " " + url + " retry " + std::to_string(*retries) + " of " +
                                     std::to_string(kMaxRateLimitRetries) + " in " +
                                     std::to_string(decision.wait_seconds) + " s, " + source);
  CloseConnection(record);
  // Requests sent ahead to the same server keep the wait too, and are
  // spaced more from now on.
  ServerSaidBusy(record, decision.wait_seconds);
  return WaitSecondsPolled(decision.wait_seconds);
}

// Sends the request and parses the answer, asking again while the server
// wants credentials that the response handling could supply, or (with
// RateLimits) after a busy answer's wait. False when no
// request could be made.
bool Retrieve(UrlRecord* record, int* status) {
  int redirections = 0;
  int busy_retries = 0;
  for (int round = 0;; ++round) {
    g_net.same_name_redirect.clear();
    if (SendRequest(record, "GET") == -1) return false;
    CheckPendingSignal();
    *status = ParseResponse(record, true);
    CheckPendingSignal();
    if (!g_net.same_name_redirect.empty() && redirections < kMaxSameNameRedirections) {
      ++redirections;
      RequestInPlace(record, g_net.same_name_redirect);
      g_net.same_name_redirect.clear();
      continue;
    }
    g_net.same_name_redirect.clear();
    if (WaitAfterBusyAnswer(record, *status, &busy_retries)) {
      --round;  // a busy answer uses no round of the credential questions
      continue;
    }
    if ((*status != 401 && *status != 407) || round + 1 >= kMaxAuthorizationRounds) return true;
    CloseConnection(record);
  }
}

// What became of the current document, for the plain-mode report.
struct DocumentOutcome {
  int status = 0;
  std::string stored;  // the local file, when one was written
  const char* reason = "";
  // Why the document failed, for HonestResults; empty when it did not.
  std::string failure;
};

// "404 bad URL": the status, when an answer came, then the reason.
std::string FailureWithStatus(int status, const char* reason) {
  return status > 0 ? std::to_string(status) + " " + reason : std::string(reason);
}

// Why a successful answer left no local file.
const char* UnstoredReason(const UrlRecord* record, int status) {
  if (status == 304) return "not modified";
  if (record->Flags & FLAG_CHECK_ONLY) return "link checked only";
  if (DstrLength(kDstrLocalPath) == 0) return "no LocalPath, nothing is stored";
  return "";
}

void HandleStatus(Run* run, UrlRecord* record, int status, DocumentOutcome* outcome) {
  if (IsSuccess(status)) {
    if (ContinueProcessing() != 1) {
      outcome->reason = "stopped";
    } else if (MakeDirectories(*g_session->files, record->NewFile.c_str()) != 0) {
      outcome->reason = "its directory could not be made";
      outcome->failure = outcome->reason;
    } else {
      const int code = ProcessRetrievedFile(record, &run->html, &run->media);
      if (code >= kProcessHtml && code <= kProcessMap) RunApplication(record, code);
      outcome->reason = UnstoredReason(record, status);
      if (code == kProcessFailed) {
        outcome->reason = "the local file could not be written";
        outcome->failure = outcome->reason;
      } else if (*outcome->reason == '\0') {
        outcome->stored = record->NewFile;
      }
    }
  } else if (status == 301 || status == 302) {
    // The new location has been admitted while the answer was read.
    outcome->reason = "moved";
  } else if (status == 401 || status == 407 || status == -401) {
    LogWrite(kLogBoth, "<br><font color=red>Authentication failed.  Document not retrieved.</font>\n");
    StatAdd(kStatUrlsFailed, 1);
    outcome->reason = "authentication failed";
    outcome->failure = FailureWithStatus(outcome->status, outcome->reason);
  } else {
    LogWrite(kLogBoth, "<font color=RED>Bad URL</font>\n");
    StatAdd(kStatUrlsFailed, 1);
    outcome->reason = "bad URL";
    outcome->failure = FailureWithStatus(outcome->status, outcome->reason);
  }
}

void ProcessCurrentRecord(Run* run, UrlRecord* record, int queue_kind, DocumentOutcome* outcome) {
  // Known documents, and images of a run that stores nothing, get their log
  // entry only.
  outcome->reason = "local copy kept";
  if (CheckLocalCopy(record) == 0) return;
  outcome->reason = "no LocalPath, images are not requested";
  if (DstrLength(kDstrLocalPath) == 0 && queue_kind == kQueueImage) return;

  int status = 0;
  const long interrupts = InterruptsTaken();
  outcome->reason = "no answer";
  if (!Retrieve(record, &status)) {
    // A server that could not be reached is a failed document too, when
    // results are to be honest.
    outcome->failure = LastConnectFailure().empty() ? "no answer" : LastConnectFailure();
    if (g_settings.HonestResults) StatAdd(kStatUrlsFailed, 1);
    return;
  }
  outcome->status = status == -401 ? 401 : status;
  outcome->reason = "interrupted";
  // A transfer cut short by the user holds part of the document at most:
  // the document is abandoned rather than stored and recorded as complete.
  if (InterruptsTaken() != interrupts) return;
  // A broken transfer (the logs already say why) is a failed document: no
  // copy replaces the one on disk and no application sees it.
  if ((record->Flags & FLAG_BROKEN_TRANSFER) != 0) {
    StatAdd(kStatUrlsFailed, 1);
    outcome->reason = "broken transfer";
    outcome->failure = FailureWithStatus(outcome->status, outcome->reason);
    return;
  }
  RunApplication(record, kAppPattern);
  if (g_settings.x_HEADERS && record->Stream != nullptr) std::rewind(record->Stream);
  if (IsSuccess(status) || status == -401) {
    LogUpdateEntry(record, queue_kind);
    if (status == 304) LogWrite(kLogBoth, "File not modified.\n");
  }
  // The network access is over: a key read during the transfer acts here,
  // before the document is processed, and so does a pause.
  RunHeldKeyCommand();
  while (PauseCheck(0) == 1) {
    ::sleep(kPauseSleepSeconds);
    CheckPendingSignal();
  }
  HandleStatus(run, record, status, outcome);
  CheckPendingSignal();
}

void CheckpointIfDue() {
  if (g_settings.CheckPointSeconds == 0) return;
  const std::time_t now = ClockNow();
  if (now < g_settings.NextCheckPoint) return;
  WriteCheckpoint(1);
  (void)WriteReportNow(false);
  g_settings.NextCheckPoint = now + g_settings.CheckPointSeconds;
}

// A stop empties the queues into the update file, in the form that "update"
// configuration lines read back.
void StopCrawl() {
  LogWrite(kLogUpdate, "# unretrieved documents\n");
  for (int kind = kQueueHypertext; kind <= kQueueMap; ++kind) {
    while (UrlRecord* head = QueueHead(kind)) {
      LogUpdateEntry(head, kind);
      DropHead(kind);
    }
  }
  LogWrite(kLogBoth, "<br><B>Automatic stop.</B>");
}

}  // namespace

int RunCrawl(Run* run) {
  while (AnyQueueHoldsWork()) {
    CheckPendingSignal();
    ShowQueueState();
    HandleKeyCommand();
    if (FinishIfQuitRequested()) {
      StopFetchAhead();
      return 1;
    }
    CheckpointIfDue();
    DstrClear(kDstrBaseUrl);

    int queue_kind = 0;
    UrlRecord* record = ChooseCurrentRecord(&queue_kind);
    SetCurrentRecord(record, queue_kind);
    PlanFetchAhead(queue_kind);
    const char* url_text = UrlText(record, kDstrCurrentUrl);
    const std::string url = url_text == nullptr ? std::string() : std::string(url_text);
    ShowCurrentUrl(url.c_str(), record->NewFile.c_str());
    FlushChannel(kLogBoth);

    const long long started = ClockMonotonicMicroseconds();
    WriteEntryHeading(record, queue_kind, url);
    DocumentOutcome outcome;
    ProcessCurrentRecord(run, record, queue_kind, &outcome);
    if (g_settings.Report) {
      const long milliseconds = static_cast<long>((ClockMonotonicMicroseconds() - started) / 1000);
      NoteFinishedDocument(record, url,
                           {outcome.status, !outcome.stored.empty(), outcome.reason, outcome.failure, milliseconds});
    }
    ShowDocumentResult({outcome.status, url, outcome.stored, outcome.reason,
                        outcome.status > 0 ? record->Length : -1});
    if (g_settings.ExpandFailedLinks) NoteUnstoredDocument(&run->html.failed_links, record);
    if (g_settings.HonestResults && !outcome.failure.empty()) {
      run->report.failures.push_back({url, outcome.failure});
    }
    if (queue_kind == kQueueHypertext) AdmitSitemapLinks(record);
    DropHead(queue_kind);
    SetCurrentRecord(nullptr, 0);
    LogWrite(kLogBoth, "</ol>\n");

    // A user interrupt answers 0 once; a stop answers 0 every time.
    // Between documents every key command runs where it is read.
    if (ContinueWaiting() == 1 || ContinueWaiting() == 1) continue;
    StopCrawl();
  }
  StopFetchAhead();
  ShowQueueState();
  return 0;
}

void DropHead(int queue_kind) {
  UrlRecord* head = QueueHead(queue_kind);
  if (head == nullptr) return;
  CloseConnection(head);
  if (TakeRestartRequest() == 1) {
    // Processed again in the next pass: forget that it was visited.
    const char* url = UrlText(head, kDstrAdmitUrl);
    if (url != nullptr) TableRemove(kTableVisited, url);
    return;
  }
  UrlRecord* old = QueuePopHead(queue_kind);
  if (old == CurrentRecord()) SetCurrentRecord(nullptr, 0);
  FreeUrlRecord(old);
}

void ShowQueueState() {
  const UrlRecord* head = QueueHead(kQueueHypertext);
  const long depth = head == nullptr ? 0 : head->Depth;
  const long at_depth = (head == nullptr ? 0 : QueueCountAtDepth(kQueueHypertext, depth)) +
                        QueueLength(kQueueImage) + QueueLength(kQueueMap);
  ShowDepth(depth, at_depth, QueueLength(kQueueHypertext), QueueLength(kQueueImage), QueueLength(kQueueMap));
}
