// Sitemap files: lists of URLs, index files, gzip, the protocol's limits
// and malformed XML.
#include "crawlmere/url/sitemap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

const char kNs[] = "http://www.sitemaps.org/schemas/sitemap/0.9";

std::string UrlSet(const std::string& inside) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"") + kNs + "\">\n" + inside +
         "</urlset>\n";
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Entries(int count) {
  std::string inside;
  for (int i = 0; i < count; ++i) inside += "<url><loc>http://s.example/p" + std::to_string(i) + "</loc></url>\n";
  return inside;
}

}  // namespace

TEST(ReadSitemap, ListsAndIndexFiles) {
  const struct {
    std::string bytes;
    int result;
    std::vector<std::string> locations;
  } cases[] = {
      {UrlSet("<url><loc>http://s.example/a.html</loc><lastmod>2024-01-01</lastmod></url>\n"
              "<url>\n  <loc>\n   http://s.example/b?x=1&amp;y=2\n  </loc>\n  <priority>0.5</priority>\n</url>\n"),
       kSitemapUrls,
       {"http://s.example/a.html", "http://s.example/b?x=1&y=2"}},
      // Without a namespace, and with CDATA.
      {"<urlset><url><loc><![CDATA[http://s.example/c]]></loc></url></urlset>", kSitemapUrls, {"http://s.example/c"}},
      // Extension elements named loc are not locations of the list.
      {UrlSet("<url xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\"><loc>http://s.example/d</loc>"
              "<image:image><image:loc>http://s.example/d.png</image:loc></image:image></url>\n"),
       kSitemapUrls,
       {"http://s.example/d"}},
      // A loc outside a url, an empty loc, a url without loc: nothing.
      {UrlSet("<loc>http://s.example/stray</loc><url><loc>  </loc></url><url></url>"), kSitemapUrls, {}},
      {std::string("<sitemapindex xmlns=\"") + kNs +
           "\"><sitemap><loc>http://s.example/one.xml</loc><lastmod>2024</lastmod></sitemap>"
           "<sitemap><loc>http://s.example/two.xml.gz</loc></sitemap></sitemapindex>",
       kSitemapIndex,
       {"http://s.example/one.xml", "http://s.example/two.xml.gz"}},
      // In an index, <url> entries are not sitemaps.
      {"<sitemapindex><url><loc>http://s.example/p</loc></url></sitemapindex>", kSitemapIndex, {}},
      // A location longer than 2048 bytes is passed over.
      {UrlSet("<url><loc>http://s.example/" + std::string(2100, 'a') + "</loc></url><url><loc>http://s.example/"
              "ok</loc></url>"),
       kSitemapUrls,
       {"http://s.example/ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 120));
    SitemapContent content;
    EXPECT_EQ(ReadSitemap(c.bytes, &content), c.result);
    EXPECT_EQ(content.locations, c.locations);
    EXPECT_FALSE(content.cut);
  }
}

TEST(ReadSitemap, BadFilesAreRefusedWhole) {
  const struct {
    std::string bytes;
    int result;
  } cases[] = {
      {UrlSet("<url><loc>http://s.example/a</loc></url><url><loc>http://s.example/b</loc>"), kSitemapMalformed},
      {"<urlset><url><loc>http://s.example/a</loc></url>", kSitemapMalformed},  // never closed
      {"", kSitemapMalformed},
      {"not xml at all", kSitemapMalformed},
      {"<urlset><url><loc>a</loc></url></urlset><second/>", kSitemapMalformed},
      {"<html><body><a href=\"/x\">x</a></body></html>", kSitemapNotSitemap},
      {"<rss><channel><loc>http://s.example/a</loc></channel></rss>", kSitemapNotSitemap},
      // Entity declarations (the "billion laughs" among them) are refused
      // before any expansion.
      {"<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
       "<urlset><url><loc>&b;</loc></url></urlset>",
       kSitemapMalformed},
      {"<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<urlset><url><loc>&x;</loc></url></urlset>",
       kSitemapMalformed},
      // Gzip magic bytes with no stream behind them, and a cut stream.
      {std::string("\x1f\x8b\x08\x00garbage", 12), kSitemapBadGzip},
      {Gzip(UrlSet(Entries(50))).substr(0, 40), kSitemapBadGzip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    SitemapContent content;
    content.locations.push_back("stale");
    EXPECT_EQ(ReadSitemap(c.bytes, &content), c.result);
    EXPECT_TRUE(content.locations.empty());
  }
  SitemapContent content;
  EXPECT_EQ(ReadSitemap("<urlset><url></loc></url></urlset>", &content), kSitemapMalformed);
  EXPECT_NE(content.error.find("at line 1"), std::string::npos) << content.error;
}

TEST(ReadSitemap, GzipFilesAreDecompressed) {
  const std::string xml = UrlSet(Entries(3));
  const std::string gz = Gzip(xml);
  ASSERT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  SitemapContent content;
  EXPECT_EQ(ReadSitemap(gz, &content), kSitemapUrls);
  EXPECT_EQ(content.locations, (std::vector<std::string>{"http://s.example/p0", "http://s.example/p1",
                                                         "http://s.example/p2"}));
  std::string out;
  EXPECT_EQ(InflateSitemap(gz, &out), kSitemapUrls);
  EXPECT_EQ(out, xml);
}

TEST(ReadSitemap, TheProtocolsLimits) {
  // Exactly 50,000 URLs: all read, nothing cut.
  SitemapContent content;
  EXPECT_EQ(ReadSitemap(UrlSet(Entries(50000)), &content), kSitemapUrls);
  EXPECT_EQ(content.locations.size(), kSitemapMaxUrls);
  EXPECT_FALSE(content.cut);
  // One more: the first 50,000 are read and the cut is said.
  EXPECT_EQ(ReadSitemap(UrlSet(Entries(50001)), &content), kSitemapUrls);
  EXPECT_EQ(content.locations.size(), kSitemapMaxUrls);
  EXPECT_EQ(content.locations.back(), "http://s.example/p49999");
  EXPECT_TRUE(content.cut);
  // Over 50 MB: refused, plain or as a small gzip of a large file (a
  // decompression bomb stops at the limit).
  const std::string large = UrlSet(Entries(1) + std::string(kSitemapMaxBytes, ' '));
  EXPECT_EQ(ReadSitemap(large, &content), kSitemapTooLarge);
  const std::string bomb = Gzip(large);
  EXPECT_LT(bomb.size(), 200u * 1024);
  EXPECT_EQ(ReadSitemap(bomb, &content), kSitemapTooLarge);
  EXPECT_TRUE(content.locations.empty());
  // Just under the limit is read.
  const std::string head = UrlSet(Entries(1));
  const std::string fits = head + std::string(kSitemapMaxBytes - head.size(), '\n');
  EXPECT_EQ(ReadSitemap(Gzip(fits), &content), kSitemapUrls);
  EXPECT_EQ(content.locations, std::vector<std::string>{"http://s.example/p0"});
}

TEST(SitemapResultText, NamesEachResult) {
  EXPECT_STREQ(SitemapResultText(kSitemapMalformed), "malformed XML");
  EXPECT_STREQ(SitemapResultText(kSitemapTooLarge), "larger than 50 MB");
  EXPECT_STREQ(SitemapResultText(kSitemapBadGzip), "gzip data that does not decompress");
  EXPECT_STREQ(SitemapResultText(kSitemapNotSitemap), "not a sitemap");
}
