#include "crawlmere/html/style_sheet.h"

#include <gtest/gtest.h>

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
