// The cookie store: Set-Cookie reading, cookie dates, domain and path
// matching under the public suffix list, expiry on a given clock, Secure,
// the browser-like limits and the cookies.txt form.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crawlmere/net/cookies.h"
#include "crawlmere/platform/public_suffix.h"

namespace {

// Every Receive, HeaderFor, LoadText and SavedText call below is passed this value, so expiry is
// computed from it and not from the system time.
constexpr std::time_t kNow = 1'700'000'000;  // a fixed clock

// The system list is loaded on the first call and kept for the rest of the process. It may be
// null; only the public suffix test asserts that it is not.
const PublicSuffixList* Suffixes() {
  static const std::unique_ptr<PublicSuffixList> list = PublicSuffixList::LoadSystem();
  return list.get();
}

// Builds a CookieOrigin from whether the scheme is secure, the host and the request path, with "/"
// as the default path. Http passes false and Https passes true.
CookieOrigin Http(const char* host, const char* path = "/") { return {false, host, path}; }
CookieOrigin Https(const char* host, const char* path = "/") { return {true, host, path}; }

TEST(ReadSetCookie, ReadsNameValueAndAttributes) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* domain;
    const char* path;
    bool secure;
    bool http_only;
    bool has_max_age;
    long long max_age;
  };
  // Names and values are trimmed of spaces, and attribute names match in any case. Domain is
  // lowered and loses its leading dot. Quotes stay part of the value, only the first '=' splits
  // name from value, and unknown attributes are dropped. An unusable Max-Age, such as "1x" or an
  // empty one, leaves has_max_age false.
  const Case cases[] = {
      {"ok=1", "ok", "1", "", "", false, false, false, 0},
      {" sid = abc ; Path=/docs ; Secure; HttpOnly", "sid", "abc", "", "/docs", true, true, false, 0},
      {"a=b; Domain=.Example.COM; path=/", "a", "b", "example.com", "/", false, false, false, 0},
      {"a=; Max-Age=60", "a", "", "", "", false, false, true, 60},
      {"a=\"quoted\"; max-age=-5", "a", "\"quoted\"", "", "", false, false, true, -5},
      // A Path that does not start with "/" is the default path; the last of
      // each attribute wins.
      {"a=b; Path=docs", "a", "b", "", "", false, false, false, 0},
      {"a=b; Path=/x; Path=/y", "a", "b", "", "/y", false, false, false, 0},
      {"a=b; Max-Age=1x; Max-Age=", "a", "b", "", "", false, false, false, 0},
      {"a=b; Domain=", "a", "b", "", "", false, false, false, 0},
      {"a=b=c; Unknown=1; SameSite=Lax", "a", "b=c", "", "", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SetCookieFields f;
    ASSERT_EQ(ReadSetCookie(c.text, &f), kCookieStored) << c.text;
    EXPECT_EQ(f.name, c.name) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
    EXPECT_EQ(f.domain, c.domain) << c.text;
    EXPECT_EQ(f.path, c.path) << c.text;
    EXPECT_EQ(f.secure, c.secure) << c.text;
    EXPECT_EQ(f.http_only, c.http_only) << c.text;
    EXPECT_EQ(f.has_max_age, c.has_max_age) << c.text;
    EXPECT_EQ(f.max_age, c.max_age) << c.text;
  }
}

TEST(ReadSetCookie, RefusesMalformedControlAndOversizedCookies) {
  const std::string big(4096, 'v');
  struct Case {
    std::string text;
    int result;
  };
  // A name that is empty, even after trimming spaces, is malformed. A tab, CR, LF, NUL or DEL
  // anywhere in the text, whether in the name, value, Path or Domain, is a control refusal,
  // although plain spaces are only trimmed.
  const Case cases[] = {
      {"", kCookieMalformed},
      {"novalue", kCookieMalformed},
      {"=value", kCookieMalformed},
      {"  =value; Path=/", kCookieMalformed},
      {"; a=b", kCookieMalformed},
      {"a=b\r\nX-Injected: 1", kCookieControl},
      {"a=b\nc", kCookieControl},
      {std::string("a=b\0c", 5), kCookieControl},
      {"a=b\x7f", kCookieControl},
      {"a=b\tc", kCookieControl},
      {"a\tb=c", kCookieControl},
      {"a=b; Path=/x\ty", kCookieControl},
      {"a=b; Domain=ex\tample.com", kCookieControl},
      {"a=" + big, kCookieTooLarge},
  };
  for (const Case& c : cases) {
    SetCookieFields f;
    EXPECT_EQ(ReadSetCookie(c.text, &f), c.result) << c.text;
  }
  SetCookieFields f;
  // The size limit counts the name and value without the '=': 1 + 4095 = 4096 is stored, while the
  // case above with 1 + 4096 = 4097 is refused.
  EXPECT_EQ(ReadSetCookie("a=" + big.substr(1), &f), kCookieStored);  // exactly 4096 bytes
}

