#include "crawlmere/net/http2_requests.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/dstr.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/platform/http2_pool.h"
#include "crawlmere/platform/tls_transport.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

constexpr int kMostStreams = 256;
// The connection's receive window, and the bound on what the streams that
// wait for their turn hold in all: each stream's own window is its share.
constexpr std::uint32_t kConnectionWindow = 16u << 20;
constexpr std::uint32_t kLeastStreamWindow = 64u << 10;
constexpr std::uint32_t kMostStreamWindow = 1u << 20;

// A pause between requests, whole or (with RateLimits) a fraction, or a
// Crawl-delay, paces requests one by one: nothing is requested ahead.
bool Paced() {
  return g_settings.Sleep > 0 || (g_settings.RateLimits && g_settings.SleepFractionMs > 0) || AnyRobotsCrawlDelay();
}

Http2Pool* Pool() {
  if (!g_net.http2) {
    Http2PoolOptions options;
    options.streams = std::clamp(g_settings.Http2Streams, 1, kMostStreams);
    options.limits.connection_window = kConnectionWindow;
    options.limits.stream_window = std::clamp<std::uint32_t>(
        kConnectionWindow / static_cast<std::uint32_t>(options.streams), kLeastStreamWindow, kMostStreamWindow);
    TlsOptions tls_options;
    tls_options.ca_file = g_settings.CaFile;
    tls_options.verify = g_settings.HttpsVerify;
    tls_options.alpn = std::string(kHttp2Alpn);
    g_net.http2 = std::make_unique<Http2Pool>(options, [tls_options](const WaitHooks& hooks) -> std::unique_ptr<Transport> {
      TlsOptions with_hooks = tls_options;
      with_hooks.hooks = hooks;
      std::string error;
      return TlsTransport::Create(with_hooks, &error);
    });
  }
  return g_net.http2.get();
}

bool Http2Target(const UrlRecord* record, ConnectTarget* target) {
  if (!g_settings.Http2 || !g_settings.Https || !IsHttps(record)) return false;
  if (!ConnectTargetWithoutLookup(record, target) || !target->tls) return false;
  return !g_net.http2 || !g_net.http2->RefusesHttp2(*target);
}

// The job the serial run would send for the record over HTTP/2. Its label
// names the record by its queue and the name it was queued under.
bool PredictHttp2Job(const UrlRecord* record, int queue_kind, FetchJob* job) {
  if (!IsDocumentService(record)) return false;
  // Images of a run that stores nothing are not requested at all.
  if (DstrLength(kDstrLocalPath) == 0 && queue_kind == kQueueImage) return false;
  if (!Http2Target(record, &job->target)) return false;
  std::string text;
  SentCredentials sent;
  (void)ComposeRequest(record, "GET", &text, &sent);
  job->request = text.c_str();  // sent as a C string, as SendRequest keeps it
  job->label.assign(1, static_cast<char>('0' + queue_kind));
  job->label.append(QueuedNameOf(record));
  return true;
}

bool SameJob(const FetchJob& a, const FetchJob& b) { return a.request == b.request && a.target.SameAs(b.target); }

bool StillWanted(const FetchJob& job) {
  if (job.label.size() < 2) return false;
  const int kind = job.label[0] - '0';
  return FindQueued(kind, std::string_view(job.label).substr(1), [&](const UrlRecord* record) {
           FetchJob now;
           return PredictHttp2Job(record, kind, &now) && SameJob(now, job);
         }) != nullptr;
}

}  // namespace

bool Http2Carries(const UrlRecord* record) {
  ConnectTarget target;
  return Http2Target(record, &target);
}

void PlanHttp2Ahead(int current_kind) {
  if (!g_settings.Http2 || !g_settings.Https) return;
  const int ahead = std::clamp(g_settings.Http2Streams, 1, kMostStreams) - 1;
  if (ahead == 0 || Paced()) {
    if (g_net.http2) g_net.http2->Retain({});
    return;
  }
  Http2Pool* pool = Pool();
  FetchJob current;
  UrlRecord* head = QueueHead(current_kind);
  const bool head_carried = head != nullptr && PredictHttp2Job(head, current_kind, &current);
  // Still enough in flight: the window is refilled only when half of it
  // has been taken.
  if (pool->PendingCount() > static_cast<std::size_t>(ahead / 2) &&
      (!head_carried || pool->Holds(current.target, current.request))) {
    return;
  }
  std::vector<UrlRecord*> records(static_cast<std::size_t>(ahead));
  std::vector<int> kinds(static_cast<std::size_t>(ahead));
  const int count = RecordsAfterCurrent(current_kind, records.data(), kinds.data(), ahead);
  std::vector<FetchJob> jobs;
  jobs.reserve(static_cast<std::size_t>(count) + 1);
  if (head_carried) jobs.push_back(current);
  for (int i = 0; i < count; ++i) {
    FetchJob job;
    if (PredictHttp2Job(records[static_cast<std::size_t>(i)], kinds[static_cast<std::size_t>(i)], &job)) {
      jobs.push_back(std::move(job));
    }
  }
  // Documents found meanwhile may have moved documents already requested
  // out of the window: their answers are kept until their turn comes, as
  // long as their requests stay the same, so that none is asked for twice;
  // as many of them as the window holds.
  std::vector<FetchJob> kept = jobs;
  std::size_t held = 0;
  for (FetchJob& job : pool->Pending()) {
    if (held == static_cast<std::size_t>(ahead)) break;
    const bool planned = std::any_of(kept.begin(), kept.end(), [&](const FetchJob& k) { return SameJob(k, job); });
    if (planned || !StillWanted(job)) continue;
    kept.push_back(std::move(job));
    ++held;
  }
  pool->Retain(kept);
  for (FetchJob& job : jobs) (void)pool->Submit(std::move(job));
}

bool TakeHttp2Answer(UrlRecord* record, const std::string& request) {
  ConnectTarget target;
  if (!Http2Target(record, &target)) return false;
  Http2Pool* pool = Pool();
  FetchJob job;
  job.target = target;
  job.request = request;
  if (!pool->Submit(std::move(job))) return false;
  std::unique_ptr<Connection> answer = pool->Take(target, request, ProgramWaitHooks());
  if (answer == nullptr) return false;
  AdoptConnection(record, std::move(answer));
  return true;
}

void StopHttp2() {
  if (g_net.http2) g_net.http2->Stop();
  g_net.http2.reset();
}
