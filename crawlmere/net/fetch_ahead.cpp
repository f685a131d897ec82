#include "crawlmere/net/fetch_ahead.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/base/settings.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/kept_connections.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/platform/fetch_ahead.h"
#include "crawlmere/platform/posix_transport.h"
#include "crawlmere/platform/server_pace.h"
#include "crawlmere/platform/tls_transport.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr int kMostConnections = 16;
// Bytes of one answer held ahead before its worker waits for the reader.
constexpr std::size_t kAnswerBufferBytes = 256 * 1024;
// Answers kept, per connection, for documents that others have moved out
// of the next few in the crawl order.
constexpr std::size_t kHeldPerConnection = 2;
// The pause a server that said it is busy gets after each request, at its
// first busy answer, and at most (it doubles at each one after).
constexpr long long kFirstBusyPauseUs = 100000;
constexpr long long kMostBusyPauseUs = 10000000;

// Without per-server pacing, a pause between requests leaves no room for
// requests sent ahead; nor does a Crawl-delay, which paces requests one by
// one. With it, each server keeps its own pause.
bool FetchAheadWanted() {
  if (PacedPerServer()) return true;
  return g_settings.Connections > 1 && g_settings.Sleep <= 0 && !AnyRobotsCrawlDelay();
}

ServerPace* Pace() {
  if (!g_net.server_pace) g_net.server_pace = std::make_unique<ServerPace>();
  return g_net.server_pace.get();
}

// The pause after a request to the record's server: Sleep with its
// fraction, or the server's Crawl-delay when longer.
long long PauseAfterUs(const UrlRecord* record) {
  const long long sleep_us =
      static_cast<long long>(g_settings.Sleep) * 1000000 + static_cast<long long>(g_settings.SleepFractionMs) * 1000;
  const long long delay_us = static_cast<long long>(RobotsCrawlDelay(record)) * 1000000;
  return sleep_us > delay_us ? sleep_us : delay_us;
}

// The workers' transports: their own, with the settings of this moment;
// with KeepAlive each worker keeps its own connections per server.
WorkerTransportFactory TransportFactory() {
  TlsOptions tls_options;
  tls_options.ca_file = g_settings.CaFile;
  tls_options.verify = g_settings.HttpsVerify;
  const bool keep_alive = g_settings.KeepAlive;
  return [tls_options, keep_alive](bool tls, const WaitHooks& hooks) -> std::unique_ptr<Transport> {
    std::unique_ptr<Transport> transport;
    if (!tls) {
      transport = std::make_unique<PosixTransport>(hooks);
    } else {
      std::string error;
      transport = TlsTransport::Create(tls_options, std::make_unique<PosixTransport>(hooks), &error);
    }
    if (keep_alive && transport != nullptr) transport = MakeKeptAliveTransport(std::move(transport));
    return transport;
  };
}

FetchAheadPool* Pool() {
  if (!g_net.fetch_ahead) {
    const int workers = g_settings.Connections < kMostConnections ? g_settings.Connections : kMostConnections;
    // Paced, a server has at most Connections requests in flight: the
    // crawl's current one and those ahead.
    ServerPace* pace = PacedPerServer() ? Pace() : nullptr;
    const int ahead_per_server = pace != nullptr ? g_settings.Connections - 1 : 0;
    g_net.fetch_ahead =
        std::make_unique<FetchAheadPool>(workers, TransportFactory(), kAnswerBufferBytes, pace, ahead_per_server);
  }
  return g_net.fetch_ahead.get();
}

// The job the serial run would send for the record, when its target is
// known without a look-up. Its label names the record by its queue and the
// name it was queued under, so that the record can be found again.
bool PredictJob(const UrlRecord* record, int queue_kind, FetchJob* job) {
  if (!IsDocumentService(record)) return false;
  // Images of a run that stores nothing are not requested at all.
  if (DstrLength(kDstrLocalPath) == 0 && queue_kind == kQueueImage) return false;
  if (!ConnectTargetWithoutLookup(record, &job->target)) return false;
  std::string text;
  SentCredentials sent;
  (void)ComposeRequest(record, "GET", &text, &sent);
  // The request goes out as a C string, as SendRequest keeps it.
  job->request = text.c_str();
  job->label.assign(1, static_cast<char>('0' + queue_kind));
  job->label.append(QueuedNameOf(record));
  if (PacedPerServer()) {
    job->pace_key = RobotsServerKey(record);
    job->pause_us = PauseAfterUs(record);
  }
  return true;
}

