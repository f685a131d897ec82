/*
 * Parses cookies and keeps them in a jar. ReadSetCookie splits a Set-Cookie value into its pair
 * and attributes, using ReadAttribute and ParseCookieDate, and stores them in SetCookieFields.
 * CookieJar::Receive then settles the expiry, the domain (checked against the public suffix list
 * and the host) and the default path, and hands the cookie to Keep. Keep replaces any cookie with
 * the same name, domain and path, then calls Evict to enforce the per-group and total limits. Goes
 * decides which cookies a request carries, HeaderFor orders them, and NoteSent refreshes their use
 * marks. LoadText and SavedText read and write cookies.txt lines, and loaded cookies pass through
 * the same Keep.
 */
#include "crawlmere/net/cookies.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "crawlmere/base/ascii.h"
#include "crawlmere/platform/public_suffix.h"

namespace {

// A Max-Age beyond this many seconds (about 300 years) counts as this.
constexpr std::int64_t kLongestMaxAge = 10'000'000'000LL;

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

// Trims only spaces and tabs; other control characters stay and are caught by HasControl.
std::string_view TrimWhite(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

// A control character: none may reach a header line or a cookies.txt line.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A tab counts as a control character here.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii::Lower(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- cookie dates ----

bool IsDateDelimiter(unsigned char c) {
  // Letters, digits, ":", bytes 0x80 and above, 0x7F and control characters other than tab are not
  // delimiters, so they stay inside tokens.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1 to max_digits digits at the start of token, then the end or a
// non-digit; their value.
bool LeadingNumber(std::string_view token, std::size_t min_digits, std::size_t max_digits, int* value) {
  // Fails if a digit sits at position max_digits or if fewer than min_digits were read. Text after
  // the digits is ignored: with max 2, "12th" gives 12 and "123" fails.
  std::size_t n = 0;
  int v = 0;
  while (n < token.size() && IsDigit(token[n])) {
    if (n == max_digits) return false;
    v = v * 10 + (token[n] - '0');
    ++n;
  }
  if (n < min_digits) return false;
  *value = v;
  return true;
}

// hms-time: three 1- or 2-digit fields with ":" between, then the end or a
// non-digit.
bool ReadTime(std::string_view token, int* hour, int* minute, int* second) {
  // Each field takes at most two digits: "1:2:3" gives 1, 2 and 3, while "123:00:00" fails because
  // its third byte is not ":". The value ranges are checked later by ParseCookieDate.
  int* fields[3] = {hour, minute, second};
  std::size_t p = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = p;
    int v = 0;
    while (p < token.size() && IsDigit(token[p]) && p - start < 2) v = v * 10 + (token[p++] - '0');
    if (p == start) return false;
    *fields[i] = v;
    if (i < 2) {
      if (p >= token.size() || token[p] != ':') return false;
      ++p;
    }
  }
  // A third field followed by another digit fails, as in "10:00:001".
  return p == token.size() || !IsDigit(token[p]);
}

int ReadMonth(std::string_view token) {
  static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, with case ignored, so "January" and "JANxyz" both give 1;
  // 0 means the token is no month.
  if (token.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (ascii::EqualsNoCase(token.substr(0, 3), kMonths[i])) return i + 1;
  }
  return 0;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Counts years as starting in March, so that a leap day falls at the end of the counted year.
  // Month 3, day 1 gives day_of_year 0 and month 2, day 1 gives 337. The final constant makes
  // 1970-01-01 equal to 0: year becomes 1969, era 4, year_of_era 369, day_of_year 306 and
  // day_of_era 135080, so 584388 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// month must be 1 to 12; ParseCookieDate only passes values from ReadMonth.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// ---- Set-Cookie attributes ----

void ReadMaxAge(std::string_view value, SetCookieFields* out) {
  // A value that does not start with a digit or "-", or that has any other character after that,
  // is ignored whole and leaves has_max_age false. "-" alone is ignored too.
  if (value.empty() || !(IsDigit(value.front()) || value.front() == '-')) return;
  const bool negative = value.front() == '-';
  std::string_view digits = negative ? value.substr(1) : value;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // from_chars fails past the int64 range, so "99999999999999999999" is clamped to kLongestMaxAge
  // like any larger value. "-5" gives -5, which Receive treats as already expired.
  if (ec != std::errc() || seconds > kLongestMaxAge) seconds = kLongestMaxAge;
  out->has_max_age = true;
  out->max_age = negative ? -seconds : seconds;
}

void ReadAttribute(std::string_view attribute, SetCookieFields* out) {
  const std::size_t eq = attribute.find('=');
  // An attribute without "=" is all name with an empty value, as with "Secure".
  const std::string_view name = TrimWhite(attribute.substr(0, eq));
  const std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimWhite(attribute.substr(eq + 1));
  if (ascii::EqualsNoCase(name, "expires")) {
    std::time_t when = 0;
    // A date that cannot be read is ignored; the cookie is still kept.
    if (ParseCookieDate(value, &when)) {
      out->has_expires = true;
      out->expires = when;
    }
  } else if (ascii::EqualsNoCase(name, "max-age")) {
    ReadMaxAge(value, out);
  } else if (ascii::EqualsNoCase(name, "domain")) {
    // An empty or oversized Domain is ignored. One leading dot is dropped and the rest is lowered:
    // ".Example.com" gives "example.com". A later Domain attribute overwrites an earlier one.
    if (value.empty() || value.size() > kMaxCookieAttributeBytes) return;
    out->domain = Lower(value.front() == '.' ? value.substr(1) : value);
  } else if (ascii::EqualsNoCase(name, "path")) {
    if (value.size() > kMaxCookieAttributeBytes) return;
    // A path not starting with "/" is stored as empty, and Receive then uses the default path; an
    // oversized path leaves the earlier value in place.
    out->path = !value.empty() && value.front() == '/' ? std::string(value) : std::string();
  } else if (ascii::EqualsNoCase(name, "secure")) {
    out->secure = true;
  } else if (ascii::EqualsNoCase(name, "httponly")) {
    out->http_only = true;
  }
}

// Any ":" counts as an IPv6 address, and any run of digits and dots counts as IPv4, "1.2.3"
// included.
bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

// The path part of a request target.
std::string_view RequestPath(std::string_view target) {
  const std::size_t query = target.find('?');
  return target.substr(0, query);
}

// expires 0 marks a session cookie, which never expires by time.
bool IsExpired(const Cookie& cookie, std::time_t now) { return cookie.expires != 0 && cookie.expires <= now; }

// Splits a cookies.txt line at its tabs.
std::vector<std::string_view> TabFields(std::string_view line) {
  // Always returns at least one field; "a\t\tb" gives three fields with an empty middle one.
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// One cookies.txt line (without its "#HttpOnly_" mark) into *cookie.
bool ReadCookieLine(std::string_view line, bool http_only, Cookie* cookie) {
  std::vector<std::string_view> fields = TabFields(line);
  // A line that ends after the name, with no tab, is read as having an empty value.
  if (fields.size() == 6) fields.emplace_back();  // an empty value
  if (fields.size() != 7) return false;
  std::string_view domain = fields[0];
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  // A name of labels: no empty one, and no "#" first (either would read
  // back as another name, or as a comment).
  if (domain.empty() || HasControl(domain) || domain.find(' ') != std::string_view::npos || domain.front() == '.' ||
      domain.front() == '#' ||
      domain.back() == '.' || domain.find("..") != std::string_view::npos) {
    return false;
  }
  // Only TRUE or FALSE, in any case, are accepted; TRUE makes a domain cookie.
  const bool subdomains = ascii::EqualsNoCase(fields[1], "TRUE");
  if (!subdomains && !ascii::EqualsNoCase(fields[1], "FALSE")) return false;
  const std::string_view path = fields[2];
  if (path.empty() || path.front() != '/' || HasControl(path)) return false;
  const bool secure = ascii::EqualsNoCase(fields[3], "TRUE");
  if (!secure && !ascii::EqualsNoCase(fields[3], "FALSE")) return false;
  std::int64_t expires = 0;
  const std::string_view when = fields[4];
  auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), expires);
  // The whole field must be a non-negative decimal number; 0 loads as a session cookie.
  if (ec != std::errc() || end != when.data() + when.size() || expires < 0) return false;
  const std::string_view name = fields[5];
  const std::string_view value = fields[6];
  if (name.empty() || HasControl(name) || HasControl(value) || name.find('=') != std::string_view::npos ||
      name.find(';') != std::string_view::npos || value.find(';') != std::string_view::npos) {
    return false;
  }
  // The same size limit as for a Set-Cookie pair.
  if (name.size() + value.size() > kMaxCookieBytes) return false;
  cookie->name = std::string(name);
  cookie->value = std::string(value);
  cookie->domain = Lower(domain);
  cookie->path = std::string(path);
  // Clamped in case time_t is narrower than 64 bits.
  cookie->expires = static_cast<std::time_t>(std::min<std::int64_t>(expires, std::numeric_limits<std::time_t>::max()));
  cookie->host_only = !subdomains;
  cookie->secure = secure;
  cookie->http_only = http_only;
  return true;
}

}  // namespace

// Gives the reason text that cookie_exchange writes to the logs; results not listed read
// "refused".
const char* CookieResultText(int result) {
  switch (result) {
    case kCookieStored:
      return "kept";
    case kCookieRemoved:
      return "expired";
    case kCookieMalformed:
      return "no name=value pair";
    case kCookieControl:
      return "a control character in it";
    case kCookieTooLarge:
      return "larger than 4096 bytes";
    case kCookieForeignDomain:
      return "its Domain is not the server's";
    case kCookiePublicSuffix:
      return "its Domain is a public suffix";
    case kCookieInsecure:
      return "Secure over plain http";
    default:
      return "refused";
  }
}

// Tokens may come in any order. Each token is tried as a time, then a day, then a month, then a
// year, and fills the first slot that is still empty. So "9" fills the day before any year, while
// "2024" skips the day (more than two digits) and becomes the year. Extra tokens are ignored.
bool ParseCookieDate(std::string_view text, std::time_t* out) {
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[p]))) ++p;
    const std::size_t start = p;
    while (p < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[p]))) ++p;
    const std::string_view token = text.substr(start, p - start);
    // An empty token means only delimiters were left.
    if (token.empty()) break;
    if (!have_time && ReadTime(token, &hour, &minute, &second)) {
      have_time = true;
    } else if (!have_day && LeadingNumber(token, 1, 2, &day)) {
      have_day = true;
    } else if (!have_month && (month = ReadMonth(token)) != 0) {
      have_month = true;
    } else if (!have_year && LeadingNumber(token, 2, 4, &year)) {
      have_year = true;
    }
  }
  // Two-digit years are mapped to full years: 70 becomes 1970 and 69 becomes 2069.
  if (have_year && year >= 70 && year <= 99) year += 1900;
  if (have_year && year >= 0 && year <= 69) year += 2000;
  if (!have_time || !have_day || !have_month || !have_year) return false;
  // Month needs no check here, since ReadMonth only returns 1 to 12.
  if (day < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  if (day > DaysInMonth(year, month)) return false;
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // This rejects dates that a 32-bit time_t could not hold.
  if (seconds > static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max())) return false;
  *out = static_cast<std::time_t>(seconds);
  return true;
}

