#pragma once
// Requests over HTTP/2: one connection per server (address, port and name),
// each driven by a thread of its own through an Http2Session, carrying up
// to a given number of requests at once as streams; and the hand-over of an
// answer as a Connection to the one thread that asked for it.
//
// The jobs are those of the requests-ahead machinery (FetchJob). A
// connection is opened through a transport whose TLS offers h2 by ALPN;
// when the server picks anything else the server is marked as refusing h2
// (RefusesHttp2) and its jobs fail, so that the asker speaks HTTP/1.x to it
// as it always did. One request slot of each connection is kept for the
// answer being taken, so that answers waiting their turn (held by their
// streams' windows) can never keep it from being requested.
//
// The server's misbehaviour ends the streams it touches, never the pool: a
// stream the server refused or left unprocessed (REFUSED_STREAM, beyond a
// GOAWAY), and a stream without a byte of answer when the connection ends,
// is sent once more on a new connection; any other end fails the answer's
// next read with an errno that says why (see Http2ReadError).
//
// The table of jobs is the only thing the threads share with the asker,
// behind one lock; every thread's signals are blocked.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crawlmere/platform/connection.h"
#include "crawlmere/platform/fetch_ahead.h"
#include "crawlmere/platform/http2_session.h"

// The errno a read of an HTTP/2 answer fails with, by how its stream ended:
// ECONNABORTED the server reset the stream, EILSEQ the answer or the
// connection broke the protocol, E2BIG the head was too large, ECONNRESET
// the connection closed, ECONNREFUSED the server refused it twice.
int Http2ReadError(Http2End end);

// The ALPN list (wire format) a transport for the pool must offer: h2, then
// http/1.1.
inline constexpr std::string_view kHttp2Alpn{"\x02h2\x08http/1.1", 12};

struct Http2PoolOptions {
  int streams = 100;  // requests at once on one connection, the taken one included
  Http2Limits limits;
};

// Makes a connection thread's own transport, whose TLS offers kHttp2Alpn;
// hooks carry the thread's cancel descriptor and must be used for every
// wait. Null when none can be made (the jobs fail).
using Http2TransportFactory = std::function<std::unique_ptr<Transport>(const WaitHooks& hooks)>;

class Http2Pool {
 public:
  Http2Pool(Http2PoolOptions options, Http2TransportFactory make_transport);
  // Stops and joins every connection thread.
  ~Http2Pool();
  Http2Pool(const Http2Pool&) = delete;
  Http2Pool& operator=(const Http2Pool&) = delete;

  // Queues the job on its server's connection (opened at need); a job
  // identical to one not yet taken is not queued twice. False once stopped,
  // or when the server refuses h2.
  bool Submit(FetchJob job);
  // Drops every job not identical to one of keep: a job not yet sent is
  // forgotten, a stream is reset (RST_STREAM CANCEL).
  void Retain(const std::vector<FetchJob>& keep);
  // The answer to the job identical to (target, request), taken out of the
  // table, once its request is on its way; its stream's window grows. Null
  // when there is none, or its connection could not be made or the server
  // refused h2. The connection's waits and reads run hooks as a socket's
  // do and keep the silence limit they are given; closing it before the
  // end resets the stream.
  std::unique_ptr<Connection> Take(const ConnectTarget& target, const std::string& request, const WaitHooks& hooks);
  // Ends every job and joins the threads; safe to repeat.
  void Stop();

  // Whether a connection to the target found that the server does not
  // speak h2.
  bool RefusesHttp2(const ConnectTarget& target) const;
  // Whether the job identical to (target, request) is held, not yet taken.
  bool Holds(const ConnectTarget& target, const std::string& request) const;
  // The jobs not yet taken, in the order they were submitted.
  std::vector<FetchJob> Pending() const;
  std::size_t PendingCount() const;

  // Counters for tests and benches: connections opened, streams opened,
  // requests sent again, answers handed over.
  long connections() const;
  long streams_opened() const;
  long repeated() const;
  long handed_over() const;

  struct Entry;   // one job and its answer; internal
  struct Link;    // one server's connection and its thread; internal
  struct Reader;  // the asker's wake; internal

 private:
  void RunLink(Link* link);
  void DriveConnection(Link* link, Connection* connection);
  void FailWaitingLocked(Link* link, bool no_connection);
  void EndConnectionLocked(Link* link, int error);
  void WakeReaderLocked();
  bool PreemptOneLocked(Link* link, Http2Session* session);
  Link* LinkForLocked(const ConnectTarget& target);

  Http2PoolOptions options_;
  Http2TransportFactory make_transport_;
  std::vector<std::shared_ptr<Entry>> entries_;  // not yet taken, in order
  std::vector<std::unique_ptr<Link>> links_;
  std::set<std::string> refusing_;  // keys of servers that picked no h2
  std::shared_ptr<Reader> reader_;  // holds the lock guarding everything below and the entries
  bool stopping_ = false;
  long connections_ = 0;
  long streams_opened_ = 0;
  long repeated_ = 0;
  long handed_over_ = 0;
};
