#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_request_internal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "crawlmere/base/settings.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/session.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/cookie_exchange.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/fetch_ahead.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/net/response_decoder.h"
#include "crawlmere/net/spool_stream.h"
#include "crawlmere/net/validators.h"
#include "crawlmere/platform/posix_io.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/base/display.h"
#include "crawlmere/url/request_target.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"
#include "shared/base64.h"

namespace {

constexpr int kChunkBytes = 32768;
constexpr long kSizeMarkStep = 2048;
constexpr long kLongHeadBytes = 24576;
constexpr std::size_t kRealmAnswerMax = 192;
constexpr std::size_t kProxyRealmAnswerMax = 191;

bool IsNoCredential(const char* credential) {
  return credential != nullptr && std::strcmp(credential, kNoCredential) == 0;
}

long long MonotonicNowUs() { return ClockMonotonicMicroseconds(); }

// Waits until the monotonic clock reads due_us, in slices short enough to
// keep the keyboard polled; false when the wait was cut short (stop time,
// interrupt, exit).
bool WaitUntilUs(long long due_us) {
  constexpr long long kSliceUs = 200000;
  for (;;) {
    if (ContinueWaiting() != 1) return false;
    const long long left = due_us - MonotonicNowUs();
    if (left <= 0) return true;
    SleepMilliseconds(static_cast<unsigned>((left < kSliceUs ? left : kSliceUs) / 1000 + 1), ProgramWaitHooks());
  }
}

// Paced per server: waits (the keyboard answered) until a request to the
// record's server may start. False when a stop or an interrupt cut the
// wait short; the server is then not held.
bool WaitServerTurn(const UrlRecord* record) {
  constexpr long long kSliceUs = 200000;
  for (;;) {
    const long long left = TryServerTurn(record);
    if (left == 0) return true;
    if (ContinueWaiting() != 1) return false;
    SleepMilliseconds(static_cast<unsigned>((left < kSliceUs ? left : kSliceUs) / 1000 + 1), ProgramWaitHooks());
  }
}

void NoteRequestEnd() {
  g_net.last_request_time = ClockNow();
  g_net.last_request_us = MonotonicNowUs();
}

// Under RobotsRfc, waits out the Crawl-delay of the record's server since
// the last request sent to that server, and notes this one.
void WaitCrawlDelay(const UrlRecord* record) {
  const long delay = RobotsCrawlDelay(record);
  if (delay <= 0) return;
  std::time_t& sent = g_net.crawl_delay_sent[RobotsServerKey(record)];
  // The clock counts whole seconds: a difference of delay + 1 of them is
  // more than delay seconds however the two times fall within theirs.
  while (sent != 0 && ClockNow() - sent <= delay && ContinueWaiting() == 1) {
    SleepSeconds(1, ProgramWaitHooks());
  }
  sent = ClockNow();
}

// Waits out the Sleep interval since the last retrieval and the server's
// Crawl-delay, then any pause.
void WaitBeforeRequest(const UrlRecord* record) {
  if (g_settings.RateLimits) {
    // Sleep may hold a fraction of a second: the pace is measured on the
    // monotonic clock.
    const long long pace_us =
        static_cast<long long>(g_settings.Sleep) * 1000000 + static_cast<long long>(g_settings.SleepFractionMs) * 1000;
    if (pace_us > 0 && g_net.last_request_us > 0) (void)WaitUntilUs(g_net.last_request_us + pace_us);
    WaitCrawlDelay(record);
    while (PauseCheck(0) == 1) SleepSeconds(5, ProgramWaitHooks());
    return;
  }
  long n = static_cast<long>(ClockNow() - g_net.last_request_time);
  while (n < g_settings.Sleep && ContinueWaiting() == 1) {
    SleepSeconds(1, ProgramWaitHooks());
    ++n;
  }
  WaitCrawlDelay(record);
  while (PauseCheck(0) == 1) SleepSeconds(5, ProgramWaitHooks());
}

// True when GET of this record is sent as HEAD because nothing is stored
// and the file is not hypertext.
bool HeadInsteadOfGet(const UrlRecord* record, const char* method) {
  if (strcasecmp(method, "GET") != 0 || DstrLength(kDstrLocalPath) != 0) return false;
  return FileTypeGroup(record->NewFile.c_str()) != 0;
}

std::string IfModifiedSince(std::time_t old_time) {
  // The stored time holds the copy's UTC fields read as local time.
  return ClockFormatLocal("If-Modified-Since: %a, %d %b %Y %T GMT", old_time, 80);
}

// The shared logic of the server and proxy realm look-ups. in_use is the
// credential in use (the record's or the process-wide proxy one); sent is
// the credential the exchange being read carried (none when unknown).
const char* RealmLookup(const UrlRecord* record, const char* realm, bool asked, const char** in_use,
                        std::string* sent, int table, const char* kind, std::size_t answer_max) {
  const bool proxy = table == kTableProxyCredentials;
  if (!asked && *in_use != nullptr) return *in_use;
  const TableEntry* entry = TableFind(table, realm, 1);
  const char* found = (entry != nullptr && entry->has_second) ? entry->Value() : nullptr;
  // Refused: a request that carried this very credential was answered with
  // a challenge. Counted once, however often the answer is read.
  if (asked && found != nullptr && sent != nullptr && !sent->empty() && *sent == found && !IsNoCredential(found)) {
    sent->clear();
    found = nullptr;
  }
  if (found != nullptr && !IsNoCredential(found)) {
    if (entry->type == 2) GrantConfigured(found, entry->KeyText(), proxy);
    bool allowed = proxy ? ProxyCredentialAllowed(found) : CredentialAllowed(record, found);
    if (!allowed) {
      // The realm's credential belongs to another server: this one gets
      // none, and the stored credential is neither sent nor replaced.
      *in_use = nullptr;
      return nullptr;
    }
  }
  *in_use = found;
  if (found == nullptr) {
    AskCredentials(kind, realm, kDstrAuthAnswer);
    std::string answer = DstrText(kDstrAuthAnswer);
    DstrClear(kDstrAuthAnswer);
    if (answer.size() > answer_max) return nullptr;
    std::string encoded = Base64Encode(answer);
    TableInsert(table, realm, encoded.c_str(), 1);
    const TableEntry* stored = TableFind(table, realm, 1);
    if (stored == nullptr || !stored->has_second) return nullptr;
    *in_use = stored->Value();
    if (proxy) {
      GrantTypedProxy(*in_use);
    } else {
      GrantTyped(*in_use, record);
    }
    ++g_net.credentials_asked;
  }
  if (IsNoCredential(*in_use)) return nullptr;
  return *in_use;
}

// With Http11 or Compression, the answer's codings are undone as it
// arrives; otherwise it is spooled as it came (null).
std::unique_ptr<ResponseDecoder> MakeResponseDecoder(bool head, std::FILE* spool) {
  if (!g_settings.Http11 && !g_settings.Compression) return nullptr;
  ResponseDecoding how;
  how.interim_heads = g_settings.Http11;
  how.transfer_codings = g_settings.Http11;
  how.content_codings = g_settings.Compression;
  how.head_request = head;
  how.limits = ProgramDecodeLimits(g_settings.MaxDocumentSize);
  return std::make_unique<ResponseDecoder>(how, spool);
}

// Passes one chunk to the decoder; true when reading stops (the answer is
// complete, or broken and reported).
bool DecodeChunk(UrlRecord* record, ResponseDecoder* decoder, const char* bytes, long count) {
  const ResponseStep step = decoder->Take(bytes, static_cast<std::size_t>(count));
  if (step == kResponseBroken) MarkBrokenTransfer(record, decoder->reason().c_str());
  return step != kResponseMore;
}

// The end of a decoded answer: a body cut short is reported, unless the
// user cut it or it was already reported. The bytes spooled.
long FinishDecoding(UrlRecord* record, ResponseDecoder* decoder, bool cut) {
  if (!cut && (record->Flags & FLAG_BROKEN_TRANSFER) == 0 && decoder->Finish() == kResponseBroken) {
    MarkBrokenTransfer(record, decoder->reason().c_str());
  }
  return static_cast<long>(decoder->written());
}

}  // namespace