TEST(ParseCookieDate, ReadsTheFormsServersSend) {
  const struct {
    const char* text;
    std::time_t expected;
  } good[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"09 jun 2021 10:18:14", 1623233894},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 01-Jan-1970 00:00:01 GMT", 1},
      {"Sat, 31 Dec 69 23:59:59 GMT", 3155759999},
  };
  // These forms are accepted: a weekday name or none, dashes or spaces between fields, the month
  // before the day, a lowercase month, and no zone. The four-digit and two-digit year forms give
  // the same instant, and a two-digit 69 gives a positive time rather than one before the epoch.
  for (const auto& c : good) {
    std::time_t t = 0;
    ASSERT_TRUE(ParseCookieDate(c.text, &t)) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
  // Each of these is refused: a day the month does not have, a missing time, hour 24, an unknown
  // month, a year below the accepted range, and day 32.
  for (const char* bad : {"", "tomorrow", "Wed, 30 Feb 2021 10:18:14 GMT", "Wed, 09 Jun 2021", "09 Jun 2021 24:00:00",
                          "09 Foo 2021 10:18:14", "09 Jun 1600 10:18:14", "32 Jun 2021 10:18:14"}) {
    std::time_t t = 0;
    EXPECT_FALSE(ParseCookieDate(bad, &t)) << bad;
  }
}

