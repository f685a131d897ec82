#pragma once
// Rate limits (with RateLimits on): when an answer that a busy server sends
// (429 Too Many Requests, 503 Service Unavailable) is asked again, and how
// long the crawl waits first; and the pause between requests.
#include <ctime>
#include <string_view>

// Retries of one document after busy answers, at most.
constexpr int kMaxRateLimitRetries = 3;
// Longest wait a server may ask for; a longer one fails the document.
constexpr long kMaxRetryWaitSeconds = 600;

// Seconds to wait that a Retry-After value asks for, counted from now: a
// count of seconds (a count too large for a long reads as LONG_MAX), or an
// HTTP date (0 when it is past). -1 when the value is neither (empty,
// negative, junk), so that the back-off applies.
[[nodiscard]] long RetryAfterSeconds(std::string_view value, std::time_t now);

enum RetryVerdict : int {
  kNoRetry = 0,        // not a busy answer, or the retries are used up
  kRetryAfterWait = 1, // ask again after wait_seconds
  kWaitTooLong = 2,    // the server asks for more than kMaxRetryWaitSeconds
};
struct RetryDecision {
  RetryVerdict verdict = kNoRetry;
  long wait_seconds = 0;      // the wait (asked for, or the back-off)
  bool from_server = false;   // the wait is the server's Retry-After
};
// What to do about an answer of this status whose Retry-After value is
// retry_after (empty when it had none), after retries_done retries of the
// same document: 429 and 503 are asked again, at most kMaxRateLimitRetries
// times, after the server's wait or, without a readable one, a back-off of
// 1, 2, 4 ... seconds.
[[nodiscard]] RetryDecision DecideRetry(int status, std::string_view retry_after, int retries_done,
                                        std::time_t now);
