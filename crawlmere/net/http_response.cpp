#include "crawlmere/net/http_response.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "crawlmere/base/status_records.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/url/url_records.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/cookie_exchange.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/net/validators.h"
#include "crawlmere/base/work_keys.h"
#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The text of table as stored, added when absent.
const char* SharedText(int table, const std::string& text) {
  const TableEntry* entry = TableFind(table, text.c_str(), 1);
  if (entry == nullptr) {
    TableInsert(table, text.c_str(), nullptr, 1);
    entry = TableFind(table, text.c_str(), 1);
  }
  return entry != nullptr ? entry->KeyText() : "";
}

// The rest of the line from position, or empty when the line is shorter.
std::string From(const std::string& line, std::size_t position) {
  return position < line.size() ? line.substr(position) : std::string();
}

// "%s %d": the number after the first word, when there is one.
void ReadStatusLine(const std::string& line, int* status) {
  std::size_t p = 0;
  while (p < line.size() && IsBlank(static_cast<unsigned char>(line[p]))) ++p;
  while (p < line.size() && !IsBlank(static_cast<unsigned char>(line[p]))) ++p;
  while (p < line.size() && IsBlank(static_cast<unsigned char>(line[p]))) ++p;
  const char* begin = line.data() + p;
  const char* end = line.data() + line.size();
  if (begin < end && *begin == '+') ++begin;
  int value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc() && ptr != begin) *status = value;
}

void AnswerChallenge(UrlRecord* record, const std::string& realm, bool proxy) {
  if (proxy) {
    // Only a proxy may ask for proxy credentials.
    if (!ProxyInUse()) {
      if (record->Status == 407) record->Status = -401;
      return;
    }
    if (record->Status == 407) {
      if (ProxyRealmCredential(record, realm.c_str(), true) == nullptr) record->Status = -401;
    } else {
      (void)ProxyRealmCredential(record, realm.c_str(), false);
    }
    return;
  }
  if (record->Status == 401) {
    if (RealmCredential(record, realm.c_str(), true) == nullptr) record->Status = -401;
  } else {
    (void)RealmCredential(record, realm.c_str(), false);
  }
}

// Remembers the target for the crawl to request in the record's place when
// it would be stored under the record's own local name, is another URL, and
// passes the restrictions.
void NoteSameNameTarget(UrlRecord* record, const std::string& target) {
  if ((record->Flags & FLAG_CHECK_ONLY) != 0) return;
  UrlRecord* parsed = NewUrlRecord(target.c_str(), record);
  if (parsed == nullptr) return;
  if (parsed->NewFile == record->NewFile && !IsRestricted(parsed)) {
    // Another URL, or the same one under another name of an alias server
    // (another Host header).
    const std::string url = UrlString(parsed);
    const char* name = parsed->RealServer != nullptr ? parsed->RealServer : "";
    const char* own_name = record->RealServer != nullptr ? record->RealServer : "";
    if (url != UrlString(record) || !ascii::EqualsNoCase(name, own_name)) {
      g_net.same_name_redirect = target;
    } else if (CookiesKept()) {
      // The very same document: asked again only when its answer set a
      // cookie (a cookie wall), decided once the whole head is read.
      g_net.same_url_redirect = target;
    }
  }
  FreeUrlRecord(parsed);
}

void FollowRedirection(UrlRecord* record, const std::string& line) {
  if ((record->Flags & FLAG_ADMITTING) != 0) return;
  if (record->Status != 301 && record->Status != 302) return;
  if (record->OldPath == "/robots.txt") return;
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return;
  std::string target(Trim(std::string_view(line).substr(blank + 1)));
  // A starting URL that sends the crawl to another server (a bare domain to
  // its www name) makes that server one of the crawl's own.
  ServerKey to;
  if (record->Depth == 1 && record->Referer == nullptr && ServerKeyOfUrl(target, &to) && record->Server != nullptr &&
      !ascii::EqualsNoCase(to.host, record->Server)) {
    AddRedirectedStartHost(to.host);
  }
  const int admitted = AdmitLink(target.c_str(), kLinkHypertext, kDstrAdmitResult, 0);
  // A target waiting under the redirecting document's own name (a directory
  // without its slash, http to https) is the document itself.
  if (admitted == kAdmitWaiting) NoteSameNameTarget(record, target);
  LogWrite(kLogBoth, "<BR><font color=RED>Document moved ");
  if (record->Status == 301) LogWrite(kLogBoth, "perminately ");
  LogWriteEscaped(kLogBoth, "to:</font> <a href=\"%s\">%s</a><BR>\n", target.c_str(), target.c_str());
  record->Status = 200;
}