TEST(CookieMatching, DomainsAndPaths) {
  const struct {
    const char* host;
    const char* domain;
    bool match;
  } domains[] = {
      {"example.com", "example.com", true},   {"www.example.com", "example.com", true},
      {"wwwexample.com", "example.com", false}, {"example.com", "www.example.com", false},
      {"a.b.example.com", "b.example.com", true}, {"127.0.0.1", "0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
  };
  // A host matches when it equals the domain or ends with "." plus the domain, so a partial label
  // does not match. An IP address matches only exactly, never as a suffix of its last octets.
  for (const auto& c : domains) EXPECT_EQ(CookieDomainMatch(c.host, c.domain), c.match) << c.host << " " << c.domain;
  const struct {
    const char* request;
    const char* cookie;
    bool match;
  } paths[] = {
      {"/", "/", true},          {"/docs", "/docs", true},        {"/docs/a.html", "/docs", true},
      {"/docs/", "/docs/", true}, {"/docsx", "/docs", false},     {"/doc", "/docs", false},
      {"/docs/a", "/docs/", true}, {"/other", "/docs", false},
  };
  // The cookie path must equal the request path or be a prefix of it that ends in "/" or is
  // followed by "/" in the request, so "/docs" does not match "/docsx" or "/doc".
  for (const auto& c : paths) EXPECT_EQ(CookiePathMatch(c.request, c.cookie), c.match) << c.request << " " << c.cookie;
  const struct {
    const char* request;
    const char* path;
  } defaults[] = {{"", "/"}, {"x", "/"}, {"/", "/"}, {"/a.html", "/"}, {"/docs/a.html", "/docs"},
                  {"/docs/sub/", "/docs/sub"}, {"/docs/a.html?x=/y/z", "/docs"}};
  // A request path that is empty or does not start with '/' gets "/". Otherwise the path is cut
  // before its last '/', giving "/" when that slash is the first one. The query is ignored, so the
  // slashes after '?' in the last case do not count.
  for (const auto& c : defaults) EXPECT_EQ(DefaultCookiePath(c.request), c.path) << c.request;
}

TEST(CookieJar, DomainCookiesFollowThePublicSuffixList) {
  ASSERT_NE(Suffixes(), nullptr);
  struct Case {
    const char* set_cookie;
    CookieOrigin from;
    int result;
    std::vector<std::pair<const char*, bool>> goes;  // host, whether "c" goes there
  };
  // Each case starts a fresh jar and checks, for every listed host, that the header is exactly
  // "c=1" where the cookie applies and empty where it does not.
  const Case cases[] = {
      // Host-only: exactly the server.
      {"c=1", Http("www.example.com"), kCookieStored,
       {{"www.example.com", true}, {"example.com", false}, {"a.www.example.com", false}}},
      // A domain cookie: the domain and every name under it.
      {"c=1; Domain=example.com", Http("www.example.com"), kCookieStored,
       {{"example.com", true}, {"other.example.com", true}, {"example.org", false}, {"badexample.com", false}}},
      {"c=1; Domain=.example.co.uk", Http("shop.example.co.uk"), kCookieStored,
       {{"example.co.uk", true}, {"other.co.uk", false}}},
      // Public suffixes: refused, unless the server's own name (then host-only).
      {"c=1; Domain=com", Http("www.example.com"), kCookiePublicSuffix, {{"other.com", false}}},
      {"c=1; Domain=co.uk", Http("example.co.uk"), kCookiePublicSuffix, {{"other.co.uk", false}}},
      {"c=1; Domain=github.io", Http("me.github.io"), kCookiePublicSuffix, {{"you.github.io", false}}},
      {"c=1; Domain=localhost", Http("localhost"), kCookieStored, {{"localhost", true}, {"a.localhost", false}}},
      // A domain the server is not in.
      {"c=1; Domain=example.org", Http("www.example.com"), kCookieForeignDomain, {{"example.org", false}}},
      {"c=1; Domain=www.example.com", Http("example.com"), kCookieForeignDomain, {{"www.example.com", false}}},
      {"c=1; Domain=0.0.1", Http("127.0.0.1"), kCookieForeignDomain, {{"127.0.0.1", false}}},
      {"c=1; Domain=127.0.0.1", Http("127.0.0.1"), kCookieStored, {{"127.0.0.1", true}, {"127.0.0.2", false}}},
  };
  // A refused Receive must leave nothing behind, so every host listed for a refused case expects
  // an empty header.
  for (const Case& c : cases) {
    CookieJar jar(Suffixes());
    EXPECT_EQ(jar.Receive(c.set_cookie, c.from, kNow), c.result) << c.set_cookie;
    for (const auto& [host, goes] : c.goes) {
      EXPECT_EQ(jar.HeaderFor(Http(host), kNow), goes ? "c=1" : "") << c.set_cookie << " to " << host;
    }
  }
}

TEST(CookieJar, PathsAndOrderOfTheHeader) {
  CookieJar jar(Suffixes());
  ASSERT_EQ(jar.Receive("a=1; Path=/", Http("h.test", "/docs/x.html"), kNow), kCookieStored);
  ASSERT_EQ(jar.Receive("b=2", Http("h.test", "/docs/x.html"), kNow), kCookieStored);  // default path /docs
  ASSERT_EQ(jar.Receive("c=3; Path=/docs/deep", Http("h.test"), kNow), kCookieStored);
  ASSERT_EQ(jar.Receive("d=4; Path=/", Http("h.test"), kNow), kCookieStored);
  // Longer cookie paths come first, and among equal paths the earlier stored cookie comes first.
  // So on "/docs", b (path "/docs") precedes a and d (path "/"). The query in the third request
  // does not affect matching.
  EXPECT_EQ(jar.HeaderFor(Http("h.test", "/"), kNow), "a=1; d=4");
  EXPECT_EQ(jar.HeaderFor(Http("h.test", "/docs"), kNow), "b=2; a=1; d=4");
  EXPECT_EQ(jar.HeaderFor(Http("h.test", "/docs/deep/p?q=1"), kNow), "c=3; b=2; a=1; d=4");
  EXPECT_EQ(jar.HeaderFor(Http("h.test", "/docsx"), kNow), "a=1; d=4");
  // The same name, domain and path replaces the cookie but keeps its place.
  ASSERT_EQ(jar.Receive("a=9; Path=/", Http("h.test"), kNow), kCookieStored);
  EXPECT_EQ(jar.HeaderFor(Http("h.test", "/"), kNow), "a=9; d=4");
  // The replacement did not add a cookie: four distinct ones remain.
  EXPECT_EQ(jar.size(), 4u);
}

TEST(CookieJar, ExpiryOnTheGivenClock) {
  CookieJar jar(Suffixes());
  ASSERT_EQ(jar.Receive("m=1; Max-Age=60", Http("h.test"), kNow), kCookieStored);
  // kNow + 100 seconds.
  ASSERT_EQ(jar.Receive("e=2; Expires=Tue, 14 Nov 2023 22:15:00 GMT", Http("h.test"), kNow), kCookieStored);
  ASSERT_EQ(jar.Receive("s=3", Http("h.test"), kNow), kCookieStored);
  // Max-Age wins over Expires, whichever comes first.
  ASSERT_EQ(jar.Receive("p=4; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=10", Http("h.test"), kNow), kCookieStored);
  // Max-Age beats the past Expires, so p is still live at kNow.
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow), "m=1; e=2; s=3; p=4");
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 9), "m=1; e=2; s=3; p=4");
  // A cookie is gone at exactly its expiry time: p, with Max-Age 10, is sent at kNow + 9 but not
  // at kNow + 10.
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 10), "m=1; e=2; s=3");
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 59), "m=1; e=2; s=3");
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 60), "e=2; s=3");
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 99), "e=2; s=3");
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 100), "s=3");
  EXPECT_EQ(jar.Receive("q=5; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=10", Http("h.test"), kNow + 5),
            kCookieStored);
  EXPECT_EQ(jar.Receive("r=6; Max-Age=10; Expires=Thu, 01 Jan 2099 00:00:01 GMT", Http("h.test"), kNow + 5),
            kCookieStored);
  // q and r were received at kNow + 5 with Max-Age 10, so both expire at kNow + 15. This holds
  // whether Max-Age comes before or after the other Expires, which lies in the past for q and in
  // the future for r.
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow + 15), "m=1; e=2; s=3");
  // An expired cookie removes its namesake; Max-Age 0 or below does too.
  EXPECT_EQ(jar.Receive("s=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT", Http("h.test"), kNow), kCookieRemoved);
  EXPECT_EQ(jar.Receive("m=x; Max-Age=0", Http("h.test"), kNow), kCookieRemoved);
  // The removals took s and m and kept the others in their original order.
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow), "e=2; p=4; q=5; r=6");
  EXPECT_EQ(jar.Receive("e=x; Max-Age=-1", Http("h.test"), kNow), kCookieRemoved);
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow), "p=4; q=5; r=6");
}

