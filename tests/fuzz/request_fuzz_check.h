#pragma once
// What the request-target fuzz target does with each input, shared by the
// target and the unit test that replays its kept corpus: a link never
// splits a request. Each run starts from the offline program state of the
// parser targets (parser_fuzz_checks.h) and sends nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/core/work_queues.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/url/request_target.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "crawlmere/net/proxy_choice.h"
#include "tests/fuzz/parser_fuzz_checks.h"

namespace requestfuzz {

inline bool IsOdd(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" and two hexadecimal digits turned into its byte.
inline std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The encoder alone: printable output, three characters for each odd byte
// and one for every other, nothing changed without odd bytes, a fixed point,
// and the same bytes once escapes are read.
inline std::string CheckEncoding(std::string_view text) {
  const std::string encoded = EncodeRequestTarget(text);
  std::size_t odd = 0;
  for (char c : text) odd += IsOdd(static_cast<unsigned char>(c)) ? 1 : 0;
  for (char c : encoded) {
    if (IsOdd(static_cast<unsigned char>(c))) return "an odd byte went out raw";
  }
  if (encoded.size() != text.size() + 2 * odd) return "wrong length of the encoded text";
  if (odd == 0 && encoded != text) return "a text without odd bytes changed";
  if (EncodeRequestTarget(encoded) != encoded) return "encoding twice changed the text";
  if (Decoded(encoded) != Decoded(text)) return "the encoded text reads as other bytes";
  return std::string();
}

// The request text: header lines ended by CR LF and nothing else, an empty
// line only at its end, a request line of method, a printable target that
// reads as the expected bytes, and HTTP/1.0; then known headers only, once
// each, with printable values.
inline std::string CheckRequest(const std::string& request, const std::string& source) {
  if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
    return "the request does not end with an empty line";
  }
  std::vector<std::string_view> lines;
  std::string_view rest(request.data(), request.size() - 4);
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  for (std::string_view line : lines) {
    if (line.empty()) return "an empty line inside the request";
    for (char c : line) {
      if (c == '\r' || c == '\n') return "a bare line end inside the request";
    }
  }
  std::string_view first = lines[0];
  const std::size_t space = first.find(' ');
  const std::size_t last = first.rfind(' ');
  if (space == std::string_view::npos || space == last || first.substr(last) != " HTTP/1.0") {
    return "the request line is not method, target and version";
  }
  const std::string_view method = first.substr(0, space);
  if (method != "GET" && method != "HEAD") return "unknown method";
  const std::string_view target = first.substr(space + 1, last - space - 1);
  for (char c : target) {
    if (IsOdd(static_cast<unsigned char>(c))) return "an odd byte in the request target";
  }
  if (Decoded(target) != Decoded(source)) return "the request target reads as other bytes than the URL";
  std::vector<std::string_view> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return "a header line without a name";
    const std::string_view name = line.substr(0, colon);
    bool known = false;
    for (std::string_view n : {"Proxy-authorization", "Accept", "User-Agent", "Referer", "Host", "From",
                               "If-Modified-Since", "authorization", "Connection", "Cookie"}) {
      known = known || name == n;
    }
    if (!known) return "an unknown header line";
    for (std::string_view s : seen) {
      if (s == name) return "a header line twice";
    }
    seen.push_back(name);
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7F) return "a control or high byte in a header line";
    }
  }
  return std::string();
}

// Input: byte 0 options, then texts separated by zero bytes (a link holds
// none): a referring URL, a link, a host name. Bit 0: through the proxy;
// bit 1: the link is found in the referring document; bit 2: the referring
// URL is the Referer; bit 3: the host name is the one sent; bit 4: kept
// connections; bits 5-6: the method (GET, HEAD, the HEAD marker, a checked
// link).
inline std::string RequestPass(const std::uint8_t* data, std::size_t size) {
  if (!parserfuzz::ResetOffline()) return "offline set-up failed";
  if (size == 0) return std::string();
  const std::uint8_t options = data[0];
  std::vector<std::string> texts;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  while (texts.size() < 3) {
    const std::size_t end = input.find('\0');
    texts.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  for (const std::string& text : texts) {
    std::string fault = CheckEncoding(text);
    if (!fault.empty()) return fault;
  }
  g_settings.ProxyActive = (options & 1) != 0;
  g_settings.KeepAlive = (options & 16) != 0;
  UrlRecord* referrer = nullptr;
  if ((options & 2) != 0) {
    referrer = NewUrlRecord(texts[0].c_str(), nullptr);
    if (referrer == nullptr) return "no record for the referrer";
    QueueInsert(kQueueHypertext, referrer);
  }
  UrlRecord record;
  ParseUrl(&record, texts.size() > 1 ? texts[1].c_str() : "", referrer);
  if ((options & 4) != 0) record.Referer = texts[0].c_str();
  if ((options & 8) != 0 && texts.size() > 2) record.RealServer = texts[2].c_str();
  const char* methods[] = {"GET", "HEAD", "_HEAD_", "GET"};
  const int method = (options >> 5) & 3;
  if (method == 3) record.Flags |= FLAG_CHECK_ONLY;
  const bool proxy = ProxyInUse() != 0 && !IsHttps(&record);
  const std::string source = proxy ? UrlString(&record) : record.OldPath;
  std::string request;
  SentCredentials sent;
  (void)ComposeRequest(&record, methods[method], &request, &sent);
  return CheckRequest(request, source);
}

inline std::string RunRequestTarget(const std::uint8_t* data, std::size_t size) {
  std::string fault = RequestPass(data, size);
  parserfuzz::ReleaseAll();
  return fault;
}

}  // namespace requestfuzz
