/*
 * Routes https requests over a run-wide HTTP/2 pool. Http2Target decides whether a record
 * qualifies, Http2PoolForRun builds the pool at first use from the settings of that moment, and
 * TakeHttp2Answer submits the request and adopts the stream's answer as the record's connection.
 * The pool lives in g_net until StopHttp2 stops and releases it. A later call then builds a fresh
 * one.
 */
#include "crawlmere/net/http2_requests.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "crawlmere/base/settings.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/platform/http2_pool.h"
#include "crawlmere/platform/posix_transport.h"
#include "crawlmere/platform/tls_transport.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// The connection's receive window, and the bound on what the streams that
// wait for their turn hold in all: each stream's own window is its share.
constexpr std::uint32_t kConnectionWindow = 16u << 20;
constexpr std::uint32_t kLeastStreamWindow = 64u << 10;
constexpr std::uint32_t kMostStreamWindow = 1u << 20;

}  // namespace

Http2Pool* Http2PoolForRun() {
  if (!g_net.http2) {
    Http2PoolOptions options;
    // Clamped so that a setting of 0 or less still yields one stream, which also keeps the
    // division below from being by zero.
    options.streams = std::clamp(g_settings.Http2Streams, 1, kMostHttp2Streams);
    options.limits.connection_window = kConnectionWindow;
    // Each stream's window is the connection window divided among the streams, kept between 64 KiB
    // and 1 MiB: 16 streams get 1 MiB each, and 256 streams get 64 KiB each.
    options.limits.stream_window = std::clamp<std::uint32_t>(
        kConnectionWindow / static_cast<std::uint32_t>(options.streams), kLeastStreamWindow, kMostStreamWindow);
    TlsOptions tls_options;
    tls_options.ca_file = g_settings.CaFile;
    tls_options.verify = g_settings.HttpsVerify;
    tls_options.alpn = std::string(kHttp2Alpn);
    // Each connection's thread has its own TLS over its own sockets, whose
    // waits run the thread's hooks.
    g_net.http2 = std::make_unique<Http2Pool>(options, [tls_options](const WaitHooks& hooks) -> std::unique_ptr<Transport> {
      std::string error;
      return TlsTransport::Create(tls_options, std::make_unique<PosixTransport>(hooks), &error);
    });
  }
  return g_net.http2.get();
}

bool Http2Target(const UrlRecord* record, ConnectTarget* target) {
  if (!g_settings.Http2 || !g_settings.Https || !IsHttps(record)) return false;
  if (!ConnectTargetWithoutLookup(record, target) || !target->tls) return false;
  // Before the pool exists, no server is known to refuse h2, so the record qualifies.
  return !g_net.http2 || !g_net.http2->RefusesHttp2(*target);
}

bool Http2Carries(const UrlRecord* record) {
  ConnectTarget target;
  return Http2Target(record, &target);
}

bool TakeHttp2Answer(UrlRecord* record, const std::string& request, const WaitHooks& hooks) {
  ConnectTarget target;
  if (!Http2Target(record, &target)) return false;
  Http2Pool* pool = Http2PoolForRun();
  FetchJob job;
  job.target = target;
  job.request = request;
  // A refused submit or an empty take returns false, leaving the record to the HTTP/1.x path.
  if (!pool->Submit(std::move(job))) return false;
  std::unique_ptr<Connection> answer = pool->Take(target, request, hooks);
  if (answer == nullptr) return false;
  AdoptConnection(record, std::move(answer));
  return true;
}

void StopHttp2() {
  if (g_net.http2) g_net.http2->Stop();
  g_net.http2.reset();
}