TEST(CookieJar, SecureOnlyOverHttps) {
  CookieJar jar(Suffixes());
  // A Secure cookie received over plain http is refused rather than stored without the flag.
  EXPECT_EQ(jar.Receive("s=1; Secure", Http("h.test"), kNow), kCookieInsecure);
  EXPECT_EQ(jar.Receive("s=1; Secure", Https("h.test"), kNow), kCookieStored);
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow), "");
  EXPECT_EQ(jar.HeaderFor(Https("h.test"), kNow), "s=1");
  // Plain http may neither replace nor remove it.
  EXPECT_EQ(jar.Receive("s=2", Http("h.test"), kNow), kCookieInsecure);
  // Removal through Max-Age=0 is refused over plain http as well, so the secure cookie survives
  // both attempts.
  EXPECT_EQ(jar.Receive("s=2; Max-Age=0", Http("h.test"), kNow), kCookieInsecure);
  EXPECT_EQ(jar.HeaderFor(Https("h.test"), kNow), "s=1");
  // A plain cookie goes both ways.
  EXPECT_EQ(jar.Receive("p=1", Https("h.test"), kNow), kCookieStored);
  EXPECT_EQ(jar.HeaderFor(Http("h.test"), kNow), "p=1");
}

TEST(CookieJar, KeepsBrowserLimits) {
  CookieJar jar(Suffixes());
  // 50 per registrable domain: the least recently used goes first.
  for (int i = 0; i < 50; ++i) {
    const std::string c = "n" + std::to_string(i) + "=v";
    ASSERT_EQ(jar.Receive(c, Http(i % 2 ? "a.example.com" : "b.example.com"), kNow), kCookieStored);
  }
  // Marks the cookies sent to b.example.com, the even-numbered ones, as used at kNow. After this,
  // the odd ones are the least recently used.
  jar.NoteSent(Http("b.example.com"), kNow);  // the even ones were used last
  // This host shares a registrable domain with the 50 above, so storing one more evicts n1, the
  // oldest cookie that was not sent, and the count stays at 50.
  ASSERT_EQ(jar.Receive("late=1", Http("example.com"), kNow), kCookieStored);
  EXPECT_EQ(jar.size(), 50u);
  EXPECT_EQ(jar.HeaderFor(Http("a.example.com"), kNow).find("n1="), std::string::npos);
  EXPECT_NE(jar.HeaderFor(Http("a.example.com"), kNow).find("n3=v"), std::string::npos);
  EXPECT_NE(jar.HeaderFor(Http("b.example.com"), kNow).find("n0=v"), std::string::npos);
  // Another domain has its own 50.
  ASSERT_EQ(jar.Receive("x=1", Http("example.org"), kNow), kCookieStored);
  EXPECT_EQ(jar.size(), 51u);

  // 3000 in all.
  CookieJar all(Suffixes());
  // 61 hosts of 50 cookies give 3050, which is 50 over the total limit. Each host has its own
  // registrable domain, so the per-domain limit is never reached, and the 50 evicted are exactly
  // site0's cookies, the first stored.
  for (int d = 0; d < 61; ++d) {
    const std::string host = "site" + std::to_string(d) + ".test";
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(all.Receive("n" + std::to_string(i) + "=v", Http(host.c_str()), kNow), kCookieStored);
    }
  }
  EXPECT_EQ(all.size(), kMaxCookies);
  EXPECT_EQ(all.HeaderFor(Http("site0.test"), kNow), "");  // the oldest went
  EXPECT_NE(all.HeaderFor(Http("site60.test"), kNow), "");
}

