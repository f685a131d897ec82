#pragma once
// Sitemap files (Sitemaps TRUE): a list of page URLs (<urlset>) or a list
// of further sitemaps (<sitemapindex>), plain or gzip-compressed, read with
// an XML parser within the protocol's limits. Pure functions over bytes;
// core/sitemap_fetch.h retrieves the files.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The protocol's limits for one file: URLs it lists, and its size
// (uncompressed). A compressed file is read up to the same size.
inline constexpr std::size_t kSitemapMaxUrls = 50000;
inline constexpr std::size_t kSitemapMaxBytes = 50UL * 1024 * 1024;
// The longest location read; a longer <loc> is passed over.
inline constexpr std::size_t kSitemapMaxUrlLength = 2048;

enum SitemapResult : int {
  kSitemapUrls = 1,         // a <urlset>: locations are pages
  kSitemapIndex = 2,        // a <sitemapindex>: locations are sitemaps
  kSitemapMalformed = -1,   // not well-formed XML, or it declares entities
  kSitemapNotSitemap = -2,  // well-formed, but its root is neither
  kSitemapTooLarge = -3,    // over kSitemapMaxBytes (uncompressed)
  kSitemapBadGzip = -4,     // gzip data that does not decompress
};

struct SitemapContent {
  // The <loc> texts in file order, blanks around them removed; at most
  // kSitemapMaxUrls.
  std::vector<std::string> locations;
  // True when the file lists more than kSitemapMaxUrls: the rest is unread.
  bool cut = false;
  // For kSitemapMalformed: the parser's reason and the line.
  std::string error;
};

// Reads one sitemap file: gzip data (it begins with the gzip magic bytes)
// is decompressed first. Returns one of SitemapResult; content is filled
// for kSitemapUrls and kSitemapIndex only. A location counts only as the
// <loc> of a <url> (or <sitemap>) child of the root, in the root's
// namespace, so extension elements (images, alternates) are not taken.
[[nodiscard]] int ReadSitemap(std::string_view bytes, SitemapContent* content);

// Decompresses gzip data into out (the platform's gzip decoder), at most
// kSitemapMaxBytes. Returns
// kSitemapUrls (as "fine"), kSitemapTooLarge or kSitemapBadGzip.
[[nodiscard]] int InflateSitemap(std::string_view gzip, std::string* out);

// A short text for a result code, for the log line of a skipped file.
const char* SitemapResultText(int result);