// Any control character other than tab rejects the whole value. Tabs may surround the pair and the
// attributes but not sit inside them. Attributes are split at ";" and read in order, so later ones
// override earlier ones.
int ReadSetCookie(std::string_view text, SetCookieFields* out) {
  *out = SetCookieFields{};
  for (char c : text) {
    if (c != '\t' && IsControl(static_cast<unsigned char>(c))) return kCookieControl;
  }
  const std::size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  const std::size_t eq = pair.find('=');
  // A first part with no "=", as in "foo; Path=/", is malformed.
  if (eq == std::string_view::npos) return kCookieMalformed;
  const std::string_view name = TrimWhite(pair.substr(0, eq));
  const std::string_view value = TrimWhite(pair.substr(eq + 1));
  // "=v" has an empty name and is rejected; an empty value is allowed.
  if (name.empty()) return kCookieMalformed;
  // A tab may only surround the pair: inside, it would split a cookies.txt line.
  if (HasControl(name) || HasControl(value)) return kCookieControl;
  if (name.size() + value.size() > kMaxCookieBytes) return kCookieTooLarge;
  out->name = std::string(name);
  out->value = std::string(value);
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    ReadAttribute(rest.substr(0, next), out);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  // A Domain or Path may still hold an inner tab, because trimming only removes tabs at the edges.
  if (HasControl(out->domain) || HasControl(out->path)) return kCookieControl;
  return kCookieStored;
}

