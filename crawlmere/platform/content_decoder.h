#pragma once
// Streaming decoders for the content codings of HTTP bodies (gzip, deflate,
// brotli), over zlib and libbrotli. A decoder takes the coded bytes a piece
// at a time and gives the decoded bytes into a buffer its caller owns, so
// memory stays bounded whatever the sizes: it holds only its library's
// window and state.
#include <cstddef>
#include <memory>
#include <string_view>

enum ContentCoding : int {
  kCodingUnknown = -1,
  kCodingIdentity = 0,
  kCodingGzip = 1,     // "gzip" and "x-gzip"
  kCodingDeflate = 2,  // "deflate": zlib-wrapped, or raw as some servers send it
  kCodingBrotli = 3,   // "br"
};

// The coding a name stands for (ASCII case ignored, blanks around it
// ignored); kCodingUnknown for any other name.
[[nodiscard]] ContentCoding ContentCodingByName(std::string_view name);

// What one Decode call reached.
enum DecodeResult : int {
  kDecodeNeedInput = 0,   // every byte given was taken; more may follow
  kDecodeNeedOutput = 1,  // the output buffer is full: call again with room
  kDecodeEnd = 2,         // the coded stream is complete; later bytes are ignored
  kDecodeCorrupt = -1,    // the bytes are not a valid stream of the coding
};

class ContentDecoder {
 public:
  // A decoder for coding (gzip, deflate or brotli), or null for any other
  // coding or when the library cannot set one up.
  static std::unique_ptr<ContentDecoder> Make(ContentCoding coding);
  virtual ~ContentDecoder() = default;

  // Decodes from in (size bytes) into out (room bytes): *used is set to the
  // bytes of in taken and *produced to the bytes written to out. A gzip
  // stream may hold several members one after the other; bytes after the
  // end of the stream (not the start of another gzip member) are taken and
  // ignored.
  [[nodiscard]] virtual DecodeResult Decode(const char* in, std::size_t size, std::size_t* used, char* out,
                                            std::size_t room, std::size_t* produced) = 0;
  // True once the stream is complete.
  [[nodiscard]] virtual bool ended() const = 0;
};