void HandleHeaderLine(UrlRecord* record, const std::string& line) {
  NoteAnswerHeader(record, line);
  if (ascii::StartsWithNoCase(line, "http")) {
    ReadStatusLine(line, &record->Status);
  } else if (ascii::StartsWithNoCase(line, "content-type:")) {
    std::string_view value = std::string_view(line).substr(std::min<std::size_t>(14, line.size()));
    while (!value.empty() && IsBlank(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    record->Content = SharedText(kTableContentTypes, std::string(value));
  } else if (ascii::StartsWithNoCase(line, "server:")) {
    if ((record->Flags & FLAG_NEW_SERVER) != 0) {
      LogWrite(kLogServer, "%s  %s\n", record->Server != nullptr ? record->Server : "", line.c_str());
      record->Flags &= ~FLAG_NEW_SERVER;
    }
    record->ServerType = SharedText(kTableServerTypes, From(line, 8));
  } else if (ascii::StartsWithNoCase(line, "proxy-authenticate: basic realm=")) {
    AnswerChallenge(record, From(line, 32), true);
  } else if (ascii::StartsWithNoCase(line, "www-authenticate: basic realm=")) {
    AnswerChallenge(record, From(line, 30), false);
  } else if (ascii::StartsWithNoCase(line, "Last-modified:")) {
    record->Time = ParseHttpDate(From(line, 14).c_str());
  } else if (ascii::StartsWithNoCase(line, "Location:")) {
    FollowRedirection(record, line);
  } else if (ascii::StartsWithNoCase(line, "Retry-After:")) {
    g_net.retry_after = std::string(Trim(std::string_view(line).substr(12)));
  } else if (ascii::StartsWithNoCase(line, "set-cookie:")) {
    ReceiveSetCookie(record, From(line, 11));
  }
}

// ---- dates ----

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthIndex(std::string_view name) {
  for (int i = 0; i < 12; ++i) {
    if (name.size() >= 3 && name.compare(0, 3, kMonths[i]) == 0) return i;
  }
  return 12;
}

// Reads at most count digits from text at *p; their value (0 for none).
int Digits(std::string_view text, std::size_t* p, int count) {
  int value = 0;
  for (int i = 0; i < count && *p < text.size() && std::isdigit(static_cast<unsigned char>(text[*p])); ++i) {
    value = value * 10 + (text[*p] - '0');
    ++*p;
  }
  return value;
}

void SkipOptional(std::string_view text, std::size_t* p, char c) {
  if (*p < text.size() && text[*p] == c) ++*p;
}

void ReadNumericDate(std::string_view text, std::tm* t) {
  std::size_t p = 0;
  t->tm_year = Digits(text, &p, 4) - 1900;
  SkipOptional(text, &p, '-');
  t->tm_mon = Digits(text, &p, 2) - 1;
  SkipOptional(text, &p, '-');
  t->tm_mday = Digits(text, &p, 2);
  if (p < text.size()) ++p;
  t->tm_hour = Digits(text, &p, 2);
  SkipOptional(text, &p, ':');
  t->tm_min = Digits(text, &p, 2);
  SkipOptional(text, &p, ':');
  t->tm_sec = Digits(text, &p, 2);
}

// Words of the text after every character but the first that is not a
// letter or digit became a blank.
std::vector<std::string> DateWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size() && words.size() < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool keep = i == 0 ? !IsBlank(c) : std::isalnum(c) != 0;
    if (keep) {
      word += static_cast<char>(c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty() && words.size() < 8) words.push_back(word);
  return words;
}

// Reads the numbers of a word list with the given shape ('s' a word, 'd' a
// number), stopping at the first word that does not fit, like scanf.
void ScanWords(const std::vector<std::string>& words, const char* shape, std::string* texts, int* numbers) {
  int ti = 0, ni = 0;
  for (std::size_t i = 0; shape[i] != '\0'; ++i) {
    if (i >= words.size()) return;
    if (shape[i] == 's') {
      texts[ti++] = words[i];
      continue;
    }
    const std::string& w = words[i];
    long long value = 0;
    auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ptr == w.data()) return;
    if (ec != std::errc() || value > 1000000 || value < -1000000) value = 1000000;
    numbers[ni++] = static_cast<int>(value);
  }
}

// The value of a Content-Length header line; -1 when it is not a number.
long ContentLength(const std::string& line) {
  std::string_view value = std::string_view(line).substr(std::strlen("content-length:"));
  while (!value.empty() && IsBlank(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  long length = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end != value.data() + value.size() || length < 0) return -1;
  return length;
}

// The bytes from the stream's position to its end (the position kept), or
// -1 without a stream.
long BodyBytesLeft(std::FILE* stream) {
  if (stream == nullptr) return -1;
  const long at = std::ftell(stream);
  if (at < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  std::fseek(stream, at, SEEK_SET);
  return end < at ? -1 : end - at;
}

// What ended a transfer early, from the errno of its failed read.
std::string ReadFailureText(int error) {
  switch (error) {
    case ECONNRESET:
      return "connection reset";
    case EBADMSG:
      return "TLS record failed its integrity check";
    case EPROTO:
      return "TLS protocol error";
    case ETIMEDOUT:
      return "connection timed out";
    // How an HTTP/2 stream ended (see Http2ReadError).
    case ECONNABORTED:
      return "HTTP/2 stream reset by the server";
    case EILSEQ:
      return "HTTP/2 protocol error";
    case E2BIG:
      return "HTTP/2 header list too large";
    case ECONNREFUSED:
      return "HTTP/2 stream refused twice";
    case 0:
      return "read error";
    default:
      return std::string("read error (") + std::strerror(error) + ")";
  }
}

// Why a document's answer is not the whole document, or empty when it is:
// a body shorter than its announced length, or a failed read that ended the
// transfer before the announced length arrived (any failed read when no
// length was announced, and for a HEAD answer, whose head it cut).
std::string IncompleteAnswer(const UrlRecord* record, long announced) {
  const bool head_answer = (record->Flags & FLAG_HEAD_ANSWER) != 0;
  const long body = BodyBytesLeft(record->Stream);
  if (body < 0) return {};
  if (!head_answer && announced >= 0) {
    if (body < announced) return std::to_string(body) + " of " + std::to_string(announced) + " bytes received";
    return {};  // whole: a failure after the last byte took nothing from it
  }
  if ((record->Flags & FLAG_READ_FAILED) == 0) return {};
  return ReadFailureText(g_net.transfer_read_error) + " after " + std::to_string(body) + " bytes of the body";
}

}  // namespace

bool IsSuccess(int status) { return (status >= 200 && status <= 299) || status == 304; }

int ReadDelimited(UrlRecord* record, int key, const char* delimiters) {
  DstrEmpty(key);  // the text is read only up to its end
  if (record == nullptr || (record->Stream == nullptr && record->Socket == nullptr)) return 0;
  const int limit = DstrCapacity(key) - 1;
  // Bytes gather here and go to the string a block at a time.
  char block[4096];
  int held = 0;
  int stored = 0;
  int taken = 0;
  bool ends_text[256] = {};
  for (const char* d = delimiters; *d != '\0'; ++d) ends_text[static_cast<unsigned char>(*d)] = true;
  std::FILE* stream = record->Stream;
  while (stored < limit) {
    int c;
    if (stream != nullptr) {
      // The program has one thread: the stream needs no lock per byte.
      c = getc_unlocked(stream);
      if (c == EOF) break;
    } else {
      unsigned char byte = 0;
      if (record->Socket->Read(&byte, 1) != 1) break;
      c = byte;
    }
    ++taken;
    if (c == 0) break;
    block[held++] = static_cast<char>(c);
    ++stored;
    if (held == static_cast<int>(sizeof block)) {
      DstrAppendN(key, block, held);
      held = 0;
    }
    if (ends_text[c]) break;
  }
  if (held > 0) DstrAppendN(key, block, held);
  return taken;
}

void MarkBrokenTransfer(UrlRecord* record, const char* reason) {
  record->Flags |= FLAG_BROKEN_TRANSFER;
  LogWrite(kLogBoth, "<br><font color=red>*** Broken transfer: %s.  Document not saved.</font>\n", reason);
}

int ParseResponse(UrlRecord* record, bool report) {
  record->Status = 404;
  record->Content = SharedText(kTableContentTypes, std::string());
  g_net.retry_after.clear();
  BeginAnswerValidators(record);
  long announced = -1;  // the Content-Length, when given
  bool moved = false;   // a redirection was followed
  const std::uint64_t cookies_before = CookieChanges();
  g_net.same_url_redirect.clear();
  if (report) {
    std::string url = UrlString(record);
    SendStatus(kStatusUrl, url.c_str(), 0);
    SendStatus(kStatusSize, nullptr, record->Length);
    SendStatus(kStatusDownloadTime, nullptr, record->DownloadTime);
  }
  for (;;) {
    ReadKeyDuringWork();
    ReadDelimited(record, kDstrLine, "\n");
    std::string_view raw = DstrText(kDstrLine);
    while (!raw.empty() && IsBlank(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    const std::string line(raw);
    // Kept cookies never reach the status program.
    if (report && line.size() > 3 && !(CookiesKept() && ascii::StartsWithNoCase(line, "set-cookie:"))) {
      SendStatus(kStatusMeta, line.c_str(), 0);
    }
    if (line.size() < 4) break;
    if (ascii::StartsWithNoCase(line, "content-length:")) announced = ContentLength(line);
    const int before = record->Status;
    HandleHeaderLine(record, line);
    if ((before == 301 || before == 302) && record->Status == 200) moved = true;
  }
  // A document's answer that ended before the length its head announced,
  // or in a failed read (a reset connection, a TLS failure) before it was
  // known to be whole, was cut short: it must not pass for the document.
  // A transfer already abandoned is reported once.
  if (report && !moved && (record->Flags & FLAG_BROKEN_TRANSFER) == 0 && record->Status >= 200 &&
      record->Status <= 299) {
    const std::string reason = IncompleteAnswer(record, announced);
    if (!reason.empty()) MarkBrokenTransfer(record, reason.c_str());
  }
  // A redirection to the document itself that set a cookie is a cookie
  // wall: the document is asked for again, with the cookie.
  if (!g_net.same_url_redirect.empty() && CookieChanges() != cookies_before) {
    g_net.same_name_redirect = g_net.same_url_redirect;
  }
  g_net.same_url_redirect.clear();
  if ((record->Flags & FLAG_NEW_SERVER) != 0) {
    LogWrite(kLogServer, "%s  no information provided\n", record->Server != nullptr ? record->Server : "");
    record->Flags &= ~FLAG_NEW_SERVER;
  }
  return record->Status;
}

std::time_t ParseHttpDate(const char* text) {
  std::string_view s = text != nullptr ? text : "";
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  std::tm t{};
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
    ReadNumericDate(s, &t);
  } else {
    std::vector<std::string> words = DateWords(s);
    std::string texts[2];
    int numbers[5] = {0, 0, 0, 0, 0};
    if (s.size() > 4 && IsBlank(static_cast<unsigned char>(s[4]))) {
      ScanWords(words, "sdsdddd", texts, numbers);  // weekday day month year h m s
      t.tm_mday = numbers[0];
      t.tm_year = numbers[1] - 1900;
      t.tm_mon = MonthIndex(texts[1]);
      t.tm_hour = numbers[2];
      t.tm_min = numbers[3];
      t.tm_sec = numbers[4];
    } else if (s.size() > 3 && IsBlank(static_cast<unsigned char>(s[3]))) {
      ScanWords(words, "ssddddd", texts, numbers);  // weekday month day h m s year
      t.tm_mon = MonthIndex(texts[1]);
      t.tm_mday = numbers[0];
      t.tm_hour = numbers[1];
      t.tm_min = numbers[2];
      t.tm_sec = numbers[3];
      t.tm_year = numbers[4] - 1900;
    } else {
      ScanWords(words, "sdsdddd", texts, numbers);  // two-digit year from 1900
      t.tm_mday = numbers[0];
      t.tm_year = numbers[1];
      t.tm_mon = MonthIndex(texts[1]);
      t.tm_hour = numbers[2];
      t.tm_min = numbers[3];
      t.tm_sec = numbers[4];
    }
  }
  t.tm_isdst = 0;
  std::time_t value = ClockFromLocal(&t);
  if (value == static_cast<std::time_t>(-1)) return ClockNow();
  return value - g_settings.TimeZoneOffset;
}