long HeadEndInChunk(const char* bytes, long count, long earlier, int* line_ends) {
  for (long i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c == '\n') {
      ++*line_ends;
      if ((*line_ends >= 2 && earlier > 2) || earlier > kLongHeadBytes) return i;
    } else if (c != '\r') {
      *line_ends = 0;
    }
  }
  return -1;
}

bool WaitSecondsPolled(long seconds) {
  return WaitUntilUs(MonotonicNowUs() + static_cast<long long>(seconds) * 1000000);
}

int SendRequest(UrlRecord* record, const char* method) {
  // Paced per server, the pause is waited out only before a request the
  // crawl sends itself: one sent ahead kept its server's pace already.
  const bool paced = PacedPerServer();
  if (paced) {
    while (PauseCheck(0) == 1) SleepSeconds(5, ProgramWaitHooks());
  } else {
    WaitBeforeRequest(record);
  }
  bool head = BuildRequest(record, kDstrRequest, method);
  record->Flags &= ~(FLAG_HEAD_ANSWER | FLAG_BROKEN_TRANSFER | FLAG_READ_FAILED);
  if (head) record->Flags |= FLAG_HEAD_ANSWER;
  const std::time_t started = ClockNow();
  const std::string request = DstrText(kDstrRequest);
  long written = static_cast<long>(request.size());
  // An answer requested ahead for these very bytes stands for the connect
  // and the send.
  if (!TakeFetchedAnswer(record, request)) {
    const bool turn = paced && WaitServerTurn(record);
    const int connected = Connect(record);
    if (connected != -1) written = static_cast<long>(record->Socket->Send(request.data(), request.size()));
    if (turn) ServerRequestSent(record);
    if (connected == -1) return -1;
  }
  record->Length = ReadResponse(record, head);
  record->DownloadTime = static_cast<int>(ClockNow() - started);
  if (record->Length == -1) {
    record->Length = 0;
    NoteRequestEnd();
    return 500;
  }
  if (!head) ShowSize(1, record->Length);
  StatAdd(kStatBytes, g_net.answer_wire_bytes);
  NoteRequestEnd();
  return static_cast<int>(written);
}

