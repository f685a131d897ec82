#pragma once
// Requests over HTTP/2 (the Http2 setting, with Https): https documents go
// as streams over one connection per server, whose TLS offers h2 by ALPN. A
// server that does not pick h2 is spoken to over HTTP/1.x as before. The
// planning of the documents requested at once lives with the other
// requests sent ahead (fetch_ahead.h). Everything here runs on the crawl
// loop's thread.
#include <string>

#include "crawlmere/platform/connection.h"

class Http2Pool;
struct UrlRecord;

// Most streams at once on one connection (the Http2Streams bound).
inline constexpr int kMostHttp2Streams = 256;

// Whether the record's request goes over HTTP/2: Http2 and Https on, an
// https document whose address is known, and its server not known to
// refuse h2. *target is where it goes.
[[nodiscard]] bool Http2Target(const UrlRecord* record, ConnectTarget* target);
[[nodiscard]] bool Http2Carries(const UrlRecord* record);
// The run's HTTP/2 connections, made at the first use with the settings of
// that moment (windows from Http2Streams, TLS from CaFile and HttpsVerify);
// owned by the net state.
Http2Pool* Http2PoolForRun();
// When the record goes over HTTP/2: requests it (unless it was already) and
// makes the answer the record's Socket, as a successful Connect and send
// would, and returns true; waits run hooks. False leaves everything to the
// HTTP/1.x paths (the server refused h2, or no connection could be made).
bool TakeHttp2Answer(UrlRecord* record, const std::string& request, const WaitHooks& hooks);
// Ends every stream and connection; safe to repeat.
void StopHttp2();
