// The decoding of whole answers as they stream into the spool: heads kept
// or trimmed, interim heads passed over, bodies undone, whatever the cuts
// between the pieces received; broken answers and decompression bombs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crawlmere/net/response_decoder.h"
#include "tests/support/codings.h"

namespace {

// Result of one Feed run: the bytes that reached the spool, plus how and why the decoder stopped.
struct Decoded {
  std::string out;
  ResponseStep step = kResponseMore;  // the last answer of Take, or of Finish
  std::string reason;
  bool ended_early = false;  // Take answered kResponseEnd
};

// Builds the settings from four switches. head defaults to false, so most cases describe the
// answer to a GET, and the limits keep the struct's own defaults.
ResponseDecoding How(bool interim, bool transfer, bool content, bool head = false) {
  ResponseDecoding how;
  how.interim_heads = interim;
  how.transfer_codings = transfer;
  how.content_codings = content;
  how.head_request = head;
  return how;
}

// Every undoing setting on, for an answer that is not to HEAD.
const ResponseDecoding kAll = How(true, true, true);

// Feeds answer cut at the listed positions, then ends it (Finish) unless
// the decoder already stopped.
Decoded Feed(const ResponseDecoding& how, const std::string& answer, std::vector<std::size_t> cuts = {}) {
  Decoded run;
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream grows buffer as it is written, but buffer and size are only up to date after
  // fflush or fclose. That is why written() is checked after the fflush, and the text is copied
  // only after the fclose.
  std::FILE* out = open_memstream(&buffer, &size);
  {
    // The decoder lives in the inner block, so it is destroyed before its stream is closed.
    ResponseDecoder decoder(how, out);
    // The answer's own size becomes the last end, so the final Take runs to the end; with no cuts
    // the whole answer goes in one Take. A cut at 0 makes the first Take empty, which is one of
    // the cuts the tests try.
    cuts.push_back(answer.size());
    std::size_t from = 0;
    bool stopped = false;
    for (std::size_t end : cuts) {
      run.step = decoder.Take(answer.data() + from, end - from);
      from = end;
      // Any step other than kResponseMore stops the feeding, and the rest of the answer is never
      // given to the decoder; the "stray" bytes after a final chunk rely on this.
      if (run.step != kResponseMore) {
        stopped = true;
        run.ended_early = run.step == kResponseEnd;
        break;
      }
    }
    // Finish stands for the server closing the connection, so it is called only when no Take has
    // already stopped the decoder.
    if (!stopped) run.step = decoder.Finish();
    run.reason = decoder.reason();
    std::fflush(out);
    // Checked on every run: the decoder's count of bytes written must match what reached the
    // memory stream.
    EXPECT_EQ(decoder.written(), static_cast<long long>(size));
  }
  std::fclose(out);
  run.out.assign(buffer, size);
  std::free(buffer);
  return run;
}

// Shared page text that the decoded bodies are compared against.
const std::string kPage = codings::PageText(3000, 11);

// One answer as the server sends it, and the exact bytes the decoder must spool for it.
struct AnswerCase {
  const char* what;
  ResponseDecoding how;
  std::string answer;
  std::string spooled;
};

std::vector<AnswerCase> AnswerCases() {
  // The status line and one header without the blank line, so each case adds its own coding lines
  // and the end of the head.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  // Under kAll, the lines of undone codings are removed, and Content-Length goes with them. A line
  // stays when its setting is off or its coding is unknown. HEAD and 304 answers keep every line
  // because they have no body to undo. Input without an HTTP status line is passed on as it is.
  return {
      {"chunked gzip: both undone, their lines gone", kAll,
       ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
           codings::Chunked(codings::Gzip(kPage), {100, 7, 1}),
       ok + "\r\n" + kPage},
      {"length and gzip: the length goes with the coding", kAll,
       ok + "Content-Length: " + std::to_string(codings::Gzip(kPage).size()) +
           "\r\nContent-Encoding: gzip\r\nX-After: 1\r\n\r\n" + codings::Gzip(kPage),
       ok + "X-After: 1\r\n\r\n" + kPage},
      {"deflate without a wrapper", kAll, ok + "Content-Encoding: deflate\r\n\r\n" + codings::RawDeflate(kPage),
       ok + "\r\n" + kPage},
      {"brotli chunked with trailers", kAll,
       ok + "Content-Encoding: br\r\nTransfer-Encoding: chunked\r\n\r\n" +
           codings::Chunked(codings::Brotli(kPage), {5}, "X-Check: 1\r\n"),
       ok + "\r\n" + kPage},
      {"two content codings, undone in reverse", kAll,
       ok + "Content-Encoding: gzip, br\r\n\r\n" + codings::Brotli(codings::Gzip(kPage)), ok + "\r\n" + kPage},
      {"gzip as a transfer coding before chunked", kAll,
       ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + codings::Chunked(codings::Gzip(kPage), {64}),
       ok + "\r\n" + kPage},
      {"chunked alone", How(true, true, false), ok + "Transfer-Encoding: chunked\r\n\r\n" + codings::Chunked("abc", {1}),
       ok + "\r\nabc"},
      {"chunked left alone without the transfer setting", How(false, false, true),
       ok + "Transfer-Encoding: chunked\r\n\r\n" + codings::Chunked("abc", {1}),
       ok + "Transfer-Encoding: chunked\r\n\r\n" + codings::Chunked("abc", {1})},
      {"gzip inside chunks left alone when the chunks are", How(false, false, true),
       ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + codings::Chunked("xyz", {}),
       ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + codings::Chunked("xyz", {})},
      {"gzip left alone without the content setting", How(true, true, false),
       ok + "Content-Encoding: gzip\r\n\r\n" + codings::Gzip("abc"),
       ok + "Content-Encoding: gzip\r\n\r\n" + codings::Gzip("abc")},
      {"unknown coding left as it came", kAll, ok + "Content-Encoding: zstd\r\n\r\nopaque",
       ok + "Content-Encoding: zstd\r\n\r\nopaque"},
      {"identity changes nothing but its line", kAll, ok + "Content-Encoding: identity\r\n\r\nplain",
       ok + "\r\nplain"},
      {"interim heads passed over", kAll,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + ok + "\r\nbody",
       ok + "\r\nbody"},
      {"interim heads kept without the setting", How(false, false, true),
       "HTTP/1.1 100 Continue\r\n\r\n" + ok + "\r\nbody", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "\r\nbody"},
      {"answer to HEAD: its head only, lines kept", How(true, true, true, true),
       ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n",
       ok + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"},
      {"304 has no body", kAll, "HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n"},
      {"bare line feeds and a folded line", kAll,
       "HTTP/1.1 200 OK\nContent-Encoding: gzip,\n identity\nX: 1\n\n" + codings::Gzip("folded"),
       "HTTP/1.1 200 OK\nX: 1\n\nfolded"},
      {"no HTTP head: passed on", kAll, "<html>old server</html>", "<html>old server</html>"},
      {"HTTP/1.0 answer read until the end", kAll, "HTTP/1.0 200 OK\r\n\r\nall of it", "HTTP/1.0 200 OK\r\n\r\nall of it"},
      {"empty gzip body", kAll, ok + "Content-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", ok + "\r\n"},
      {"head cut short", kAll, "HTTP/1.1 200 OK\r\nContent-Ty", "HTTP/1.1 200 OK\r\nContent-Ty"},
  };
}

// Each case is fed whole and then split in two at every position from 0 to its size. That makes
// size + 1 extra runs, each of which must spool the same bytes and never report a broken answer.
TEST(ResponseDecoder, AnswersSpoolAsABrowserShowsThemAtEveryCut) {
  for (const AnswerCase& c : AnswerCases()) {
    Decoded whole = Feed(c.how, c.answer);
    // The reason is printed to show why the decoder refused a case meant to pass.
    EXPECT_NE(whole.step, kResponseBroken) << c.what << ": " << whole.reason;
    EXPECT_EQ(whole.out, c.spooled) << c.what;
    for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
      Decoded two = Feed(c.how, c.answer, {cut});
      EXPECT_EQ(two.out, c.spooled) << c.what << " cut at " << cut;
      EXPECT_NE(two.step, kResponseBroken) << c.what << " cut at " << cut;
    }
  }
}

// The decoder can tell where an answer ends from the answer itself when it is chunked or to HEAD.
// Only then does it answer kResponseEnd from Take, before the server closes.
TEST(ResponseDecoder, CompleteAnswersEndWithoutWaitingForTheServer) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The final zero chunk ends the answer, so Take stops with kResponseEnd and "stray" is never
  // spooled. The output also shows the chunked line taken out of the head.
  Decoded chunked = Feed(kAll, head + codings::Chunked("abc", {}) + "stray");
  EXPECT_TRUE(chunked.ended_early);
  EXPECT_EQ(chunked.out, "HTTP/1.1 200 OK\r\n\r\nabc");
  // The answer to HEAD ends at its blank line even though Content-Length announces 9 bytes.
  Decoded head_only = Feed(How(true, true, true, true), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n");
  EXPECT_TRUE(head_only.ended_early);
  // Without chunks the end is where the server stops.
  Decoded until_close = Feed(kAll, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_FALSE(until_close.ended_early);
  // Here kResponseEnd comes from Finish, not from Take.
  EXPECT_EQ(until_close.step, kResponseEnd);
}

struct BrokenCase {
  const char* what;
  std::string answer;
  std::string reason;  // empty: not broken
};

std::vector<BrokenCase> BrokenCases() {
  const std::string gz = codings::Gzip(kPage);
  const std::string chunked_gzip = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n";
  // Bytes 20 through 59 of the coded page are overwritten with 0xff, so the coded page must be
  // longer than 60 bytes.
  std::string corrupt = gz;
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] = '\xff';
  // Reasons are compared exactly. In the length case the reason is built as "N of M bytes
  // received" with the real counts. A 404 answer cut short ends normally, but its corrupt gzip is
  // still reported as broken.
  return {
      {"corrupt gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + corrupt, "corrupt gzip data"},
      {"corrupt brotli", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + std::string(40, '\xff'),
       "corrupt brotli data"},
      {"gzip cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2),
       "gzip data ended early"},
      {"gzip shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(gz.size() + 10) +
           "\r\nContent-Encoding: gzip\r\n\r\n" + gz,
       std::to_string(gz.size()) + " of " + std::to_string(gz.size() + 10) + " bytes received"},
      {"chunks cut short", chunked_gzip + codings::Chunked(gz, {50}).substr(0, 80),
       "chunked body ended before its last chunk"},
      {"trailers cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: 1\r\n",
       "chunked body ended before its last chunk"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "bad chunk size"},
      {"chunk longer than said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "chunk data not ended by a line end"},
      {"an error page cut short is no broken document",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nnot f", ""},
      {"an error page's corrupt gzip is", "HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\n\r\n" + corrupt,
       "corrupt gzip data"},
  };
}

// Answers longer than 400 bytes are cut every 7 bytes rather than at each byte, to keep the runs
// bounded. At every cut the step and the exact reason must match; an empty reason means the run
// must end with kResponseEnd.
TEST(ResponseDecoder, BrokenAnswersAreToldWithTheirReasonAtEveryCut) {
  for (const BrokenCase& c : BrokenCases()) {
    for (std::size_t cut = 0; cut <= c.answer.size(); cut += (c.answer.size() > 400 ? 7 : 1)) {
      Decoded run = Feed(kAll, c.answer, {cut});
      if (c.reason.empty()) {
        // The reason is printed in case the decoder wrongly called the answer broken.
        EXPECT_EQ(run.step, kResponseEnd) << c.what << " cut at " << cut << ": " << run.reason;
      } else {
        EXPECT_EQ(run.step, kResponseBroken) << c.what << " cut at " << cut;
        EXPECT_EQ(run.reason, c.reason) << c.what << " cut at " << cut;
      }
    }
  }
}

TEST(ResponseDecoder, DecompressionBombsStopAtTheLimitsWithBoundedOutput) {
  // 20 << 20 is 20971520 zero bytes.
  const std::string zeros(20 << 20, '\0');  // 20 MB of zero bytes
  const std::string gzip_bomb = codings::Gzip(zeros);
  const std::string brotli_bomb = codings::Brotli(zeros);
  // These asserts make sure the inputs really are tiny against their output, so the ratio limit
  // can trip.
  ASSERT_LT(gzip_bomb.size(), 100000u);
  ASSERT_LT(brotli_bomb.size(), 10000u);
  // 3 << 20 is 3145728 bytes of page text.
  const std::string page = codings::PageText(3 << 20, 5);  // 3 MB that compress as pages do
  // The expected reasons show that the first two limit fields are the byte limit and the ratio;
  // {100000, 0, 0} sets only the byte limit.
  struct BombCase {
    const char* what;
    std::string coding;
    std::string body;
    DecodeLimits limits;
    std::string reason;
    long long most_out;  // bound on the bytes spooled; 0: the ratio's bound
  } cases[] = {
      {"gzip over the ratio", "gzip", gzip_bomb, {1LL << 30, 200, 1 << 20},
       "decoded document more than 200 times its compressed size", 0},
      {"brotli over the ratio", "br", brotli_bomb, {1LL << 30, 200, 1 << 20},
       "decoded document more than 200 times its compressed size", 0},
      {"gzip over the size", "gzip", gzip_bomb, {100000, 0, 0}, "decoded document larger than 100000 bytes", 100000},
      {"gzip of gzip", "gzip, gzip", codings::Gzip(gzip_bomb), {1LL << 30, 200, 1 << 20},
       "decoded document more than 200 times its compressed size", 0},
      {"a large real page passes", "gzip", codings::Gzip(page), ProgramDecodeLimits(0), "", 4 << 20},
      {"the program's limits stop a bomb", "gzip", gzip_bomb, ProgramDecodeLimits(0),
       "decoded document more than 200 times its compressed size", 0},
      {"MaxDocumentSize applies to decoded bytes", "gzip", codings::Gzip(page), ProgramDecodeLimits(500000),
       "decoded document larger than 500000 bytes", 500000},
  };
  // Each case is fed both in 32768-byte pieces and in one piece, because the ratio is checked
  // against the coded bytes received so far.
  for (const BombCase& c : cases) {
    ResponseDecoding how = kAll;
    how.limits = c.limits;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Encoding: " + c.coding + "\r\n\r\n" + c.body;
    // 1 << 30 is larger than any answer here, so it leaves the cut list empty and the answer goes
    // in one piece.
    for (std::size_t piece : {std::size_t{32768}, std::size_t{1} << 30}) {
      std::vector<std::size_t> cuts;
      // Cuts fall at each multiple of the piece size below the answer's size.
      for (std::size_t at = piece; at < answer.size(); at += piece) cuts.push_back(at);
      Decoded run = Feed(how, answer, cuts);
      // The ratio is checked against the coded bytes received so far: the
      // output stays within it, and one decoder's buffer beyond.
      const long long bound = c.most_out > 0 ? c.most_out
                                             : std::max<long long>(c.limits.ratio_floor,
                                                                   c.limits.ratio * static_cast<long long>(c.body.size())) +
                                                   64 + 32768;
      EXPECT_LE(static_cast<long long>(run.out.size()), bound) << c.what;
      if (c.reason.empty()) {
        EXPECT_EQ(run.step, kResponseEnd) << c.what << ": " << run.reason;
        // A passing page is spooled with its head in front, so the output must be longer than the
        // page and end with all of it.
        EXPECT_TRUE(run.out.size() > page.size() && run.out.compare(run.out.size() - page.size(), page.size(), page) == 0)
            << c.what;
      } else {
        EXPECT_EQ(run.step, kResponseBroken) << c.what;
        EXPECT_EQ(run.reason, c.reason) << c.what;
      }
    }
  }
}

// ProgramDecodeLimits takes the byte limit from MaxDocumentSize. 0 gives kDecodedDocumentLimit, a
// smaller value is used as it is, and a larger one is held at kDecodedDocumentLimit. The ratio and
// its floor never change.
TEST(ResponseDecoder, ProgramLimitsFollowMaxDocumentSize) {
  struct LimitCase {
    long max_document_size;
    long long most_bytes;
  } cases[] = {{0, kDecodedDocumentLimit}, {5000, 5000}, {kDecodedDocumentLimit + 1L, kDecodedDocumentLimit}};
  for (const LimitCase& c : cases) {
    const DecodeLimits limits = ProgramDecodeLimits(c.max_document_size);
    EXPECT_EQ(limits.most_bytes, c.most_bytes) << c.max_document_size;
    EXPECT_EQ(limits.ratio, kDecodedRatioLimit);
    EXPECT_EQ(limits.ratio_floor, kDecodedRatioFloor);
  }
}

}  // namespace
