/*
 * Checks how the Requisites setting changes link handling. It first tests the two helpers
 * IsRequisiteLinkTag and FindAttributeSpan on bare tag texts, given without their opening '<'. It
 * then scans whole documents through the HtmlTest fixture and compares the kind recorded with each
 * admission in g_script.calls. Each scan case sets g_settings.ModernLinks and Requisites and
 * clears the recorded calls before calling Scan, so every comparison sees only that scan's
 * admissions. The last test hands a style sheet to ProcessRetrievedFile as a served file, to show
 * which settings make its references admitted and with which kind.
 */
#include "crawlmere/html/requisites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/core/admission.h"
#include "crawlmere/html/file_processing.h"
#include "crawlmere/html/modern_links.h"
#include "crawlmere/media/media_state.h"
#include "tests/html/html_fixture.h"

namespace html_test {
namespace {

// The rel value counts when any blank-separated token in it is a requisite relation, matched
// without regard to case or surrounding blanks: "alternate stylesheet" counts, but "stylesheets"
// and "xstylesheet" do not. The tag name must be exactly link, so "linkx", "a" and "area" fail
// even with a requisite rel. A link without rel fails too.
TEST(IsRequisiteLinkTag, KnowsTheRelationsAPageNeeds) {
  const struct {
    const char* tag;
    bool requisite;
  } kCases[] = {
      {"link rel=stylesheet href=a.css>", true},
      {"LINK REL=\"StyleSheet\" HREF=\"a.css\">", true},
      {"link rel=\"alternate stylesheet\" title=dark href=d.css>", true},
      {"link href=i.ico rel='shortcut icon'>", true},
      {"link rel=icon href=i.png>", true},
      {"link rel=apple-touch-icon href=t.png>", true},
      {"link rel=preload as=font href=f.woff2 crossorigin>", true},
      {"link rel=modulepreload href=m.js>", true},
      {"link rel=\"  stylesheet  \" href=a.css>", true},
      {"link rel=canonical href=c.html>", false},
      {"link rel=alternate hreflang=de href=de.html>", false},
      {"link rel=next href=2.html>", false},
      {"link rel=prefetch href=p.html>", false},
      {"link rel=manifest href=m.json>", false},
      {"link rel=stylesheets href=a.css>", false},
      {"link rel=xstylesheet href=a.css>", false},
      {"link href=a.css>", false},
      {"linkx rel=stylesheet href=a.css>", false},
      {"a rel=stylesheet href=a.css>", false},
      {"area rel=icon href=a.html>", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(IsRequisiteLinkTag(c.tag), c.requisite);
  }
}

// The span covers the blanks before the name (space, newline or tab), the name in any case, an
// optional '=' with blanks around it, and the value, quoted or not. A quote that never closes
// takes the rest of the tag, so "link integrity=\"never closed>" leaves "link". The name is not
// found inside another attribute's value, as part of a longer name, as the tag name itself, or
// after a bare '='.
TEST(FindAttributeSpan, SpansTheAttributeWithItsValueAndTheBlanksBeforeIt) {
  const struct {
    const char* tag;
    const char* name;
    const char* without;  // the tag with the span cut out; none: not found
  } kCases[] = {
      {"script src=a.js crossorigin>", "crossorigin", "script src=a.js>"},
      {"script crossorigin src=a.js>", "crossorigin", "script src=a.js>"},
      {"link href=a.css CrossOrigin = \"use-credentials\" rel=stylesheet>", "crossorigin",
       "link href=a.css rel=stylesheet>"},
      {"link href=a.css integrity='sha384-a b' rel=x>", "integrity", "link href=a.css rel=x>"},
      {"link integrity=sha384-abc>", "integrity", "link>"},
      {"link href=a.css\n\tintegrity=\"x\"/>", "integrity", "link href=a.css/>"},
      {"link integrity=\"never closed>", "integrity", "link"},
      {"link title=\"crossorigin\" href=a.css>", "crossorigin", nullptr},
      {"link data-crossorigin href=a.css>", "crossorigin", nullptr},
      {"link crossoriginx href=a.css>", "crossorigin", nullptr},
      {"crossorigin href=a.css>", "crossorigin", nullptr},
      {"link = crossorigin>", "crossorigin", nullptr},
      {"link>", "crossorigin", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    std::size_t start = 99;
    std::size_t end = 99;
    const bool found = FindAttributeSpan(c.tag, c.name, &start, &end);
    // ASSERT ends the whole test on a wrong answer, so the erase below never runs on a span that
    // was not set.
    ASSERT_EQ(found, c.without != nullptr);
    if (!found) continue;
    std::string tag = c.tag;
    // Erasing [start, end) checks both bounds at once: in "script src=a.js crossorigin>" the span
    // is [15, 27), from the blank before the name up to the '>', which leaves "script src=a.js>".
    tag.erase(start, end - start);
    EXPECT_EQ(tag, c.without);
  }
}

class RequisitesTest : public HtmlTest {
 protected:
  // Collects the kinds of the recorded admissions in call order, so a case can be compared without
  // its link texts.
  std::vector<int> Kinds() const {
    std::vector<int> kinds;
    for (const Admission& a : g_script.calls) kinds.push_back(a.kind);
    return kinds;
  }
};

struct TagCase {
  const char* input;
  std::vector<int> kinds_on;   // with Requisites
  std::vector<int> kinds_off;  // as always
};

// The stand-in admission answers every link with "m/" + its text, so the
// copies are the same either way: only the kinds differ.
const TagCase kTagCases[] = {
    {"<link rel=stylesheet href=\"http://cdn.test/a.css\">", {kLinkImage}, {kLinkHypertext}},
    {"<link rel=\"shortcut icon\" href=favicon.ico>", {kLinkImage}, {kLinkHypertext}},
    {"<link rel=preload as=font href=f.woff2>", {kLinkImage}, {kLinkHypertext}},
    {"<link rel=canonical href=c.html>", {kLinkHypertext}, {kLinkHypertext}},
    {"<a rel=stylesheet href=a.css>", {kLinkHypertext}, {kLinkHypertext}},
    {"<iframe src=frame.html>", {kLinkHypertext}, {kLinkHypertext}},
    {"<script src=\"http://cdn.test/app.js\"></script>", {kLinkImage}, {kLinkImage}},
    {"<img src=\"http://cdn.test/logo.png\">", {kLinkImage}, {kLinkImage}},
    // With ModernLinks, style elements and attributes: @import is a
    // requisite too.
    {"<style>@import \"s.css\"; p{background:url(b.png)}</style>", {kLinkImage, kLinkImage},
     {kLinkHypertext, kLinkImage}},
    {"<p style=\"background:url(b.png)\">", {kLinkImage}, {kLinkImage}},
};

// ModernLinks stays on, so style elements and style attributes are read as well. With Requisites
// on, stylesheet, icon and preload links are admitted as kLinkImage instead of kLinkHypertext.
// Tags that are already of image kind (script, img, url()) do not change, and page links
// (canonical, a, iframe) stay hypertext.
TEST_F(RequisitesTest, LinksToFilesAPageNeedsAreInlineFiles) {
  g_settings.ModernLinks = true;
  for (const TagCase& c : kTagCases) {
    SCOPED_TRACE(c.input);
    for (bool on : {true, false}) {
      g_settings.Requisites = on;
      g_script.calls.clear();
      const std::string copy = Scan(c.input);
      EXPECT_EQ(Kinds(), on ? c.kinds_on : c.kinds_off) << (on ? "on" : "off");
      // Both settings rewrite the link, so Requisites changes the kind and never whether the copy
      // points at the admitted file.
      EXPECT_NE(copy.find("m/"), std::string::npos);
    }
  }
}

// With Requisites on, a requisite answered with a queued, known or waiting code is rewritten and
// loses its integrity and crossorigin attributes. A restricted answer, or a link that is no
// requisite, keeps them.
TEST_F(RequisitesTest, ALocalCopyLosesTheAttributesThatKeepItFromLoading) {
  struct Row {
    const char* input;
    int code;  // admission's answer
    const char* copy_on;
  };
  const Row rows[] = {
      {"<link rel=stylesheet href=a.css integrity=\"sha384-x\" crossorigin=anonymous>", kAdmitQueued,
       "<link rel=stylesheet href=\"m/a.css\">"},
      {"<script crossorigin src=a.js integrity=sha384-x></script>", kAdmitKnown, "<script src=\"m/a.js\"></script>"},
      {"<img src=a.png crossorigin>", kAdmitWaiting, "<img src=\"m/a.png\">"},
      // A link left pointing at its server keeps them.
      {"<script src=a.js integrity=sha384-x crossorigin></script>", kAdmitRestricted,
       "<script src=\"m/a.js\" integrity=sha384-x crossorigin></script>"},
      // Pages are no requisites.
      {"<link rel=canonical href=a.html crossorigin>", kAdmitQueued,
       "<link rel=canonical href=\"m/a.html\" crossorigin>"},
  };
  g_settings.ModernLinks = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    for (bool on : {true, false}) {
      g_settings.Requisites = on;
      g_script.calls.clear();
      // Every file name a row can link to gets the row's code, so the answer applies whichever
      // file the row's tag names.
      for (const char* name : {"a.css", "a.js", "a.png", "a.html"}) {
        g_script.answers[name] = {row.code, std::string("m/") + name};
      }
      const std::string copy = Scan(row.input);
      if (on) {
        EXPECT_EQ(copy, row.copy_on);
      } else {
        // As always: only the link changes.
        EXPECT_EQ(copy.find("m/"), copy.find('"') + 1);
        const std::string input = row.input;
        // With Requisites off, crossorigin is kept wherever the input has it.
        EXPECT_EQ(copy.find("crossorigin") != std::string::npos, input.find("crossorigin") != std::string::npos);
      }
    }
  }
}

// Processes a served style sheet, as the crawl hands it over after its
// transfer, in a run that stores nothing (its links are still admitted).
int ProcessServedSheet(const std::string& sheet) {
  UrlRecord record;
  record.Service = "http:";
  record.Server = "cdn.test";
  record.Port = 80;
  record.OldPath = "/css/site.css";
  record.Content = "text/css";
  record.Status = 200;
  record.Stream = SpoolOf(sheet);
  record.Length = static_cast<long>(sheet.size());
  g_script.document = &record;
  // Fresh states on every call keep the cases apart.
  HtmlState html;
  MediaState media;
  return ProcessRetrievedFile(&record, &html, &media);
}

// With both settings off, nothing in the sheet is admitted. ModernLinks alone reads the sheet and
// admits the @import as hypertext and the font as an image. Requisites, alone or with ModernLinks,
// reads it too and makes both references image kind. Every combination returns kProcessOther.
TEST_F(RequisitesTest, ServedStyleSheetsAreReadForTheirRequisites) {
  const std::string sheet = "@import url(\"base.css\");\n@font-face{src:url(../fonts/f.woff2)}\n";
  const struct {
    bool modern_links;
    bool requisites;
    std::vector<std::string> admitted;
    std::vector<int> kinds;
  } kCases[] = {
      {false, false, {}, {}},
      {true, false, {"base.css", "../fonts/f.woff2"}, {kLinkHypertext, kLinkImage}},
      {false, true, {"base.css", "../fonts/f.woff2"}, {kLinkImage, kLinkImage}},
      {true, true, {"base.css", "../fonts/f.woff2"}, {kLinkImage, kLinkImage}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("ModernLinks ") + (c.modern_links ? "on" : "off") + ", Requisites " +
                 (c.requisites ? "on" : "off"));
    g_settings.ModernLinks = c.modern_links;
    g_settings.Requisites = c.requisites;
    g_script.calls.clear();
    EXPECT_EQ(ProcessServedSheet(sheet), kProcessOther);
    EXPECT_EQ(AdmittedTexts(), c.admitted);
    EXPECT_EQ(Kinds(), c.kinds);
  }
}

}  // namespace
}  // namespace html_test
