/*
 * Reads the sitemaps of a starting document's server and admits the URLs they list as links of
 * that document. AdmitSitemapLinks gets the file list from SitemapFilesFor and hands each file to
 * ReadOne, which fetches it through FetchSitemap and writes one log line. Entries of a sitemap
 * index are read one level further down, with indexes found there skipped. The g_net.sitemaps_read
 * set keeps each server to one reading per run, and a local set keeps each file to one reading per
 * call.
 */
#include "crawlmere/core/sitemap_links.h"

#include <set>
#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/sitemap.h"
#include "crawlmere/core/sitemap_fetch.h"
#include "crawlmere/url/url_record.h"

namespace {

void LogSitemap(const std::string& url, const std::string& what) {
  LogWriteEscaped(kLogBoth, "<BR>Sitemap %s: %s\n", url.c_str(), what.c_str());
}

// Count(1, "URL", "URLs") gives "1 URL"; Count(0, ...) gives "0 URLs".
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads one file; its locations go to urls (a list) or to nested (an
// index, when allowed); guessed: /sitemap.xml, not named by robots.txt,
// whose absence is not worth a line.
void ReadOne(const UrlRecord* start, const std::string& url, bool index_allowed, bool guessed,
             std::vector<std::string>* urls, std::vector<std::string>* nested) {
  SitemapContent content;
  int status = 0;
  const int result = FetchSitemap(start, url, &content, &status);
  // A guessed /sitemap.xml answered with a 4xx (e.g. 404) leaves no log line; a 5xx or a
  // connection failure is still logged.
  if (result == kSitemapNotFound && guessed && status >= 400 && status < 500) return;
  std::string what;
  if (result == kSitemapUrls) {
    what = Count(content.locations.size(), "URL", "URLs");
    urls->insert(urls->end(), content.locations.begin(), content.locations.end());
  } else if (result == kSitemapIndex && index_allowed) {
    what = "an index of " + Count(content.locations.size(), "sitemap", "sitemaps");
    nested->insert(nested->end(), content.locations.begin(), content.locations.end());
  } else if (result == kSitemapIndex) {
    what = "skipped: an index inside an index";
  } else if (result == kSitemapNotFound) {
    what = "skipped: answered " + std::to_string(status);
  } else if (result == kSitemapNoConnection) {
    what = "skipped: no connection";
  } else if (result == kSitemapOtherServer) {
    what = "skipped: not on the starting server";
  } else {
    what = std::string("skipped: ") + SitemapResultText(result);
    if (!content.error.empty()) what += " (" + content.error + ")";
  }
  // Added whatever the result, so a truncated list still says so.
  if (content.cut) what += ", the rest passed over at the limit of 50000";
  LogSitemap(url, what);
}

}  // namespace

void AdmitSitemapLinks(UrlRecord* record) {
  if (!g_settings.Sitemaps || record == nullptr || record->Referer != nullptr || record->Server == nullptr) return;
  const std::string key = RobotsServerKey(record);
  // insert reports false when the server key is already there, so a second starting document on
  // the same server reads nothing.
  if (!g_net.sitemaps_read.insert(key).second) return;
  std::set<std::string> seen;
  std::vector<std::string> files = SitemapFilesFor(record);
  // The files robots.txt lists come first; the rest is the guessed one.
  const std::size_t listed = RobotsSitemapLines(record).size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Checked before every file so that a stop from the keyboard ends the reading between files.
    if (ContinueProcessing() != 1) return;
    // seen holds both top-level and nested file URLs, so a file named by an index and also listed
    // in robots.txt is read only the first time it comes up.
    if (!seen.insert(files[i]).second) continue;
    std::vector<std::string> urls;
    std::vector<std::string> nested;
    ReadOne(record, files[i], true, i >= listed, &urls, &nested);
    for (std::size_t j = 0; j < nested.size(); ++j) {
      if (ContinueProcessing() != 1) return;
      if (!seen.insert(nested[j]).second) continue;
      std::vector<std::string> unused;
      std::vector<std::string> nested_urls;
      // index_allowed is false here, so an index found inside an index is logged as skipped and
      // not followed.
      ReadOne(record, nested[j], false, false, &nested_urls, &unused);
      for (const std::string& url : nested_urls) (void)AdmitLink(url.c_str(), kLinkHypertext, kDstrScratch, 0);
    }
    for (const std::string& url : urls) (void)AdmitLink(url.c_str(), kLinkHypertext, kDstrScratch, 0);
  }
}