bool ComposeRequest(const UrlRecord* record, const char* method, std::string* text, SentCredentials* sent) {
  bool head;
  text->clear();
  if ((record->Flags & FLAG_CHECK_ONLY) != 0 || HeadInsteadOfGet(record, method)) {
    *text = "HEAD ";
    head = true;
  } else if (std::strcmp(method, "_HEAD_") == 0) {
    *text = "GET ";
    head = true;
  } else {
    *text = std::string(method) + " ";
    head = strcasecmp(method, "HEAD") == 0;
  }
  // https goes straight to its server: the proxy would see it in clear.
  const bool proxy = ProxyInUse() != 0 && !IsHttps(record);
  // A link never splits a request: its odd bytes go out percent-encoded,
  // here and in every header value built from a URL or a host name.
  *text += EncodeRequestTarget(proxy ? UrlString(record) : record->OldPath);
  *text += g_settings.Http11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
  const char* proxy_credential = g_net.current_proxy_credential;
  sent->proxy.clear();
  if (proxy && proxy_credential != nullptr && !IsNoCredential(proxy_credential) &&
      ProxyCredentialAllowed(proxy_credential)) {
    *text += std::string("Proxy-authorization: Basic ") + proxy_credential + "\r\n";
    sent->proxy = proxy_credential;
  }
  *text += "Accept: */*\r\n";
  if (g_settings.Compression) *text += "Accept-Encoding: gzip, deflate, br\r\n";
  const char* spoof = DstrText(kDstrSpoof);
  *text += "User-Agent: ";
  if (std::strcmp(spoof, kProgramIdentifier) != 0) {
    *text += spoof;
  } else {
    *text += std::string(kProgramIdentifier) + " for " + kPlatformLabel;
  }
  *text += "\r\n";
  if (record->Referer != nullptr) *text += "Referer: " + EncodeRequestTarget(record->Referer) + "\r\n";
  *text += "Host: ";
  if (record->RealServer != nullptr) *text += EncodeRequestTarget(record->RealServer);
  if (record->Port != DocumentDefaultPort(record)) *text += ":" + std::to_string(record->Port);
  *text += "\r\n";
  *text += std::string("From: ") + DstrText(kDstrUser) + "\r\n";
  // A kept ETag is the stronger validator: a server that has one decides by
  // it alone, and one that does not read the copy's time would refuse the
  // pair.
  const std::string if_none_match = ConditionalHeaders(record);
  if (if_none_match.empty() && record->OldTime > 0 && (record->Flags & FLAG_IF_MODIFIED) != 0) {
    std::string line = IfModifiedSince(record->OldTime);
    if (!line.empty()) *text += line + "\r\n";
  }
  *text += if_none_match;
  // The store refuses every cookie with a control character, so a cookie
  // never splits a request either.
  *text += CookieLine(record);
  sent->server.clear();
  if (record->Credential != nullptr && !IsNoCredential(record->Credential) &&
      CredentialAllowed(record, record->Credential)) {
    *text += std::string("authorization: Basic ") + record->Credential + "\r\n";
    sent->server = record->Credential;
  }
  if (g_settings.KeepAlive) {
    *text += "Connection: keep-alive\r\n";
  } else if (g_settings.Http11) {
    // An HTTP/1.1 connection stays open unless asked: the answer would end
    // only when the server gives up waiting for another request.
    *text += "Connection: close\r\n";
  }
  *text += "\r\n";
  return head;
}

