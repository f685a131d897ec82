#pragma once
// A cookie store as a browser keeps one (RFC 6265): what a Set-Cookie
// header asks to keep, which cookies a request to a server carries, and the
// Netscape cookies.txt form in which browsers export them. Pure: the time
// is always given, nothing is logged, and nothing here knows the run.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class PublicSuffixList;

// Limits like a browser's.
inline constexpr std::size_t kMaxCookieBytes = 4096;       // name and value together
inline constexpr std::size_t kMaxCookiesPerDomain = 50;    // per registrable domain
inline constexpr std::size_t kMaxCookies = 3000;           // in the whole store
inline constexpr std::size_t kMaxCookieAttributeBytes = 1024;  // a longer Domain or Path is ignored

// What became of one Set-Cookie header or one cookies.txt line.
enum CookieResult : int {
  kCookieStored = 1,          // kept (a cookie of the same name, domain and path replaced)
  kCookieRemoved = 2,         // already expired: its namesake, if any, was removed
  kCookieMalformed = -1,      // no "name=value" pair, or an empty name
  kCookieControl = -2,        // a control character in it
  kCookieTooLarge = -3,       // name and value longer than kMaxCookieBytes
  kCookieForeignDomain = -4,  // its Domain does not cover the server
  kCookiePublicSuffix = -5,   // its Domain is a public suffix
  kCookieInsecure = -6,       // Secure (or replacing a Secure cookie) over plain http
};

// Why a cookie was refused, for a log line ("its Domain is a public
// suffix"); never holds any part of the cookie.
const char* CookieResultText(int result);

// The fields of one Set-Cookie header value, as read.
struct SetCookieFields {
  std::string name;
  std::string value;
  bool has_expires = false;
  std::time_t expires = 0;
  bool has_max_age = false;
  std::int64_t max_age = 0;
  std::string domain;  // lower case, without its leading dot; empty: none
  std::string path;    // empty: none (or not starting with "/")
  bool secure = false;
  bool http_only = false;
};

// Reads a Set-Cookie header value (the text after "Set-Cookie:"). Returns
// kCookieStored when it holds a cookie, else kCookieMalformed,
// kCookieControl or kCookieTooLarge. Unknown attributes and attributes with
// values that cannot be read are ignored, the last of each name wins.
[[nodiscard]] int ReadSetCookie(std::string_view text, SetCookieFields* out);

// Reads a cookie date (RFC 6265 section 5.1.1) into seconds since the
// epoch (UTC); false when it is no date.
[[nodiscard]] bool ParseCookieDate(std::string_view text, std::time_t* out);

// The request a cookie comes with or goes to.
struct CookieOrigin {
  bool https = false;
  std::string host;  // lower case
  std::string path;  // the request target's path (a query is ignored)
};

// One kept cookie.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path;
  std::time_t expires = 0;  // 0: lasts as long as the run (a session cookie)
  bool host_only = true;    // goes to exactly domain, not to names under it
  bool secure = false;      // https only
  bool http_only = false;
  std::uint64_t created = 0;  // order of creation (kept when replaced)
  std::uint64_t used = 0;     // order of last use, for eviction
  std::string group;          // registrable domain, for the per-domain limit
};

// The cookie store. Main thread only.
class CookieJar {
 public:
  // suffixes: borrowed, outlives the store; none: every Domain attribute
  // but the server's own name is refused.
  explicit CookieJar(const PublicSuffixList* suffixes) : suffixes_(suffixes) {}

  // Keeps the cookie of a Set-Cookie header received from origin at time
  // now (storage model of RFC 6265 section 5.3, Secure only from https).
  // Returns a CookieResult.
  int Receive(std::string_view set_cookie, const CookieOrigin& origin, std::time_t now);
  // The value of the Cookie header for a request to origin at time now:
  // "a=1; b=2" (longest path first, then oldest), empty when none goes.
  [[nodiscard]] std::string HeaderFor(const CookieOrigin& origin, std::time_t now) const;
  // Notes that the cookies HeaderFor gives were sent (their last use).
  void NoteSent(const CookieOrigin& origin, std::time_t now);

  // Adds the cookies of a cookies.txt text; expired ones and lines that are
  // not cookies are skipped (counted in *skipped). Returns how many were
  // kept.
  int LoadText(std::string_view text, std::time_t now, int* skipped);
  // The cookies still alive at time now in cookies.txt form, session
  // cookies with expiry 0, "#HttpOnly_" before HttpOnly ones.
  [[nodiscard]] std::string SavedText(std::time_t now) const;

  [[nodiscard]] std::size_t size() const { return cookies_.size(); }
  [[nodiscard]] const std::vector<Cookie>& cookies() const { return cookies_; }
  // Grows with every change of what is kept.
  [[nodiscard]] std::uint64_t changes() const { return changes_; }

 private:
  int Keep(Cookie cookie, bool from_https, std::time_t now);
  void Evict(const std::string& group, std::time_t now);
  [[nodiscard]] std::string Group(const std::string& domain) const;
  [[nodiscard]] bool Goes(const Cookie& cookie, const CookieOrigin& origin, std::time_t now) const;

  const PublicSuffixList* suffixes_;
  std::vector<Cookie> cookies_;
  std::uint64_t sequence_ = 0;
  std::uint64_t changes_ = 0;
};

// RFC 6265 section 5.1.3: host is domain or a name under it (never for an
// IP address). Both lower case.
[[nodiscard]] bool CookieDomainMatch(std::string_view host, std::string_view domain);
// RFC 6265 section 5.1.4: a request path within the cookie's path.
[[nodiscard]] bool CookiePathMatch(std::string_view request_path, std::string_view cookie_path);
// The path a cookie without a Path attribute gets: the request path up to
// its last "/" ("/" for none).
[[nodiscard]] std::string DefaultCookiePath(std::string_view request_path);
