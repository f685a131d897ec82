/*
 * Turns the bytes of a sitemap into the <loc> URLs it lists, and tells whether it lists pages or
 * other sitemaps. ReadSitemap inflates the bytes first when they start with the gzip magic.
 * ParseXml then runs a namespace-aware expat parser whose handlers share one Reader: the root
 * element fixes the kind and namespace, and the text of each <loc> in a <url> or <sitemap> child
 * of the root is gathered across character callbacks and stored when the element closes. Any
 * handler can stop the parse; the first reason recorded decides the result, and a negative result
 * leaves no locations.
 */
#include "crawlmere/url/sitemap.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "crawlmere/platform/content_decoder.h"

namespace {

// Separator expat puts between an element's namespace and its local name.
constexpr char kNamespaceSeparator = '\x01';

struct Name {
  std::string_view space;
  std::string_view local;
};

// Expat gives a namespaced name as namespace, separator and local name, and a name with no
// namespace as it is. The last separator splits them, so an unprefixed root yields an empty space
// that unprefixed children then match.
Name SplitName(const XML_Char* name) {
  const std::string_view whole = name;
  const std::size_t at = whole.rfind(kNamespaceSeparator);
  if (at == std::string_view::npos) return {std::string_view(), whole};
  return {whole.substr(0, at), whole.substr(at + 1)};
}

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// What the handlers share while one file is parsed.
struct Reader {
  XML_Parser parser = nullptr;
  int kind = 0;              // kSitemapUrls or kSitemapIndex once the root is read
  int refused = 0;           // a result the handlers decided on, 0 while none
  int depth = 0;             // elements open
  std::string root_space;    // the root's namespace
  bool in_entry = false;     // inside a <url> or <sitemap> child of the root
  bool in_loc = false;       // inside its <loc>
  bool loc_too_long = false;
  std::string loc;
  SitemapContent* content = nullptr;
};

// Keeps the first reason, so a later stop cannot overwrite it. Stopping makes XML_Parse fail with
// XML_ERROR_ABORTED, which ParseXml does not treat as malformed XML.
void Stop(Reader* reader, int result) {
  if (reader->refused == 0) reader->refused = result;
  XML_StopParser(reader->parser, XML_FALSE);
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  Reader* reader = static_cast<Reader*>(data);
  ++reader->depth;
  const Name n = SplitName(name);
  if (reader->depth == 1) {
    reader->root_space = std::string(n.space);
    if (n.local == "urlset") {
      reader->kind = kSitemapUrls;
    } else if (n.local == "sitemapindex") {
      reader->kind = kSitemapIndex;
    } else {
      Stop(reader, kSitemapNotSitemap);
    }
    return;
  }
  // Elements outside the root's namespace are passed over, though they still count in depth.
  if (n.space != reader->root_space) return;
  const std::string_view entry = reader->kind == kSitemapUrls ? "url" : "sitemap";
  if (reader->depth == 2 && n.local == entry) {
    reader->in_entry = true;
  } else if (reader->depth == 3 && reader->in_entry && n.local == "loc") {
    reader->in_loc = true;
    reader->loc_too_long = false;
    reader->loc.clear();
  }
}

void XMLCALL EndElement(void* data, const XML_Char* /*name*/) {
  Reader* reader = static_cast<Reader*>(data);
  // depth still counts the closing element here and is lowered only at the end. Reaching
  // kSitemapMaxUrls sets cut and aborts without a reason, so ParseXml still returns the kind along
  // with the locations read so far.
  if (reader->depth == 3 && reader->in_loc) {
    reader->in_loc = false;
    const std::string_view loc = TrimBlanks(reader->loc);
    if (!loc.empty() && !reader->loc_too_long) {
      if (reader->content->locations.size() >= kSitemapMaxUrls) {
        reader->content->cut = true;
        XML_StopParser(reader->parser, XML_FALSE);
      } else {
        reader->content->locations.emplace_back(loc);
      }
    }
  } else if (reader->depth == 2) {
    reader->in_entry = false;
  }
  --reader->depth;
}

void XMLCALL Characters(void* data, const XML_Char* text, int length) {
  Reader* reader = static_cast<Reader*>(data);
  if (!reader->in_loc || reader->loc_too_long || length <= 0) return;
  // Expat may split one text node across several calls, so the pieces are appended. The raw text
  // may run 64 bytes past kSitemapMaxUrlLength to leave room for blanks around the URL. Past that,
  // or once the trimmed text is over the limit, the location is marked too long and dropped at its
  // end tag.
  if (reader->loc.size() + static_cast<std::size_t>(length) > kSitemapMaxUrlLength + 64) {
    reader->loc_too_long = true;
    return;
  }
  reader->loc.append(text, static_cast<std::size_t>(length));
  if (TrimBlanks(reader->loc).size() > kSitemapMaxUrlLength) reader->loc_too_long = true;
}

// Sitemaps declare no entities: a file that does is refused before any
// entity can be expanded.
void XMLCALL EntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
  Reader* reader = static_cast<Reader*>(data);
  reader->content->error = "entity declarations are refused";
  Stop(reader, kSitemapMalformed);
}

