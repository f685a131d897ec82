#pragma once
// Encoders for the tests of the content decoders: gzip, zlib-wrapped and
// raw deflate through zlib, brotli through libbrotli's encoder, and the
// chunked transfer coding. Each returns the coded bytes of text.
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codings {

// window_bits as deflateInit2 takes them: 15 zlib, -15 raw, 31 gzip.
inline std::string Deflate(std::string_view text, int window_bits, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END ? out : std::string();
}

inline std::string Gzip(std::string_view text) { return Deflate(text, 31); }
inline std::string Zlib(std::string_view text) { return Deflate(text, 15); }
inline std::string RawDeflate(std::string_view text) { return Deflate(text, -15); }

inline std::string Brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// text in chunks of the given sizes (the rest in one more chunk), then the
// last chunk, the trailer lines and the empty line.
inline std::string Chunked(std::string_view text, const std::vector<std::size_t>& sizes,
                           std::string_view trailers = "") {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  auto chunk = [&](std::string_view data) {
    std::string size;
    std::size_t n = data.size();
    do {
      size.insert(size.begin(), kHex[n % 16]);
      n /= 16;
    } while (n > 0);
    out += size + "\r\n";
    out += data;
    out += "\r\n";
  };
  std::size_t at = 0;
  for (std::size_t s : sizes) {
    if (at >= text.size()) break;
    const std::size_t take = std::min(s, text.size() - at);
    if (take > 0) chunk(text.substr(at, take));
    at += take;
  }
  if (at < text.size()) chunk(text.substr(at));
  out += "0\r\n";
  out += trailers;
  out += "\r\n";
  return out;
}

// A text that compresses as real pages do: words repeated in varying order.
inline std::string PageText(std::size_t size, unsigned seed = 1) {
  static const char* kWords[] = {"<p>", "crawl", "mirror", "</p>\n", "link", "<a href=\"x.html\">", "</a>",
                                 "server", "the", "of", "document", "page", "42", "index"};
  std::string out;
  std::uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    out += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    out += ' ';
  }
  out.resize(size);
  return out;
}

}  // namespace codings