bool BuildRequest(UrlRecord* record, int text_key, const char* method) {
  std::string text;
  SentCredentials sent;
  const bool head = ComposeRequest(record, method, &text, &sent);
  if (sent.server.empty() && sent.proxy.empty()) {
    record->Sent.reset();
  } else {
    record->Sent = std::make_unique<SentCredentials>(std::move(sent));
  }
  NoteCookiesSent(record);
  DstrSet(text_key, text.c_str());
  return head;
}

int TransferSilenceLimit(int override_seconds) {
  if (override_seconds >= 1 && override_seconds <= kTransferSilenceSeconds) return override_seconds;
  return kTransferSilenceSeconds;
}

void ReadTestSilenceOverride() {
  g_settings.TransferSilenceOverride = 0;
  const char* text = std::getenv(kTestSilenceVariable);
  if (text == nullptr) return;
  const char* end = text + std::strlen(text);
  int value = 0;
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec == std::errc() && ptr == end && ptr != text) g_settings.TransferSilenceOverride = value;
}

long ReadResponse(UrlRecord* record, bool head) {
  std::FILE* spool = OpenSpoolStream();
  if (spool == nullptr) {
    FlushPendingOutput();  // the screen's earlier lines come before this one
    std::fputs("Error opening temporary file.\n", stderr);
    return -1;
  }
  record->Stream = spool;
  const long largest = g_settings.MaxDocumentSize;
  const int silence = TransferSilenceLimit(g_settings.TransferSilenceOverride);
  // Filled by each read before use: no need to clear it first.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  long total = 0;
  long mark = 0;
  int line_ends = 0;
  const std::unique_ptr<ResponseDecoder> decoder = MakeResponseDecoder(head, spool);
  bool cut = false;  // the user stopped the transfer
  g_net.transfer_read_error = 0;
  while (record->Socket != nullptr) {
    int ready = record->Socket->WaitReadable(silence);
    if (ready == 0) {
      LogWrite(kLogBoth, "<br><font color=red>*** Connection timed out.</font>\n");
      break;
    }
    ssize_t n = -1;
    if (ready > 0) {
      errno = 0;
      n = record->Socket->Read(chunk.get(), static_cast<std::size_t>(kChunkBytes));
    }
    if (n < 0) {
      // Not the end of the answer: the response parser decides whether
      // what came before it is the whole document.
      record->Flags |= FLAG_READ_FAILED;
      g_net.transfer_read_error = errno;
      break;
    }
    if (n == 0) break;
    long count = static_cast<long>(n);
    bool stop = false;
    if (decoder != nullptr) {
      stop = DecodeChunk(record, decoder.get(), chunk.get(), count);
    } else if (head) {
      long end = HeadEndInChunk(chunk.get(), count, total, &line_ends);
      if (end >= 0) {
        std::fwrite(chunk.get(), 1, static_cast<std::size_t>(end + 1), spool);
        count = end;
        stop = true;
      }
    }
    // An endless or enormous body must not fill the temporary space. The
    // bytes up to the limit are kept and counted, however the reads fell,
    // so that every run reports the same count. (A decoded answer is held
    // to the limit on its decoded bytes by its decoder as well.)
    const bool too_large = !stop && largest > 0 && total + count > largest;
    if (too_large) count = largest - total;
    if (!stop && decoder == nullptr) std::fwrite(chunk.get(), 1, static_cast<std::size_t>(count), spool);
    total += count;
    if (total >= mark) {
      ShowSize(0, total);
      mark = total + kSizeMarkStep;
    }
    if (stop) break;
    if (too_large) {
      const std::string reason = "document larger than " + std::to_string(largest) + " bytes";
      MarkBrokenTransfer(record, reason.c_str());
      break;
    }
    while (PauseCheck(1) == 1) SleepSeconds(1, ProgramWaitHooks());
    if (ContinueProcessing() == 0) {
      cut = true;
      break;
    }
  }
  record->Socket.reset();
  g_net.answer_wire_bytes = total;
  if (decoder != nullptr) total = FinishDecoding(record, decoder.get(), cut);
  // A spool that could not move to a temporary file lost bytes.
  if (std::fflush(spool) != 0 || std::ferror(spool)) {
    std::fclose(spool);
    record->Stream = nullptr;
    FlushPendingOutput();
    std::fputs("Error opening temporary file.\n", stderr);
    return -1;
  }
  std::rewind(spool);
  return total;
}

