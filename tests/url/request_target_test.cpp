// The wire form of URLs: bytes that could end, split or blur a request line
// or a header line are percent-encoded; everything else stays.
#include <gtest/gtest.h>

#include <string>

#include "crawlmere/url/request_target.h"

namespace {

TEST(EncodeRequestTarget, EscapesControlsSpaceDeleteAndHighBytesOnly) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"/a/b.html?q=1&r=2", "/a/b.html?q=1&r=2"},
      {"http://www.example.org:8080/x.html", "http://www.example.org:8080/x.html"},
      // Every printable byte but none other stays, the quote marks, angle
      // brackets and "%" included.
      {"/!\"$&'()*+,-./:;<=>?@[\\]^_`{|}~", "/!\"$&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      // An escape already written stays as it is, in either case; so does a
      // "%" that starts none.
      {"/b%0d%0aX-Enc: 1.html", "/b%0d%0aX-Enc:%201.html"},
      {"/100%/%zz/%4", "/100%/%zz/%4"},
      // Line ends, alone and together: no header can be added.
      {"/a\r\nX-Injected: yes", "/a%0D%0AX-Injected:%20yes"},
      {"/a\rb", "/a%0Db"},
      {"/a\nb", "/a%0Ab"},
      // A whole second request after an empty line becomes one target.
      {"/c\r\n\r\nGET /d HTTP/1.0\r\n", "/c%0D%0A%0D%0AGET%20/d%20HTTP/1.0%0D%0A"},
      {"/a b.html", "/a%20b.html"},
      // Escapes first, last and alone.
      {" a ", "%20a%20"},
      {"\x7f", "%7F"},
      {"/t\tv\x0b" "e\x0c", "/t%09v%0Be%0C"},
      {"/\x1b[31mred", "/%1B[31mred"},
      {"/\x01\x1f", "/%01%1F"},
      {"/\x7f", "/%7F"},
      {"/caf\xc3\xa9.html", "/caf%C3%A9.html"},
      {"/\x80\xff", "/%80%FF"},
      {std::string("/nul\0here", 9), "/nul%00here"},
  };
  for (const auto& c : cases) {
    const std::string encoded = EncodeRequestTarget(c.text);
    EXPECT_EQ(encoded, c.expected) << c.text;
    // Encoding the wire form again changes nothing.
    EXPECT_EQ(EncodeRequestTarget(encoded), encoded) << c.text;
  }
}

TEST(EncodeRequestTarget, EveryByteGoesOutPrintable) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string encoded = EncodeRequestTarget(all);
  // 33 controls and space, 129 bytes from 0x7F: three characters each.
  EXPECT_EQ(encoded.size(), 256u + 2u * (33u + 129u));
  for (char ch : encoded) {
    const auto c = static_cast<unsigned char>(ch);
    EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(c);
  }
}

}  // namespace
