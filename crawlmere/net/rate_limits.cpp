/*
 * Reads Retry-After values and decides whether a busy answer is asked again. RetryAfterSeconds
 * takes either a count of digits, clamped on overflow, or a date that passes a month-and-time
 * check before ParseHttpDate reads it. DecideRetry uses that wait, or a doubling back-off when the
 * value gives -1, and fails the document when the wait passes the limit.
 */
#include "crawlmere/net/rate_limits.h"

#include <climits>
#include <string>

#include "crawlmere/base/ascii.h"
#include "crawlmere/net/http_response.h"

namespace {

constexpr const char* kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!ascii::IsDigit(c)) return false;
  }
  return true;
}

// An HTTP date names a month and a time of day; the date reader takes
// anything, so other text is refused here.
bool LooksLikeDate(std::string_view text) {
  const std::string lower = ascii::ToLower(text);
  bool month = false;
  for (const char* name : kMonthNames) month = month || lower.find(name) != std::string::npos;
  bool digit = false;
  for (char c : lower) digit = digit || ascii::IsDigit(c);
  return month && digit && lower.find(':') != std::string::npos;
}

}  // namespace

long RetryAfterSeconds(std::string_view value, std::time_t now) {
  value = TrimBlanks(value);
  if (AllDigits(value)) {
    long seconds = 0;
    for (char c : value) {
      const int digit = c - '0';
      // The check runs before seconds * 10 + digit, so the sum never overflows; with a 64-bit
      // long, a 20-digit count returns LONG_MAX.
      if (seconds > (LONG_MAX - digit) / 10) return LONG_MAX;
      seconds = seconds * 10 + digit;
    }
    return seconds;
  }
  if (!LooksLikeDate(value)) return -1;
  const std::time_t when = ParseHttpDate(std::string(value).c_str());
  if (when <= 0) return -1;
  return when > now ? static_cast<long>(when - now) : 0;
}

RetryDecision DecideRetry(int status, std::string_view retry_after, int retries_done, std::time_t now) {
  RetryDecision decision;
  if ((status != 429 && status != 503) || retries_done < 0 || retries_done >= kMaxRateLimitRetries) return decision;
  const long asked = RetryAfterSeconds(retry_after, now);
  decision.from_server = asked >= 0;
  // With retries_done limited to 0, 1 or 2 above, the back-off is 1, 2 or 4 seconds.
  decision.wait_seconds = asked >= 0 ? asked : 1L << retries_done;
  decision.verdict = decision.wait_seconds > kMaxRetryWaitSeconds ? kWaitTooLong : kRetryAfterWait;
  return decision;
}
