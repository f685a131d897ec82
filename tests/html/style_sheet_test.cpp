#include "crawlmere/html/style_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// "@" marks an import in the expected list.
std::vector<std::string> Links(std::string_view css, bool html_attribute = false) {
  std::vector<StyleLink> links;
  FindStyleLinks(css, html_attribute, &links);
  std::vector<std::string> out;
  for (const StyleLink& link : links) {
    EXPECT_LE(link.start, link.end);
    EXPECT_LE(link.end, css.size());
    out.push_back((link.import ? "@" : "") + std::string(css.substr(link.start, link.end - link.start)));
  }
  return out;
}

struct Case {
  const char* css;
  std::vector<std::string> links;
};

const Case kSheets[] = {
    {"body { background: url(bg.png) }", {"bg.png"}},
    {"a{b:url( 'q.gif' )} c{d:URL(\"dq.gif\")}", {"q.gif", "dq.gif"}},
    {"@import \"basic.css\";\n@import 'x.css' screen;", {"@basic.css", "@x.css"}},
    {"@IMPORT url(classic.css);@import/**/url( \"d.css\" );", {"@classic.css", "@d.css"}},
    {"@font-face{src:url(f.woff2) format('woff2'),url(f.woff)}", {"f.woff2", "f.woff"}},
    {"i{b:url(a.png#frag)}", {"a.png#frag"}},
    // Comments and strings that are not references hide what they hold.
    {"/* url(no.png) @import 'no.css'; */ p{}", {}},
    {"p{content:\"url(no.png)\"} q{x:url(yes.png)}", {"yes.png"}},
    {"p{content:'it\\'s url(no.png)'} q{x:url(yes.png)}", {"yes.png"}},
    // A name that only ends in url is another function.
    {"p{x:myurl(no.png);y:-url(no2.png)}", {}},
    // Left alone: data URLs, same-document references, escapes, empties.
    {"p{x:url(data:image/png;base64,iVBOR==)} q{f:url(#grad)}", {}},
    {"p{x:url(\"DATA:text/plain,a\")} q{x:url()} r{x:url(  )} s{x:url(a\\(b.png)}", {}},
    // A bad url() (a quote or blank inside) runs to the next ')'.
    {"p{x:url(a b.png)} q{x:url(c'd)} r{x:url(ok.png)}", {"ok.png"}},
    {"p{x:url(\"s.png\" x)} r{x:url(ok.png)}", {"ok.png"}},
    // Unterminated comment, string and url(): nothing after their start.
    {"p{x:url(a.png)} /* url(b.png)", {"a.png"}},
    {"p{x:url(a.png)} q{content:\"url(b.png)", {"a.png"}},
    {"p{x:url(a.png)} q{x:url(b.png", {"a.png"}},
    {"@import \"never.css", {}},
    {"@import", {}},
    // A newline ends a string without closing it; scanning goes on.
    {"p{content:\"broken\nq{x:url(after.png)}", {"after.png"}},
    {"", {}},
};

TEST(FindStyleLinks, FindsUrlValuesAndImportsOnly) {
  for (const Case& c : kSheets) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(Links(c.css), c.links);
  }
}

TEST(FindStyleLinks, StyleAttributesMayQuoteWithEntities) {
  EXPECT_EQ(Links("background:url(&quot;a.png&quot;)", true), std::vector<std::string>{"a.png"});
  EXPECT_EQ(Links("background:url(&#39;b.png&#39;) x", true), std::vector<std::string>{"b.png"});
  // Outside a style attribute the entity is part of an unquoted URL: its
  // ';' and '&' stay, and the value is no clean reference either way.
  EXPECT_EQ(Links("background:url(&quot;a.png&quot;)", false), std::vector<std::string>{"&quot;a.png&quot;"});
}