bool SameJob(const FetchJob& a, const FetchJob& b) { return a.request == b.request && a.target.SameAs(b.target); }

// Whether a job sent earlier is still the one the serial run will send for
// its record: a record is still queued under the job's name and would be
// asked for with the same bytes at the same address.
bool StillWanted(const FetchJob& job) {
  if (job.label.size() < 2) return false;
  const int kind = job.label[0] - '0';
  return FindQueued(kind, std::string_view(job.label).substr(1), [&](const UrlRecord* record) {
           FetchJob now;
           return PredictJob(record, kind, &now) && SameJob(now, job);
         }) != nullptr;
}

}  // namespace

void PlanFetchAhead(int current_kind) {
  if (!FetchAheadWanted()) {
    if (g_net.fetch_ahead) g_net.fetch_ahead->Retain({});
    return;
  }
  UrlRecord* records[kMostConnections];
  int kinds[kMostConnections];
  const int max = g_settings.Connections < kMostConnections ? g_settings.Connections : kMostConnections;
  const int count = RecordsAfterCurrent(current_kind, records, kinds, max);
  std::vector<FetchJob> jobs;
  jobs.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    FetchJob job;
    if (PredictJob(records[i], kinds[i], &job)) jobs.push_back(std::move(job));
  }
  FetchAheadPool* pool = Pool();
  // The current document's own answer, when it was requested ahead, is
  // about to be taken: it stays, but is not requested when it was not.
  std::vector<FetchJob> kept = jobs;
  FetchJob current;
  UrlRecord* head = QueueHead(current_kind);
  if (head != nullptr && PredictJob(head, current_kind, &current)) kept.push_back(std::move(current));
  // Documents found meanwhile (the images of a page come before the pages
  // at its depth) may have moved documents already requested out of the
  // next few: their answers are kept until their turn comes, as long as
  // their requests stay the same, so that none is asked for twice. A bound
  // on them bounds the memory and the workers they hold.
  std::size_t held = 0;
  const std::size_t most_held = static_cast<std::size_t>(max) * kHeldPerConnection;
  for (FetchJob& job : pool->Pending()) {
    if (held == most_held) break;
    const bool planned = std::any_of(kept.begin(), kept.end(), [&](const FetchJob& k) { return SameJob(k, job); });
    if (planned || !StillWanted(job)) continue;
    kept.push_back(std::move(job));
    ++held;
  }
  pool->Retain(kept);
  for (FetchJob& job : jobs) (void)pool->Submit(std::move(job));
}

bool TakeFetchedAnswer(UrlRecord* record, const std::string& request) {
  if (!g_net.fetch_ahead) return false;
  if (!FetchAheadWanted()) {
    g_net.fetch_ahead->Retain({});
    return false;
  }
  ConnectTarget target;
  if (!ConnectTargetWithoutLookup(record, &target)) return false;
  std::unique_ptr<Connection> answer = g_net.fetch_ahead->Take(target, request, ProgramWaitHooks());
  if (answer == nullptr) return false;
  AdoptConnection(record, std::move(answer));
  return true;
}

bool PacedPerServer() { return g_settings.RateLimits && g_settings.Connections > 1; }

long long TryServerTurn(const UrlRecord* record) { return Pace()->TryStart(RobotsServerKey(record)); }

void ServerRequestSent(const UrlRecord* record) { Pace()->Sent(RobotsServerKey(record), PauseAfterUs(record)); }

void ServerSaidBusy(const UrlRecord* record, long seconds) {
  if (!PacedPerServer()) return;
  const std::string key = RobotsServerKey(record);
  Pace()->HoldUntil(key, ServerPace::NowUs() + static_cast<long long>(seconds) * 1000000);
  (void)Pace()->SlowDown(key, kFirstBusyPauseUs, kMostBusyPauseUs);
}

void StopFetchAhead() {
  if (g_net.fetch_ahead) g_net.fetch_ahead->Stop();
  g_net.fetch_ahead.reset();
}
