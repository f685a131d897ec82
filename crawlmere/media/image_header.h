#pragma once
// What the logs say about a JPEG or GIF image, computed from its bytes.
// Nothing here touches a stream or a global: the glue in jpeg_gif.cpp feeds
// the first bytes of the body and writes the lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crawlmere/media/byte_reader.h"

// The first bytes of a body; bytes past its end read as 0xFF.
using ImageHeader = std::array<std::uint8_t, 32>;

// "JPEG version 1.02": major and minor version of a JFIF header, the minor
// with two digits.
std::string DescribeJpeg(const ImageHeader& header);

// Walks the GIF from the start of the body (the reader's position): skips the
// global colour table and the extension blocks up to the first image
// separator and tells whether that image is interlaced. A body that ends, or
// holds an unknown block, before an image separator is not interlaced.
bool GifFirstImageInterlaced(ByteReader& body);

// "GIF89a, 320x200 interlaced, 256 colors"; markup characters among the six
// version letters are written as HTML entities.
std::string DescribeGif(const ImageHeader& header, bool interlaced);

// The log lines for a GIF, in order: the invalid-size line, the description,
// the web-bug warning and, when *notice_shown is false, the explanation
// (which sets it). faq_link is the page named in the explanation.
std::vector<std::string> GifReportLines(const ImageHeader& header, bool interlaced, bool* notice_shown,
                                        std::string_view faq_link);

// The log line for a JPEG.
std::string JpegReportLine(const ImageHeader& header);

// The header of a body from its first bytes, 0xFF past the end.
ImageHeader ImageHeaderFrom(const std::uint8_t* bytes, std::size_t count);