// "a.example.com" matches "example.com", but "badexample.com" does not, because a dot must come
// before the domain. For IP address hosts only exact equality matches.
bool CookieDomainMatch(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size() || IsIpAddress(host)) return false;
  return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

// "/docs" matches "/docs" and "/docs/x" but not "/docsx"; "/docs/" matches "/docs/x".
bool CookiePathMatch(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (cookie_path.empty() || request_path.size() < cookie_path.size() ||
      request_path.substr(0, cookie_path.size()) != cookie_path) {
    return false;
  }
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Keeps everything before the last "/": "/a/b/c" gives "/a/b" and "/a" gives "/". An empty or
// relative path gives "/".
std::string DefaultCookiePath(std::string_view request_path) {
  request_path = RequestPath(request_path);
  if (request_path.empty() || request_path.front() != '/') return "/";
  const std::size_t last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// Max-Age wins over Expires. A Max-Age of 0 or less sets expires to 1, which is already past, so
// Keep deletes any same cookie and returns kCookieRemoved. With no list, a Domain other than the
// host is rejected, and a Domain equal to the host stays a domain cookie.
int CookieJar::Receive(std::string_view set_cookie, const CookieOrigin& origin, std::time_t now) {
  SetCookieFields fields;
  const int read = ReadSetCookie(set_cookie, &fields);
  if (read != kCookieStored) return read;
  Cookie cookie;
  cookie.name = std::move(fields.name);
  cookie.value = std::move(fields.value);
  if (fields.has_max_age) {
    cookie.expires = fields.max_age <= 0 ? 1 : now + static_cast<std::time_t>(fields.max_age);
  } else if (fields.has_expires) {
    cookie.expires = fields.expires <= 0 ? 1 : fields.expires;
  }
  std::string domain = fields.domain;
  const bool public_suffix =
      !domain.empty() && (suffixes_ != nullptr ? suffixes_->IsPublicSuffix(domain) : domain != origin.host);
  // With a list, a Domain that is a public suffix is accepted only when it equals the host, and
  // then it becomes host-only.
  if (public_suffix) {
    // The server's own name may be a public suffix: the cookie is its alone.
    if (domain != origin.host) return kCookiePublicSuffix;
    domain.clear();
  }
  if (!domain.empty()) {
    if (!CookieDomainMatch(origin.host, domain)) return kCookieForeignDomain;
    cookie.host_only = false;
    cookie.domain = domain;
  } else {
    cookie.host_only = true;
    cookie.domain = origin.host;
  }
  cookie.path = fields.path.empty() ? DefaultCookiePath(origin.path) : fields.path;
  cookie.secure = fields.secure;
  cookie.http_only = fields.http_only;
  // Rejected before Keep, so an existing cookie is left untouched.
  if (cookie.secure && !origin.https) return kCookieInsecure;
  return Keep(std::move(cookie), origin.https, now);
}

// A cookie is identified by name, domain and path together. A replacement keeps the old created
// mark, so header order stays the same. A secure cookie is never replaced over plain http. An
// expired cookie still deletes its match, counted in changes_, and returns kCookieRemoved.
int CookieJar::Keep(Cookie cookie, bool from_https, std::time_t now) {
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    // Plain http may not replace what only https may read.
    if (same->secure && !from_https) return kCookieInsecure;
    cookie.created = same->created;
    cookies_.erase(same);
    ++changes_;
  } else {
    // The same sequence_ counter gives out both created and used marks, so every mark is distinct.
    cookie.created = ++sequence_;
  }
  if (IsExpired(cookie, now)) return kCookieRemoved;
  cookie.used = ++sequence_;
  // The group is copied before the move, because Evict needs it after the cookie is gone from this
  // variable.
  cookie.group = Group(cookie.domain);
  const std::string group = cookie.group;
  cookies_.push_back(std::move(cookie));
  ++changes_;
  Evict(group, now);
  return kCookieStored;
}

// The group is the registrable domain from the suffix list. Without a list, for an IP address, or
// when no registrable domain exists, it is the domain itself.
std::string CookieJar::Group(const std::string& domain) const {
  if (suffixes_ == nullptr || IsIpAddress(domain)) return domain;
  std::string registrable = suffixes_->RegistrableDomain(domain);
  return registrable.empty() ? domain : registrable;
}

// Expired cookies are removed from the whole jar first. Then, while the group holds more than
// kMaxCookiesPerDomain cookies, its least recently used one is removed. After that the whole jar
// is trimmed the same way down to kMaxCookies.
void CookieJar::Evict(const std::string& group, std::time_t now) {
  std::erase_if(cookies_, [now](const Cookie& c) { return IsExpired(c, now); });
  auto least_used = [this](auto&& in_scope) {
    auto victim = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      if (in_scope(*it) && (victim == cookies_.end() || it->used < victim->used)) victim = it;
    }
    if (victim != cookies_.end()) cookies_.erase(victim);
  };
  for (;;) {
    const auto count = std::count_if(cookies_.begin(), cookies_.end(),
                                     [&](const Cookie& c) { return c.group == group; });
    if (static_cast<std::size_t>(count) <= kMaxCookiesPerDomain) break;
    least_used([&](const Cookie& c) { return c.group == group; });
  }
  while (cookies_.size() > kMaxCookies) least_used([](const Cookie&) { return true; });
}