TEST(CookieJar, ReadsAndWritesCookiesTxt) {
  CookieJar jar(Suffixes());
  // Fields are tab-separated: domain, subdomain flag, path, secure flag, expiry (0 for a session
  // cookie), name and value. A "#HttpOnly_" prefix marks an http-only cookie; other '#' lines and
  // blank lines are comments.
  const std::string text =
      "# Netscape HTTP Cookie File\n"
      "# a comment\n"
      "\n"
      ".example.com\tTRUE\t/\tFALSE\t0\tsession\tS1\n"
      "www.example.com\tFALSE\t/docs\tTRUE\t2000000000\tsecure\tS2\r\n"
      "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t2000000000\thttponly\tS3\n"
      "example.com\tFALSE\t/\tFALSE\t0\tempty\n"                 // six fields: an empty value
      ".example.com\tTRUE\t/\tFALSE\t1000\texpired\tE\n"          // expired
      ".com\tTRUE\t/\tFALSE\t0\tsuffix\tX\n"                      // a public suffix
      "example.com\tMAYBE\t/\tFALSE\t0\tbadflag\tX\n"             // no flag
      "example.com\tFALSE\tdocs\tFALSE\t0\tbadpath\tX\n"          // no path
      "example.com\tFALSE\t/\tFALSE\tsoon\tbadtime\tX\n"          // no time
      "example.com\tFALSE\t/\tFALSE\t0\tcr\tX\rY\n"               // a control character
      "..example.com\tTRUE\t/\tFALSE\t0\tdots\tX\n"                // an empty label
      "example.com.\tFALSE\t/\tFALSE\t0\tdot\tX\n"                 // an empty last label
      ".#HttpOnly_example.com\tFALSE\t/\tFALSE\t0\thash\tX\n"      // would read back as a mark
      "not a cookie line\n";
  int skipped = -1;
  // Four lines load. The other ten, from the expired line to the final text line, are counted as
  // skipped, while comments and the blank line count as neither. The CRLF-ended line still loads.
  EXPECT_EQ(jar.LoadText(text, kNow, &skipped), 4);
  EXPECT_EQ(skipped, 10);
  EXPECT_EQ(jar.HeaderFor(Http("example.com"), kNow), "session=S1; httponly=S3; empty=");
  // The host-only "empty" cookie is not sent to the subdomain, and the secure one needs https.
  EXPECT_EQ(jar.HeaderFor(Http("www.example.com", "/docs/a"), kNow), "session=S1; httponly=S3");
  EXPECT_EQ(jar.HeaderFor(Https("www.example.com", "/docs/a"), kNow), "secure=S2; session=S1; httponly=S3");
  const std::string saved = jar.SavedText(kNow);
  // Each search starts with "\n", so each saved cookie line must follow another line. The CRLF
  // line is written back with a bare line feed, and a session cookie keeps expiry 0.
  EXPECT_NE(saved.find("\n.example.com\tTRUE\t/\tFALSE\t0\tsession\tS1\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\nwww.example.com\tFALSE\t/docs\tTRUE\t2000000000\tsecure\tS2\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\n#HttpOnly_.example.com\tTRUE\t/\tFALSE\t2000000000\thttponly\tS3\n"), std::string::npos)
      << saved;
  // What is saved reads back as the same store.
  CookieJar again(Suffixes());
  EXPECT_EQ(again.LoadText(saved, kNow, &skipped), 4);
  EXPECT_EQ(skipped, 0);
  // Saving again gives identical text, so the written order does not depend on how the store was
  // filled.
  EXPECT_EQ(again.SavedText(kNow), saved);
  // A cookie that has expired by the time of saving is left out.
  EXPECT_EQ(jar.SavedText(2000000000).find("secure"), std::string::npos);
}

}  // namespace
