/*
 * Provides streaming HTTP body decoders over zlib and libbrotli, a lookup from coding name to
 * ContentCoding, and a factory that picks the decoder. Make builds a ZlibDecoder or a
 * BrotliContentDecoder and runs its Init, returning null if allocation or library setup fails.
 * Each Decode call zeroes *used and *produced, feeds input to the library straight into the
 * caller's buffer, and maps the library status to a DecodeResult. Corruption is sticky: once seen,
 * every later call returns kDecodeCorrupt without taking input.
 */
#include "crawlmere/platform/content_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <new>

namespace {

// Folds only ASCII A–Z and compares other bytes unchanged, so "GZip" equals "gzip" but non-ASCII
// letters never match across case.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr unsigned char kGzipMagic0 = 0x1f;

// gzip (with members one after the other) and deflate (zlib-wrapped or raw,
// told apart by the first two bytes, as browsers do).
class ZlibDecoder : public ContentDecoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {}
  ~ZlibDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  bool Init() {
    // windowBits 15+16 makes zlib read the gzip header and trailer itself.
    if (!gzip_) return true;  // set up once the first two bytes are known
    ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
    return ready_;
  }

  DecodeResult Decode(const char* in, std::size_t size, std::size_t* used, char* out, std::size_t room,
                      std::size_t* produced) override {
    *used = 0;
    *produced = 0;
    if (corrupt_) return kDecodeCorrupt;
    if (!ready_) {
      while (held_ < 2 && *used < size) hold_[held_++] = static_cast<unsigned char>(in[(*used)++]);
      // With fewer than two bytes seen so far, every byte given is held and reported as used, so
      // the caller must not send those bytes again.
      if (held_ < 2) return kDecodeNeedInput;
      // A zlib header: compression method 8 and a check that divides by 31.
      const bool wrapped = (hold_[0] & 0x0f) == 8 && ((hold_[0] << 8) | hold_[1]) % 31 == 0;
      if (inflateInit2(&z_, wrapped ? 15 : -15) != Z_OK) return Fail();
      ready_ = true;
    }
    // Held bytes are inflated before the caller's input to keep stream order; held_at_ lets a call
    // that filled the output resume inside the hold.
    if (held_at_ < held_) {
      std::size_t taken = 0;
      const DecodeResult r = Run(reinterpret_cast<const char*>(hold_) + held_at_, held_ - held_at_, &taken, out, room,
                                 produced);
      held_at_ += taken;
      if (r == kDecodeCorrupt || r == kDecodeNeedOutput) return r;
      // The stream ended within the held bytes, so all of the caller's input counts as trailing
      // and is taken.
      if (r == kDecodeEnd) {
        *used = size;
        return kDecodeEnd;
      }
    }
    std::size_t taken = 0, made = 0;
    // Output continues after whatever the held bytes produced in this call.
    const DecodeResult r = Run(in + *used, size - *used, &taken, out + *produced, room - *produced, &made);
    *used += taken;
    *produced += made;
    return r;
  }

  bool ended() const override { return ended_; }

 private:
  DecodeResult Fail() {
    corrupt_ = true;
    return kDecodeCorrupt;
  }