// A host-only cookie needs the exact host, while a domain cookie also goes to subdomains. An empty
// request path counts as "/".
bool CookieJar::Goes(const Cookie& cookie, const CookieOrigin& origin, std::time_t now) const {
  if (IsExpired(cookie, now)) return false;
  if (cookie.host_only ? origin.host != cookie.domain : !CookieDomainMatch(origin.host, cookie.domain)) return false;
  std::string_view path = RequestPath(origin.path);
  if (path.empty()) path = "/";
  if (!CookiePathMatch(path, cookie.path)) return false;
  if (cookie.secure && !origin.https) return false;
  // Nothing that could end a header line ever goes out.
  return !HasControl(cookie.name) && !HasControl(cookie.value);
}

// Longer cookie paths go first; among equal lengths, older cookies go first. So a "/a/b" cookie
// comes before a "/" cookie.
std::string CookieJar::HeaderFor(const CookieOrigin& origin, std::time_t now) const {
  std::vector<const Cookie*> going;
  for (const Cookie& cookie : cookies_) {
    if (Goes(cookie, origin, now)) going.push_back(&cookie);
  }
  std::sort(going.begin(), going.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* cookie : going) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

// Each matching cookie gets a new, higher used mark, so afterwards eviction follows the order in
// which cookies were sent.
void CookieJar::NoteSent(const CookieOrigin& origin, std::time_t now) {
  for (Cookie& cookie : cookies_) {
    if (Goes(cookie, origin, now)) cookie.used = ++sequence_;
  }
}

// Lines end at "\n", with an optional "\r". Blank lines and "#" lines are skipped, except lines
// starting "#HttpOnly_", which are cookies. Bad or expired lines count in *skipped. Keep runs as
// if over https, so a cookie repeated later in the file replaces the earlier one, and both count
// as kept.
int CookieJar::LoadText(std::string_view text, std::time_t now, int* skipped) {
  int kept = 0;
  *skipped = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool http_only = false;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
      http_only = true;
      line.remove_prefix(kHttpOnly.size());
    } else if (TrimWhite(line).empty() || line.front() == '#') {
      continue;
    }
    Cookie cookie;
    if (!ReadCookieLine(line, http_only, &cookie) || IsExpired(cookie, now)) {
      ++*skipped;
      continue;
    }
    // A domain cookie for a public suffix would go to every site under it.
    if (!cookie.host_only && (suffixes_ == nullptr || suffixes_->IsPublicSuffix(cookie.domain))) {
      ++*skipped;
      continue;
    }
    if (Keep(std::move(cookie), true, now) == kCookieStored) {
      ++kept;
    } else {
      ++*skipped;
    }
  }
  return kept;
}

// Writes cookies in creation order, so reloading the file rebuilds the same header order. A
// leading "." marks a domain cookie, which LoadText strips again. Session cookies are written with
// 0.
std::string CookieJar::SavedText(std::time_t now) const {
  std::vector<const Cookie*> alive;
  for (const Cookie& cookie : cookies_) {
    if (!IsExpired(cookie, now)) alive.push_back(&cookie);
  }
  std::sort(alive.begin(), alive.end(), [](const Cookie* a, const Cookie* b) { return a->created < b->created; });
  std::string text = "# Netscape HTTP Cookie File\n# The cookies of a crawlmere run: keep this file private.\n\n";
  for (const Cookie* c : alive) {
    if (c->http_only) text += "#HttpOnly_";
    if (!c->host_only) text += ".";
    text += c->domain + "\t" + (c->host_only ? "FALSE" : "TRUE") + "\t" + c->path + "\t" + (c->secure ? "TRUE" : "FALSE") +
            "\t" + std::to_string(static_cast<long long>(c->expires)) + "\t" + c->name + "\t" + c->value + "\n";
  }
  return text;
}