TEST(FindStyleLinks, HostileSheetsStayLinear) {
  // A megabyte url() value is found as one reference and read once.
  std::string huge = "p{x:url(" + std::string(1 << 20, 'a') + ")} q{y:url(z.png)}";
  std::vector<StyleLink> links;
  FindStyleLinks(huge, false, &links);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].end - links[0].start, size_t{1} << 20);
  // The same, never closed: no reference at all.
  std::string open = "p{x:url(" + std::string(1 << 20, 'a');
  links.clear();
  FindStyleLinks(open, false, &links);
  EXPECT_TRUE(links.empty());
  // Many unterminated pieces one after another.
  std::string noise;
  for (int i = 0; i < 100000; ++i) noise += "url(\"\n";
  links.clear();
  FindStyleLinks(noise, false, &links);
  EXPECT_TRUE(links.empty());
  std::string imports;
  for (int i = 0; i < 100000; ++i) imports += "@import url(x" + std::to_string(i % 7) + ".css);";
  links.clear();
  FindStyleLinks(imports, false, &links);
  EXPECT_EQ(links.size(), 100000u);
}

}  // namespace

namespace {

// What a reader hands on, in order: the text joined again, the references
// ("@" marks an import) and those not held ("!" before the offset and
// length), and how far the bytes handed on lag behind the bytes read.
struct Recorder final : StyleSheetSink {
  void Text(std::string_view bytes) override { joined.append(bytes); }
  void Link(std::size_t offset, std::string_view url, bool import) override {
    EXPECT_EQ(offset, joined.size());
    joined.append(url);
    links.push_back((import ? "@" : "") + std::string(url));
  }
  void LinkNotHeld(std::size_t offset, std::size_t length, bool import) override {
    links.push_back((import ? "!@" : "!") + std::to_string(offset) + ":" + std::to_string(length));
  }
  std::string joined;
  std::vector<std::string> links;
};

// Reads css cut at the given places (ascending) and checks that every byte
// came through once, in order.
std::vector<std::string> ReadCut(std::string_view css, const std::vector<std::size_t>& cuts, bool html_attribute = false,
                                 std::size_t limit = SIZE_MAX) {
  Recorder recorder;
  StyleSheetReader reader(html_attribute, limit, &recorder);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    reader.Read(css.substr(at, cut - at));
    at = cut;
  }
  reader.Read(css.substr(at));
  reader.Finish();
  EXPECT_EQ(recorder.joined, css);
  return recorder.links;
}

// Sheets whose references must be found wherever the text is cut: every
// place inside url(...), @import and the quotes, blanks and comments around
// them.
const Case kCutSheets[] = {
    {"p{background:url(img/a.png)}", {"img/a.png"}},
    {"p{x:URL(  \"b c.png\"  )}q{y:url('d.png')}", {"b c.png", "d.png"}},
    {"@import url( 'base.css' ) screen;@IMPORT \"x.css\";", {"@base.css", "@x.css"}},
    {"@import/* a */ /**/'n.css';", {"@n.css"}},
    {"i{x:url(a.png#f) y:url(#f) z:url(data:,a) w:url(a\\).png)}", {"a.png#f"}},
    {"p{content:\"url(no.png)\\\"\" ; x:myurl(no.png) y:url(yes.png)}", {"yes.png"}},
    {"p{x:url(a b.png)} q{x:url(c'd)} r{x:url(ok.png)}", {"ok.png"}},
    {"p{x:url(\"s.png\" x)} r{x:url(\"t\nu) ok:url(v.png)}", {"v.png"}},
    {"@importer 'no.css'; @import;url(a.png)", {"a.png"}},
    {"/* url(a.png) */ /* unterminated url(b.png)", {}},
    {"p{x:url(a.png)} q{x:url(b.png", {"a.png"}},
};

