#pragma once
// Retrieving the sitemaps of a starting server (Sitemaps TRUE).
#include <string>
#include <vector>

#include "crawlmere/url/sitemap.h"

struct UrlRecord;

// Result of FetchSitemap beyond the SitemapResult codes.
enum SitemapFetchResult : int {
  kSitemapNoConnection = -10,    // the request could not be made
  kSitemapNotFound = -11,        // an answer outside 2xx
  kSitemapOtherServer = -12,     // the file is not on the starting server
};

// The sitemap URLs to read for a starting document: its server's robots.txt
// Sitemap lines, then "/sitemap.xml" of its server, each once.
std::vector<std::string> SitemapFilesFor(const UrlRecord* start);

// Retrieves one sitemap file from the starting document's server (a file
// on any other server is not requested) and reads it (ReadSitemap).
// Returns a SitemapResult or a SitemapFetchResult; status gets the HTTP
// status when there was an answer. A redirection is not followed.
[[nodiscard]] int FetchSitemap(const UrlRecord* start, const std::string& url, SitemapContent* content, int* status);