  DecodeResult Run(const char* in, std::size_t size, std::size_t* used, char* out, std::size_t room,
                   std::size_t* produced) {
    *used = 0;
    *produced = 0;
    // The loop runs again only after a stream end, to start another gzip member.
    for (;;) {
      if (ended_) {
        // After a gzip member, another member may follow; anything else
        // after the stream is ignored, and so is everything after that.
        if (*used == size) return kDecodeEnd;
        // Once trailing_ is set, a later 0x1f byte no longer starts a member: everything after the
        // first non-member byte is dropped.
        if (!gzip_ || trailing_ || static_cast<unsigned char>(in[*used]) != kGzipMagic0) {
          trailing_ = true;
          *used = size;
          return kDecodeEnd;
        }
        // inflateReset keeps the gzip windowBits, so the next member's header is parsed the same
        // way.
        if (inflateReset(&z_) != Z_OK) return Fail();
        ended_ = false;
      }
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + *used));
      z_.avail_in = static_cast<uInt>(size - *used);
      z_.next_out = reinterpret_cast<Bytef*>(out + *produced);
      z_.avail_out = static_cast<uInt>(room - *produced);
      const int status = inflate(&z_, Z_NO_FLUSH);
      *used = size - z_.avail_in;
      *produced = room - z_.avail_out;
      if (status == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      // Z_BUF_ERROR only means no progress was possible, so it falls through to the need-output or
      // need-input checks instead of failing.
      if (status != Z_OK && status != Z_BUF_ERROR) return Fail();
      // A full output buffer is reported before any need for input, so the caller drains output
      // first.
      if (z_.avail_out == 0) return kDecodeNeedOutput;
      return kDecodeNeedInput;
    }
  }

  bool gzip_;
  z_stream z_{};
  bool ready_ = false;
  bool ended_ = false;
  bool corrupt_ = false;
  bool trailing_ = false;  // bytes that start no member came after the stream
  unsigned char hold_[2] = {0, 0};  // the first two bytes of a deflate stream
  std::size_t held_ = 0;
  std::size_t held_at_ = 0;  // held bytes already inflated
};

class BrotliContentDecoder : public ContentDecoder {
 public:
  // Default allocators are used; a null state means creation failed, which Init reports to Make.
  BrotliContentDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliContentDecoder() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }
  BrotliContentDecoder(const BrotliContentDecoder&) = delete;
  BrotliContentDecoder& operator=(const BrotliContentDecoder&) = delete;

  bool Init() const { return state_ != nullptr; }

  DecodeResult Decode(const char* in, std::size_t size, std::size_t* used, char* out, std::size_t room,
                      std::size_t* produced) override {
    *used = 0;
    *produced = 0;
    if (corrupt_) return kDecodeCorrupt;
    if (ended_) {
      *used = size;
      return kDecodeEnd;
    }
    std::size_t available_in = size;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
    std::size_t available_out = room;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state_, &available_in, &next_in, &available_out, &next_out, nullptr);
    *used = size - available_in;
    *produced = room - available_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        ended_ = true;
        *used = size;  // bytes after the stream are ignored
        return kDecodeEnd;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return kDecodeNeedInput;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return kDecodeNeedOutput;
      // Every other result, including decoder errors, is treated as corrupt and sticks.
      default:
        corrupt_ = true;
        return kDecodeCorrupt;
    }
  }

  bool ended() const override { return ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
  bool corrupt_ = false;
};

}  // namespace

// Only spaces and tabs are trimmed, so " X-GZIP\t" gives kCodingGzip.
ContentCoding ContentCodingByName(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (SameNoCase(name, "gzip") || SameNoCase(name, "x-gzip")) return kCodingGzip;
  if (SameNoCase(name, "deflate")) return kCodingDeflate;
  if (SameNoCase(name, "br")) return kCodingBrotli;
  if (SameNoCase(name, "identity")) return kCodingIdentity;
  return kCodingUnknown;
}

std::unique_ptr<ContentDecoder> ContentDecoder::Make(ContentCoding coding) {
  if (coding == kCodingGzip || coding == kCodingDeflate) {
    // nothrow new turns allocation failure into a null result instead of an exception.
    auto decoder = std::unique_ptr<ZlibDecoder>(new (std::nothrow) ZlibDecoder(coding == kCodingGzip));
    if (decoder == nullptr || !decoder->Init()) return nullptr;
    return decoder;
  }
  if (coding == kCodingBrotli) {
    auto decoder = std::unique_ptr<BrotliContentDecoder>(new (std::nothrow) BrotliContentDecoder());
    if (decoder == nullptr || !decoder->Init()) return nullptr;
    return decoder;
  }
  // Identity gets no decoder either, the same as an unknown coding.
  return nullptr;
}
