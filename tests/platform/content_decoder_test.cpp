// The streaming content decoders: every coding decodes whole, in pieces cut
// at every point, into any output room; corrupt and truncated streams are
// told apart from whole ones; coding names are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/platform/content_decoder.h"
#include "tests/support/codings.h"

namespace {

// What DecodePieces got: the decoded text, whether the decoder called the stream corrupt, and
// whether it reports the stream ended.
struct Decoded {
  std::string text;
  bool corrupt = false;
  bool ended = false;
};

// Decodes coded given in pieces cut at the listed positions, with room
// bytes of output per call.
Decoded DecodePieces(ContentCoding coding, const std::string& coded, const std::vector<std::size_t>& cuts,
                     std::size_t room = 4096) {
  Decoded result;
  std::unique_ptr<ContentDecoder> decoder = ContentDecoder::Make(coding);
  // Codings with no decoder give null, which counts as corrupt here.
  if (decoder == nullptr) {
    result.corrupt = true;
    return result;
  }
  std::vector<char> out(room);
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(coded.size());
  for (std::size_t end : ends) {
    std::size_t at = from;
    // Decode is called again on the same piece until it reports the end, asks for input or finds
    // corruption. Any other result means the output room filled, so the loop goes on with the
    // bytes not yet used.
    for (;;) {
      std::size_t used = 0, made = 0;
      const DecodeResult r = decoder->Decode(coded.data() + at, end - at, &used, out.data(), room, &made);
      EXPECT_LE(used, end - at);
      EXPECT_LE(made, room);
      at += used;
      result.text.append(out.data(), made);
      if (r == kDecodeCorrupt) {
        result.corrupt = true;
        return result;
      }
      if (r == kDecodeEnd) {
        // Once ended, the decoder must take every byte it is given, so trailing bytes and later
        // pieces are consumed and ignored.
        EXPECT_EQ(at, end) << "bytes after the end are taken";
        break;
      }
      if (r == kDecodeNeedInput) {
        EXPECT_EQ(at, end) << "asks for input while holding some";
        break;
      }
    }
    from = end;
  }
  // ended is asked of the decoder, since the last call may have asked for input.
  result.ended = decoder->ended();
  return result;
}

struct CodingCase {
  const char* name;
  ContentCoding coding;
  std::string (*encode)(std::string_view);
};

// Streams with and without the zlib wrapper both go to kCodingDeflate, so the deflate decoder must
// read either form.
const CodingCase kCodings[] = {
    {"gzip", kCodingGzip, codings::Gzip},
    {"zlib deflate", kCodingDeflate, codings::Zlib},
    {"raw deflate", kCodingDeflate, codings::RawDeflate},
    {"brotli", kCodingBrotli, codings::Brotli},
};

TEST(ContentDecoder, EveryCodingDecodesWholeAndInPiecesCutAnywhere) {
  const std::vector<std::string> texts = {"", "a", "hello, world\n", codings::PageText(3000)};
  for (const CodingCase& c : kCodings) {
    for (const std::string& text : texts) {
      const std::string coded = c.encode(text);
      // Even empty text codes to some bytes, which the cuts below need.
      ASSERT_FALSE(coded.empty()) << c.name;
      Decoded whole = DecodePieces(c.coding, coded, {});
      EXPECT_EQ(whole.text, text) << c.name;
      EXPECT_TRUE(whole.ended) << c.name;
      EXPECT_FALSE(whole.corrupt) << c.name;
      // Each cut from 0 to the coded size is tried, then a cut after every byte.
      for (std::size_t cut = 0; cut <= coded.size(); ++cut) {
        Decoded two = DecodePieces(c.coding, coded, {cut});
        EXPECT_EQ(two.text, text) << c.name << " cut at " << cut;
        EXPECT_TRUE(two.ended) << c.name << " cut at " << cut;
      }
      std::vector<std::size_t> every;
      for (std::size_t i = 1; i < coded.size(); ++i) every.push_back(i);
      EXPECT_EQ(DecodePieces(c.coding, coded, every).text, text) << c.name << " byte by byte";
    }
  }
}

TEST(ContentDecoder, SmallOutputRoomGivesEverythingAcrossCalls) {
  const std::string text = codings::PageText(200000, 7);
  for (const CodingCase& c : kCodings) {
    // A room of 1 makes the decoder give one byte per call.
    for (std::size_t room : {1u, 7u, 4096u}) {
      Decoded d = DecodePieces(c.coding, c.encode(text), {}, room);
      EXPECT_EQ(d.text.size(), text.size()) << c.name << " room " << room;
      // EXPECT_TRUE keeps a failure from printing both 200000-byte texts.
      EXPECT_TRUE(d.text == text) << c.name << " room " << room;
      EXPECT_TRUE(d.ended) << c.name;
    }
  }
}

TEST(ContentDecoder, TruncatedStreamIsNotEndedAndCorruptStreamIsRefused) {
  const std::string text = codings::PageText(5000, 3);
  for (const CodingCase& c : kCodings) {
    const std::string coded = c.encode(text);
    // Each stream is cut to its first byte, to half its length, and to all but its last byte.
    for (std::size_t keep : {std::size_t{1}, coded.size() / 2, coded.size() - 1}) {
      Decoded d = DecodePieces(c.coding, coded.substr(0, keep), {});
      EXPECT_FALSE(d.ended) << c.name << " cut to " << keep;
    }
    // Bytes that are no stream of the coding at all.
    Decoded garbage = DecodePieces(c.coding, std::string(64, '\xff'), {});
    EXPECT_TRUE(garbage.corrupt) << c.name;
    EXPECT_FALSE(garbage.ended) << c.name;
  }
  // A changed byte inside the data is caught by the checksum at the latest.
  for (ContentCoding coding : {kCodingGzip, kCodingDeflate}) {
    std::string coded = coding == kCodingGzip ? codings::Gzip(text) : codings::Zlib(text);
    // XOR with 0x55 always changes the byte. In gzip the last 8 bytes are the CRC-32 and the size,
    // so this byte lies in the CRC.
    coded[coded.size() - 6] = static_cast<char>(coded[coded.size() - 6] ^ 0x55);
    Decoded d = DecodePieces(coding, coded, {});
    EXPECT_TRUE(d.corrupt || !d.ended) << coding;
    // Whatever happens, the decoder must not both report the end and give back the original text.
    EXPECT_FALSE(d.ended && d.text == text) << coding;
  }
}

TEST(ContentDecoder, GzipMembersFollowOneAnotherAndTrailingBytesAreIgnored) {
  // Two gzip members in a row decode as one text, at every cut.
  const std::string two = codings::Gzip("first ") + codings::Gzip("second");
  for (std::size_t cut = 0; cut <= two.size(); ++cut) {
    Decoded d = DecodePieces(kCodingGzip, two, {cut});
    EXPECT_EQ(d.text, "first second") << cut;
    EXPECT_TRUE(d.ended) << cut;
  }
  // Bytes that start no member end the stream for good: a member after
  // them is ignored too, wherever the pieces end.
  const std::string after_junk = codings::Gzip("page") + "junk" + codings::Gzip("more");
  for (std::size_t cut = 0; cut <= after_junk.size(); ++cut) {
    Decoded d = DecodePieces(kCodingGzip, after_junk, {cut});
    EXPECT_EQ(d.text, "page") << cut;
    EXPECT_TRUE(d.ended) << cut;
  }
  struct Trail {
    ContentCoding coding;
    std::string coded;
  } trails[] = {
      {kCodingGzip, codings::Gzip("page") + "\n\0junk"},
      {kCodingDeflate, codings::Zlib("page") + "junk"},
      {kCodingBrotli, codings::Brotli("page") + "junk"},
  };
  for (const Trail& t : trails) {
    Decoded d = DecodePieces(t.coding, t.coded, {});
    EXPECT_EQ(d.text, "page") << t.coding;
    EXPECT_TRUE(d.ended) << t.coding;
    EXPECT_FALSE(d.corrupt) << t.coding;
  }
}

// Names are read without regard to case or surrounding blanks, and "x-gzip" counts as gzip.
// Parameters are not stripped, so "gzip;q=1" is unknown.
TEST(ContentDecoder, CodingNamesAreReadWithoutCaseOrBlanks) {
  struct NameCase {
    const char* name;
    ContentCoding coding;
  } cases[] = {
      {"gzip", kCodingGzip},       {"GZip", kCodingGzip},         {" x-gzip ", kCodingGzip},
      {"deflate", kCodingDeflate}, {"\tDEFLATE", kCodingDeflate}, {"br", kCodingBrotli},
      {"BR", kCodingBrotli},       {"identity", kCodingIdentity}, {"compress", kCodingUnknown},
      {"zstd", kCodingUnknown},    {"", kCodingUnknown},          {"gzip;q=1", kCodingUnknown},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ContentCodingByName(c.name), c.coding) << c.name;
  // Identity and unknown codings have no decoder.
  EXPECT_EQ(ContentDecoder::Make(kCodingIdentity), nullptr);
  EXPECT_EQ(ContentDecoder::Make(kCodingUnknown), nullptr);
}

}  // namespace