int ProbeUrl(UrlRecord* record) {
  for (;;) {
    if (SendRequest(record, "HEAD") == -1) return 0;
    long asked_before = g_net.credentials_asked;
    const char* credential_before = record->Credential;
    const char* proxy_before = g_net.current_proxy_credential;
    int status = ParseResponse(record, false);
    CloseConnection(record);
    if (status == 501) {
      if (SendRequest(record, "_HEAD_") == -1) return 0;
      status = ParseResponse(record, false);
      CloseConnection(record);
    }
    if (status != 401 && status != 407) return status;
    // A challenge that changed nothing (no challenge line at all) would be
    // repeated for ever: treat it as refused.
    if (g_net.credentials_asked == asked_before && record->Credential == credential_before &&
        g_net.current_proxy_credential == proxy_before) {
      return -401;
    }
  }
}

const char* RealmCredential(UrlRecord* record, const char* realm, bool asked) {
  return RealmLookup(record, realm, asked, &record->Credential, record->Sent ? &record->Sent->server : nullptr, kTableCredentials, "realm",
                     kRealmAnswerMax);
}

const char* ProxyRealmCredential(UrlRecord* record, const char* realm, bool asked) {
  return RealmLookup(nullptr, realm, asked, &g_net.current_proxy_credential,
                     record != nullptr && record->Sent ? &record->Sent->proxy : nullptr, kTableProxyCredentials,
                     "proxy realm", kProxyRealmAnswerMax);
}
