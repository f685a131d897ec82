#pragma once
// Sitemaps TRUE: the URLs of a starting server's sitemaps become links of
// the starting document.

struct UrlRecord;

// When Sitemaps is set and the record is a starting document (no referring
// document) whose server's sitemaps have not been read in this run: reads
// them (robots.txt Sitemap lines and /sitemap.xml, sitemap index files one
// level down) and admits every URL they list as a hypertext link found in
// the record, so that every restriction applies and the logs list them
// among its links. Each file read or skipped gives one line in both logs;
// a missing /sitemap.xml gives none. Call while the record is the current
// document, after its own links.
void AdmitSitemapLinks(UrlRecord* record);
