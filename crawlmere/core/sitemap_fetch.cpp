#include "crawlmere/core/sitemap_fetch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "crawlmere/base/ascii.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/http_response.h"
#include "crawlmere/net/resolver.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"

namespace {

// "scheme://server[:port]" of the record, under the given server name.
std::string SiteBase(const UrlRecord* start, const char* server) {
  UrlRecord site;
  site.Service = start->Service;
  site.Server = server;
  site.Port = start->Port;
  site.OldPath = "/";
  std::string base = UrlString(&site);
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The path of the URL on the starting server (from its "/" on, without a
// fragment); empty when the URL names another server.
std::string PathOnServer(const UrlRecord* start, const std::string& url) {
  for (const char* server : {start->Server, start->RealServer}) {
    if (server == nullptr) continue;
    const std::string base = SiteBase(start, server);
    if (url.size() > base.size() && url[base.size()] == '/' &&
        ascii::EqualsNoCase(std::string_view(url).substr(0, base.size()), base)) {
      std::string path = url.substr(base.size());
      const std::size_t hash = path.find('#');
      if (hash != std::string::npos) path.resize(hash);
      return path;
    }
  }
  return std::string();
}

// The body after the head, at most one byte over kSitemapMaxBytes.
std::string Body(UrlRecord* record) {
  std::string body;
  char block[65536];
  std::size_t n = 0;
  while (body.size() <= kSitemapMaxBytes && (n = std::fread(block, 1, sizeof block, record->Stream)) > 0) {
    body.append(block, n);
  }
  return body;
}

}  // namespace

std::vector<std::string> SitemapFilesFor(const UrlRecord* start) {
  std::vector<std::string> files = RobotsSitemapLines(start);
  if (start != nullptr && start->Server != nullptr) {
    const std::string guessed = SiteBase(start, start->Server) + "/sitemap.xml";
    bool listed = false;
    for (const std::string& file : files) listed = listed || ascii::EqualsNoCase(file, guessed);
    if (!listed) files.push_back(guessed);
  }
  return files;
}

int FetchSitemap(const UrlRecord* start, const std::string& url, SitemapContent* content, int* status) {
  *status = 0;
  *content = SitemapContent{};
  const std::string path = PathOnServer(start, url);
  if (path.empty()) return kSitemapOtherServer;
  UrlRecord sitemap;
  sitemap.Service = start->Service;
  sitemap.Server = start->Server;
  sitemap.RealServer = start->RealServer;
  sitemap.Port = start->Port;
  sitemap.OldPath = path;
  // Not a crawl retrieval: a redirection is not admitted as a link.
  sitemap.Flags |= FLAG_ADMITTING;
  // The request stays a GET even when nothing is being stored.
  const std::string local_path = DstrText(kDstrLocalPath);
  DstrSet(kDstrLocalPath, "/");
  const int sent = SendRequest(&sitemap, "GET");
  DstrSet(kDstrLocalPath, local_path.c_str());
  if (sent == -1 || sitemap.Stream == nullptr) {
    CloseConnection(&sitemap);
    return kSitemapNoConnection;
  }
  std::rewind(sitemap.Stream);
  *status = ParseResponse(&sitemap, false);
  if (*status < 200 || *status > 299) {
    CloseConnection(&sitemap);
    return kSitemapNotFound;
  }
  const std::string body = Body(&sitemap);
  CloseConnection(&sitemap);
  if (body.size() > kSitemapMaxBytes) return kSitemapTooLarge;
  return ReadSitemap(body, content);
}
