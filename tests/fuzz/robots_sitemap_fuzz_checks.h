#pragma once
// The checks the RFC robots.txt and sitemap fuzz targets make on each
// input, shared with the corpus replay test. Each returns an empty text or
// the fault found.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crawlmere/url/robots_rfc.h"
#include "crawlmere/url/sitemap.h"

namespace robotsfuzz {

// Byte 0: options (bit 0 picks the agent). The rest is a robots.txt body.
// The reading is whole: rules only with a group, a bounded delay, patterns
// in their normal form that match themselves, /robots.txt always allowed,
// the same answer twice.
inline std::string RunRobotsRfc(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::string();
  const std::string_view agent = (data[0] & 1) != 0 ? "foobot" : "Crawlmere";
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const RobotsRfcRules rules = ParseRobotsRfc(body, agent);
  if (rules.group == RobotsRfcRules::kNoGroup && (!rules.rules.empty() || rules.crawl_delay != -1)) {
    return "rules without a group";
  }
  if (rules.crawl_delay < -1 || rules.crawl_delay > kRobotsMaxCrawlDelay) return "delay out of bounds";
  if (rules.disallow_all) return "a file read as unreachable";
  for (const RobotsRfcRule& rule : rules.rules) {
    if (rule.pattern.empty()) return "an empty pattern kept";
    for (char c : rule.pattern) {
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7f) return "a raw byte in a pattern";
    }
    std::string literal = rule.pattern;
    if (literal.find('*') == std::string::npos && literal.find('$') == std::string::npos &&
        !RobotsPatternMatches(rule.pattern, literal)) {
      return "a plain pattern that does not match itself";
    }
  }
  if (!RobotsRfcAllows(rules, "/robots.txt")) return "/robots.txt disallowed";
  for (const char* path : {"/", "/a/b.html", "/x?y=*", "/%E3%83%84"}) {
    const bool allowed = RobotsRfcAllows(rules, path);
    if (rules.rules.empty() && !allowed) return "disallowed without rules";
    if (allowed != RobotsRfcAllows(ParseRobotsRfc(body, agent), path)) return "two readings differ";
  }
  // Each sitemap line is kept trimmed.
  for (const std::string& sitemap : rules.sitemaps) {
    if (sitemap.empty() || sitemap.front() == ' ' || sitemap.back() == ' ') return "an untrimmed sitemap line";
  }
  return std::string();
}

// The input compressed as a gzip file.
inline std::string Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(status == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// The whole input is a sitemap file. The result is one of the known codes;
// a refused file lists nothing; every location is non-empty, trimmed and
// within the limits; the same file gzip-compressed reads the same.
inline std::string RunSitemap(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SitemapContent content;
  const int result = ReadSitemap(bytes, &content);
  const bool known = result == kSitemapUrls || result == kSitemapIndex || result == kSitemapMalformed ||
                     result == kSitemapNotSitemap || result == kSitemapTooLarge || result == kSitemapBadGzip;
  if (!known) return "an unknown result";
  if (result < 0 && !content.locations.empty()) return "a refused file lists locations";
  if (content.locations.size() > kSitemapMaxUrls) return "more locations than the limit";
  for (const std::string& loc : content.locations) {
    if (loc.empty() || loc.size() > kSitemapMaxUrlLength) return "a location out of bounds";
    const char first = loc.front(), last = loc.back();
    for (char c : {first, last}) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return "an untrimmed location";
    }
  }
  const bool gzip_magic = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  if (!gzip_magic) {
    SitemapContent unpacked;
    const std::string packed = Gzip(bytes);
    if (packed.empty()) return "the input could not be compressed";
    if (ReadSitemap(packed, &unpacked) != result || unpacked.locations != content.locations) {
      return "the gzip file reads otherwise";
    }
  }
  return std::string();
}

}  // namespace robotsfuzz