TEST(StyleSheetReader, FindsTheSameReferencesWhereverTheSheetIsCut) {
  for (const Case& c : kCutSheets) {
    SCOPED_TRACE(c.css);
    const std::string_view css = c.css;
    EXPECT_EQ(ReadCut(css, {}), c.links);
    for (std::size_t cut = 0; cut <= css.size(); ++cut) {
      EXPECT_EQ(ReadCut(css, {cut}), c.links) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < css.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(ReadCut(css, every_byte), c.links);
  }
  // Entity quotes of a style attribute, cut inside the entities too.
  const std::string_view attribute = "background:url(&quot;a.png&quot;) x:url(&#39;b.png&#39;)";
  for (std::size_t cut = 0; cut <= attribute.size(); ++cut) {
    EXPECT_EQ(ReadCut(attribute, {cut}, true), (std::vector<std::string>{"a.png", "b.png"})) << "cut at " << cut;
  }
}

// A reference is held up to the limit, its URL text and the blanks before
// its ')' each; past it, its bytes go on as text and it is reported by its
// place and length, unless it would have been left as it stands anyway.
TEST(StyleSheetReader, ReferencesPastTheLimitAreNotHeld) {
  const struct {
    const char* css;
    std::vector<std::string> links;
  } kCases[] = {
      {"p{x:url(12345678)}", {"12345678"}},
      {"p{x:url(123456789)}", {"!8:9"}},
      {"p{x:url( '123456789' )}", {"!10:9"}},
      {"@import '123456789';", {"!@9:9"}},
      {"@import url(123456789 );", {"!@12:9"}},
      {"p{x:url('a.png'       )}", {"a.png"}},
      {"p{x:url('a.png'        )}", {"!9:5"}},
      {"p{x:url(a.png         )}", {"!8:5"}},
      // Left alone whatever their length, as FindStyleLinks leaves them.
      {"p{x:url(data:image/png,aaaaaaaa)} q{x:url(#aaaaaaaaaa)}", {}},
      {"p{x:url(\"aaaaaaaa\\\"aa\")} q{x:url('          ')}", {}},
      // Not references at all: an unterminated one, a bad url().
      {"p{x:url(123456789 x) y:url('123456789", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.css);
    const std::string_view css = c.css;
    for (std::size_t cut = 0; cut <= css.size(); ++cut) {
      EXPECT_EQ(ReadCut(css, {cut}, false, 8), c.links) << "cut at " << cut;
    }
  }
}

// Whatever a sheet holds, the reader never keeps more than about twice its
// limit: the bytes handed on follow the bytes read.
TEST(StyleSheetReader, MemoryDoesNotFollowTheSheet) {
  constexpr std::size_t kLimit = 1024;
  const std::string many(1 << 20, 'a');
  const std::string blanks(1 << 20, ' ');
  const struct {
    std::string css;
    std::vector<std::string> links;
  } kCases[] = {
      {"/*" + many + "*/url(a.png)", {"a.png"}},
      {"p{content:\"" + many + "\"} q{x:url(a.png)}", {"a.png"}},
      {"p{x:url(" + many + ")} q{x:url(a.png)}", {"!8:1048576", "a.png"}},
      {"p{x:url('" + many + "')} q{x:url(a.png)}", {"!9:1048576", "a.png"}},
      {"p{x:url(b.png" + blanks + ")} q{x:url(a.png)}", {"!8:5", "a.png"}},
      {"p{x:url(b.png c" + many + ")} q{x:url(a.png)}", {"a.png"}},
      {"@import" + blanks + "'b.css'; q{x:url(a.png)}", {"@b.css", "a.png"}},
      {"p{x:url(" + blanks + "b.png)}", {"b.png"}},
      {"p{x:url(" + many, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.css.substr(0, 16));
    Recorder recorder;
    StyleSheetReader reader(false, kLimit, &recorder);
    std::size_t lag = 0;
    for (std::size_t at = 0; at < c.css.size(); at += 4096) {
      const std::string_view piece = std::string_view(c.css).substr(at, 4096);
      reader.Read(piece);
      lag = std::max(lag, at + piece.size() - recorder.joined.size());
    }
    reader.Finish();
    EXPECT_LE(lag, 2 * kLimit + 16);
    EXPECT_EQ(recorder.joined.size(), c.css.size());
    EXPECT_TRUE(recorder.joined == c.css);
    EXPECT_EQ(recorder.links, c.links);
  }
}

}  // namespace