// Owns one expat parser.
class ParserOwner {
 public:
  // Creation can fail and leave a null parser, which ParseXml checks before use.
  ParserOwner() : parser_(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {}
  ~ParserOwner() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  ParserOwner(const ParserOwner&) = delete;
  ParserOwner& operator=(const ParserOwner&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  XML_Parser parser_;
};

int ParseXml(std::string_view xml, SitemapContent* content) {
  // The size is checked before the whole input goes to expat as one final buffer with an int
  // length.
  if (xml.size() > kSitemapMaxBytes) return kSitemapTooLarge;
  ParserOwner owner;
  if (owner.get() == nullptr) return kSitemapMalformed;
  Reader reader;
  reader.parser = owner.get();
  reader.content = content;
  XML_SetUserData(owner.get(), &reader);
  XML_SetElementHandler(owner.get(), StartElement, EndElement);
  XML_SetCharacterDataHandler(owner.get(), Characters);
  XML_SetEntityDeclHandler(owner.get(), EntityDeclaration);
  // No external entity or DTD is ever loaded.
  XML_SetParamEntityParsing(owner.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status = XML_Parse(owner.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // A handler's reason comes first. An abort without a reason is the stop at kSitemapMaxUrls, and
  // it falls through to the kind.
  if (reader.refused != 0) return reader.refused;
  if (status == XML_STATUS_ERROR && XML_GetErrorCode(owner.get()) != XML_ERROR_ABORTED) {
    content->error = XML_ErrorString(XML_GetErrorCode(owner.get()));
    content->error += " at line " + std::to_string(XML_GetCurrentLineNumber(owner.get()));
    return kSitemapMalformed;
  }
  // kind stays 0 here only when no root element was read.
  if (reader.kind == 0) return kSitemapMalformed;
  return reader.kind;
}

}  // namespace

// Decodes in 64 KiB blocks and passes the unread rest of the input each round. kSitemapUrls is its
// success code. Output that would grow past kSitemapMaxBytes is discarded and gives
// kSitemapTooLarge, so a small compressed file cannot expand without bound.
int InflateSitemap(std::string_view gzip, std::string* out) {
  out->clear();
  std::unique_ptr<ContentDecoder> decoder = ContentDecoder::Make(kCodingGzip);
  if (decoder == nullptr) return kSitemapBadGzip;
  char block[65536];
  for (;;) {
    std::size_t used = 0, produced = 0;
    const DecodeResult result = decoder->Decode(gzip.data(), gzip.size(), &used, block, sizeof block, &produced);
    if (result == kDecodeCorrupt) return kSitemapBadGzip;
    if (out->size() + produced > kSitemapMaxBytes) {
      out->clear();
      return kSitemapTooLarge;
    }
    out->append(block, produced);
    gzip.remove_prefix(used);
    if (result == kDecodeEnd) return kSitemapUrls;
    // Every byte was taken and the stream has not ended: it was cut short.
    if (result == kDecodeNeedInput && gzip.empty()) return kSitemapBadGzip;
  }
}

int ReadSitemap(std::string_view bytes, SitemapContent* content) {
  *content = SitemapContent{};
  // 0x1f 0x8b is the gzip magic. Such input is inflated, and any inflation failure code is
  // returned as it is. A negative parse result clears the locations, so callers see none for a
  // refused file.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
      static_cast<unsigned char>(bytes[1]) == 0x8b) {
    std::string xml;
    const int inflated = InflateSitemap(bytes, &xml);
    if (inflated != kSitemapUrls) return inflated;
    const int result = ParseXml(xml, content);
    if (result < 0) content->locations.clear();
    return result;
  }
  const int result = ParseXml(bytes, content);
  if (result < 0) content->locations.clear();
  return result;
}

const char* SitemapResultText(int result) {
  switch (result) {
    case kSitemapUrls:
      return "a list of URLs";
    case kSitemapIndex:
      return "a sitemap index";
    case kSitemapMalformed:
      return "malformed XML";
    case kSitemapNotSitemap:
      return "not a sitemap";
    case kSitemapTooLarge:
      return "larger than 50 MB";
    case kSitemapBadGzip:
      return "gzip data that does not decompress";
    default:
      return "unreadable";
  }
}
