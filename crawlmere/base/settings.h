#pragma once
// The settings record. Text settings
// live in dynamic strings (LocalPath 2, Ismap 3, User 4, Spoof 5,
// RestrictHost 7, effective host restriction 8, RestrictPath 9); file-name
// settings are the log channel names; applications live in apps/.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kProgramIdentifier = "Crawlmere/3.800";
inline constexpr const char* kPlatformLabel = "RedHat Linux";
// The page that explains web bugs, named after a 1x1 GIF unless configured.
inline constexpr const char* kDefaultWebBugFaqLink = "https://en.wikipedia.org/wiki/Web_beacon";

enum InteractiveMode : int { kInteractiveFalseRestart = -2, kInteractiveFalse = 0, kInteractiveTrue = 1, kInteractiveTrueRestart = 2 };
enum FileOverwriteMode : int { kOverwriteFalse = 0, kOverwriteModified = 1, kOverwriteTrue = 2 };

struct Settings {
  // The block that LoadDefaults clears.
  int Sleep = 0;
  // Thousandths of a second that a "Sleep" line gave after its whole
  // seconds ("Sleep 0.25" gives 250); the pause uses them only with
  // RateLimits on.
  int SleepFractionMs = 0;
  int Interactive = 0;
  int DNSLookup = 0;
  int MapType = 0;
  int RemoteMapping = 0;
  int FileOverwrite = 0;
  int FatFormat = 0;
  int FileCaseFormat = 0;
  int CheckPointSeconds = 0;
  int CheckPointNumFiles = 0;
  bool RestrictImages = false;
  bool Exclusion = false;
  bool MetaExclusion = false;
  bool RemoveRestricted = false;
  int RestrictDepth = 0;
  bool linkchecking = false;
  char CommentTag = 0;
  bool ModifySWF = false;
  bool x_OBJECT = false;
  bool x_HEADERS = false;
  std::string WebBugFaqLink = kDefaultWebBugFaqLink;
  // Most bytes one response may bring (head included) before its transfer
  // is abandoned as broken; 0, the default, sets no limit.
  long MaxDocumentSize = 0;
  // Connections used at once: above 1, the documents next in the crawl
  // order are requested ahead on their own connections while the current
  // one is processed (not while Sleep is above 0). 1 to 16.
  int Connections = 1;
  // https: URLs are documents fetched over TLS; off, they are services.
  bool Https = false;
  // PEM file of trust anchors added to the system's for https; empty none.
  std::string CaFile;
  // Whether https servers must prove their name with a trusted certificate.
  bool HttpsVerify = true;
  // Names resolve to IPv6 and IPv4 addresses, and bracketed IPv6 literals
  // are read as hosts.
  bool IPv6 = false;
  // Style sheets, srcset lists, object data, video posters and meta
  // refreshes are followed too, and copies get names a browser reads by type.
  bool ModernLinks = false;
  // At the end of the crawl, links in saved copies to documents that were
  // never stored are written back as absolute URLs (or removed).
  bool ExpandFailedLinks = false;
  // Requests ask the server to keep the connection open, and a connection
  // whose answer had a length is used again for the next request to it.
  bool KeepAlive = false;
  // Requests are HTTP/1.1: chunked answers are decoded (and kept alive with
  // KeepAlive) and interim 1xx heads passed over.
  bool Http11 = false;
  // Requests accept gzip, deflate and br, and coded bodies (asked for or
  // not) are decoded while they stream, before they are parsed and saved.
  bool Compression = false;
  // Answers 429 and 503 are retried after the wait the server asks for
  // (Retry-After) or a growing back-off, and Sleep may be a fraction of a
  // second.
  bool RateLimits = false;
  // The last "Modern" line said TRUE: every setting for today's web was
  // turned on at that line (see config/modern.h); a later line of a single
  // setting may have changed it since.
  bool Modern = false;
  // Exit status 8 when a document failed or a starting server could not be
  // reached, the failed URLs listed at the end in plain mode, and the real
  // reasons when the run cannot start.
  bool HonestResults = false;
  // Servers are told apart by scheme, name and port only: names that share
  // an address are never merged, and names the host restriction refuses are
  // not looked up.
  bool VirtualHosts = false;
  // report.html and report.json are written beside the logs at each
  // checkpoint and at the end; with linkchecking a broken link makes the
  // exit status 8.
  bool Report = false;
  // A run over an existing mirror asks for every document with a local copy
  // conditionally (If-None-Match with the ETag kept for it, else
  // If-Modified-Since); a "not modified" copy is kept and read in the
  // document's place, so its links are still followed.
  bool Revalidate = false;
  // The style sheets, fonts, scripts, icons and images a page needs are
  // inline files wherever they are served: a <link> to a style sheet or an
  // icon and a style sheet's @import are admitted as images are, and served
  // style sheets are read for their references.
  bool Requisites = false;
  // robots.txt is read as RFC 9309 says: groups, Allow and Disallow by the
  // longest match, Crawl-delay, and an unreachable file disallowing all.
  bool RobotsRfc = false;
  // The sitemaps of each starting server (robots.txt Sitemap lines and
  // /sitemap.xml) give links of the starting document.
  bool Sitemaps = false;
  // Cookies are kept and sent back as a browser does (RFC 6265, with the
  // public suffix list), and kept across a quit and resume.
  bool Cookies = false;
  // A cookies.txt file (the form browsers export) whose cookies the store
  // starts with when Cookies is on; empty: none.
  std::string CookieFile;
  // With Https: TLS offers h2 by ALPN, and a server that picks it gets the
  // run's requests as HTTP/2 streams over one connection.
  bool Http2 = false;
  // With Http2: documents next in the crawl order requested at once on an
  // HTTP/2 connection (never more than the server allows). 1 to 256.
  int Http2Streams = 100;
  int TimeZoneOffset = 0;
  std::time_t StopTime = 0;
  std::time_t NextCheckPoint = 0;
  int CheckPointCounter = 0;
  int PauseRequested = 0;
  bool RestartRequested = false;
  int HostRestrictionPort = 0;
  // The host restriction names a server or a domain (not one taken from the
  // first queued URL): configured credentials may go to servers inside it.
  bool HostRestrictionNamed = false;
  // Servers (lower-case names) that a starting URL redirected to: the host
  // restriction lets them in beside its own host.
  std::vector<std::string> RedirectedStartHosts;
  // A restart mode was read: the "update" lines are the queue of a recovery
  // file, documents that had not been fetched when it was written.
  bool ResumingRecovery = false;
  // Outside the block: LoadDefaults leaves these alone.
  int restrictduration = 0;
  int restrictstoptime = 0;
  int ProxyPort = 0;
  std::string Index;        // at most 79 characters
  std::string ProxyHost;    // at most 79 characters
  std::uint32_t ProxyAddress = 0;  // network order
  bool ProxyActive = false;
  // Test-only: seconds of silence after which a transfer is abandoned; 0
  // means the product's limit.
  int TransferSilenceOverride = 0;
};

inline constexpr int kIndexMax = 79;
inline constexpr int kProxyHostMax = 79;

// The settings record: one per run.
extern Settings g_settings;
