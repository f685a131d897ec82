#include "crawlmere/core/admission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crawlmere/url/restrictions.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/url/url_parser.h"
#include "crawlmere/url/url_record.h"
#include "tests/core/core_run_fixture.h"

namespace {

// Server type of named table 0 for a name that could not be resolved.
constexpr int kUnresolvedServerType = 10;

using AdmitLinkTest = CoreRunWorld;

std::string Url(const char* path) { return std::string(CoreRunWorld::kServer) + path; }

TEST_F(AdmitLinkTest, EmptyLinkWithoutBaseGivesNothing) {
  DstrSet(kDstrTagResult, "left over");
  EXPECT_EQ(AdmitLink("", kLinkHypertext, kDstrTagResult, 0), kAdmitEmpty);
  EXPECT_STREQ(DstrText(kDstrTagResult), "");
  EXPECT_EQ(LocalLog(), "");
}

TEST_F(AdmitLinkTest, OtherServicesAreLoggedAndRefused) {
  ASSERT_EQ(AdmitLink(Url("/page.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  SetCurrentRecord(QueueHead(kQueueHypertext), kQueueHypertext);
  const std::string before_local = LocalLog();
  const std::string before_remote = RemoteLog();
  EXPECT_EQ(AdmitLink("mailto:webmaster@example.org", kLinkHypertext, kDstrTagResult, 0), kAdmitRefused);
  EXPECT_STREQ(DstrText(kDstrTagResult), "mailto:webmaster@example.org");
  const std::string line = "  <li>Service: <a href=\"mailto:webmaster@example.org\">mailto:webmaster@example.org</a>\n";
  EXPECT_EQ(LocalLog(), before_local + line);
  EXPECT_EQ(RemoteLog(), before_remote + line);
  EXPECT_EQ(QueueLength(kQueueHypertext), 1);
  SetCurrentRecord(nullptr, 0);
}

TEST_F(AdmitLinkTest, QueuesANewDocumentAndLogsItsAnchor) {
  EXPECT_EQ(AdmitLink(Url("/a.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  ASSERT_EQ(QueueLength(kQueueHypertext), 1);
  const std::string local = std::string("/") + kHostDir + "/a.html";
  EXPECT_EQ(QueueHead(kQueueHypertext)->NewFile, mirror_ + local);
  // Depth 1 is a starting or typed URL: its link text is the file name itself.
  EXPECT_EQ(DstrText(kDstrAdmitResult), mirror_ + local);
  EXPECT_EQ(LocalLog(), "  <li><font color=red>Adding:</font> <a href=\"#" + local + "\"><b>" + mirror_ + local +
                            "</b></a>\n");
  EXPECT_EQ(RemoteLog(), "  <li><font color=red>Adding:</font> <a href=\"#" + local + "\"><b>" + Url("/a.html") +
                             "</b></a>\n");
}

TEST_F(AdmitLinkTest, SecondLinkToAWaitingDocumentIsNotQueuedAgain) {
  EXPECT_EQ(AdmitLink(Url("/a.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  EXPECT_EQ(AdmitLink(Url("/A.HTML").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitWaiting);
  EXPECT_EQ(AdmitLink(Url("/a.html").c_str(), kLinkImage, kDstrAdmitResult, 1), kAdmitWaiting);
  EXPECT_EQ(QueueLength(kQueueHypertext), 1);
  EXPECT_EQ(QueueLength(kQueueImage), 0);
}

TEST_F(AdmitLinkTest, VisitedDirectoryUnderItsOtherFormIsKnown) {
  TableInsert(kTableVisited, Url("/dir/").c_str(), nullptr, 1);
  EXPECT_EQ(AdmitLink(Url("/dir").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitKnown);
  TableInsert(kTableVisited, Url("/page.html").c_str(), nullptr, 1);
  EXPECT_EQ(AdmitLink(Url("/page.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitKnown);
  EXPECT_EQ(QueueLength(kQueueHypertext), 0);
}

TEST_F(AdmitLinkTest, ExistingLocalFileIsKnownWhenNeverOverwritten) {
  g_settings.FileOverwrite = kOverwriteFalse;
  std::filesystem::create_directories(mirror_ + "/" + kHostDir);
  std::ofstream(mirror_ + "/" + kHostDir + "/there.html") << "x";
  EXPECT_EQ(AdmitLink(Url("/there.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitKnown);
  g_settings.FileOverwrite = kOverwriteTrue;
  EXPECT_EQ(AdmitLink(Url("/there.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
}

TEST_F(AdmitLinkTest, LinksOfAPageTakeTheirDepthFromIt) {
  ASSERT_EQ(AdmitLink(Url("/p/page.html").c_str(), kLinkHypertext, kDstrAdmitResult, 3), kAdmitQueued);
  UrlRecord* page = QueueHead(kQueueHypertext);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Depth, 3);
  SetCurrentRecord(page, kQueueHypertext);

  // An image found at depth 3 is queued with depth 3, a link with depth 4.
  EXPECT_EQ(AdmitLink("pic.gif", kLinkImage, kDstrTagResult, 0), kAdmitQueued);
  EXPECT_STREQ(DstrText(kDstrTagResult), "pic.gif");
  ASSERT_NE(QueueHead(kQueueImage), nullptr);
  EXPECT_EQ(QueueHead(kQueueImage)->Depth, 3);
  EXPECT_EQ(AdmitLink("../q/next.html", kLinkHypertext, kDstrTagResult, 0), kAdmitQueued);
  EXPECT_STREQ(DstrText(kDstrTagResult), "../q/next.html");
  ASSERT_NE(page->Next, nullptr);
  EXPECT_EQ(page->Next->Depth, 4);
  EXPECT_NE(LocalLog().find("  <li>Image: <a href=\"#/" + std::string(kHostDir) + "/p/pic.gif\"><b>pic.gif</b></a>\n"),
            std::string::npos);
  SetCurrentRecord(nullptr, 0);
}

TEST_F(AdmitLinkTest, LinksOfAnEmbeddedFileAreRelativeToItsOwnCopy) {
  // A page waits at the head of the hypertext queue while a file taken from
  // the image queue (an embedded Flash file, say) is being processed.
  ASSERT_EQ(AdmitLink(Url("/p/deep/page.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  ASSERT_EQ(AdmitLink(Url("/anim/movie.swf").c_str(), kLinkImage, kDstrAdmitResult, 1), kAdmitQueued);
  SetCurrentRecord(QueueHead(kQueueImage), kQueueImage);
  EXPECT_EQ(AdmitLink("next.html", kLinkHypertext, kDstrTagResult, 0), kAdmitQueued);
  EXPECT_STREQ(DstrText(kDstrTagResult), "next.html");
  EXPECT_EQ(AdmitLink("../p/deep/page.html", kLinkHypertext, kDstrTagResult, 0), kAdmitWaiting);
  EXPECT_STREQ(DstrText(kDstrTagResult), "../p/deep/page.html");
  SetCurrentRecord(nullptr, 0);
}

TEST_F(AdmitLinkTest, RequisitesCountAtTheDepthOfTheirDocument) {
  // A style sheet taken from the image queue is being read while a page of
  // depth 3 waits at the head of the hypertext queue. The host restriction
  // holds the crawl to 127.0.0.1:1; 127.0.0.2:1 stands for a CDN.
  struct Row {
    const char* sheet;  // the current document, found at depth 2
    bool restrict_images;
    const char* link;
    int kind;
    bool requisites;
    int result;
    long depth;  // of the queued record
  };
  const char* cdn_sheet = "http://127.0.0.2:1/css/site.css";
  const char* site_sheet = "http://127.0.0.1:1/css/site.css";
  const Row rows[] = {
      // The sheet's font counts at the sheet's depth, not at the waiting
      // page's.
      {cdn_sheet, false, "../fonts/f.woff2", kLinkImage, false, kAdmitQueued, 3},
      {cdn_sheet, false, "../fonts/f.woff2", kLinkImage, true, kAdmitQueued, 2},
      {cdn_sheet, false, "http://127.0.0.3:1/f.woff2", kLinkImage, true, kAdmitQueued, 2},
      // A requisite is no page of the site: its links to pages of its own
      // server stay outside the host restriction; a page of the site is
      // one step deeper than the sheet.
      {cdn_sheet, false, "page.html", kLinkHypertext, false, kAdmitRestricted, -1},
      {cdn_sheet, false, "page.html", kLinkHypertext, true, kAdmitRestricted, -1},
      {cdn_sheet, false, "http://127.0.0.1:1/about.html", kLinkHypertext, true, kAdmitQueued, 3},
      // With RestrictImages the depth limit (2 here) applies to inline files.
      {site_sheet, true, "../fonts/f.woff2", kLinkImage, false, kAdmitRestricted, -1},
      {site_sheet, true, "../fonts/f.woff2", kLinkImage, true, kAdmitQueued, 2},
      {site_sheet, true, "http://127.0.0.2:1/f.woff2", kLinkImage, true, kAdmitRestricted, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.sheet) + " " + row.link + (row.restrict_images ? ", RestrictImages" : "") +
                 (row.requisites ? ", Requisites" : ""));
    QueueClearAll();
    SetCurrentRecord(nullptr, 0);
    TableClearAll();
    TableInsert(kTableServices, "http:", nullptr, 1);
    g_settings.Requisites = row.requisites;
    g_settings.RestrictImages = false;
    g_settings.RestrictDepth = 0;
    ASSERT_EQ(AdmitLink(Url("/next.html").c_str(), kLinkHypertext, kDstrAdmitResult, 3), kAdmitQueued);
    SetupRestrictions();
    ASSERT_EQ(AdmitLink(row.sheet, kLinkImage, kDstrAdmitResult, 2), kAdmitQueued);
    SetCurrentRecord(QueueHead(kQueueImage), kQueueImage);
    g_settings.RestrictImages = row.restrict_images;
    g_settings.RestrictDepth = row.restrict_images ? 2 : 0;

    EXPECT_EQ(AdmitLink(row.link, row.kind, kDstrTagResult, 0), row.result);
    const UrlRecord* queued = nullptr;
    for (int queue : {kQueueHypertext, kQueueImage}) {
      for (UrlRecord* r = QueueHead(queue); r != nullptr; r = r->Next) {
        if (r != CurrentRecord() && UrlString(r) != Url("/next.html")) queued = r;
      }
    }
    if (row.depth < 0) {
      EXPECT_EQ(queued, nullptr);
    } else {
      ASSERT_NE(queued, nullptr);
      EXPECT_EQ(queued->Depth, row.depth);
    }
    SetCurrentRecord(nullptr, 0);
  }
}

TEST_F(AdmitLinkTest, RestrictedLinkIsRefusedOrOnlyChecked) {
  ASSERT_EQ(AdmitLink(Url("/start.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  SetupRestrictions();
  const std::string other = "http://127.0.0.2:1/x.html";
  EXPECT_EQ(AdmitLink(other.c_str(), kLinkHypertext, kDstrAdmitResult, 2), kAdmitRestricted);
  EXPECT_EQ(DstrText(kDstrAdmitResult), other);
  const std::string line = "<a href=\"" + other + "\">" + other + "</a>\n";
  EXPECT_NE(LocalLog().find("  <li>Link: " + line), std::string::npos);
  EXPECT_NE(RemoteLog().find("  <li>Link: " + line), std::string::npos);
  EXPECT_EQ(QueueLength(kQueueHypertext), 1);

  g_settings.linkchecking = true;
  EXPECT_EQ(AdmitLink(other.c_str(), kLinkHypertext, kDstrAdmitResult, 2), kAdmitQueued);
  ASSERT_EQ(QueueLength(kQueueHypertext), 2);
  EXPECT_TRUE(QueueHead(kQueueHypertext)->Next->Flags & FLAG_CHECK_ONLY);
}

TEST_F(AdmitLinkTest, ScriptEntityIsLoggedNotQueued) {
  ASSERT_EQ(AdmitLink(Url("/s.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  SetCurrentRecord(QueueHead(kQueueHypertext), kQueueHypertext);
  EXPECT_EQ(AdmitLink("&{entity};", kLinkHypertext, kDstrTagResult, 0), kAdmitScriptEntity);
  EXPECT_NE(LocalLog().find("JavaScript Entity: "), std::string::npos);
  EXPECT_EQ(QueueLength(kQueueHypertext), 1);
  SetCurrentRecord(nullptr, 0);
}

TEST_F(AdmitLinkTest, UrlsInTheLogsCannotAddMarkup) {
  g_settings.linkchecking = false;
  ASSERT_EQ(AdmitLink(Url("/start.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  SetupRestrictions();
  EXPECT_EQ(AdmitLink("http://127.0.0.2:1/\"><script>x</script>", kLinkHypertext, kDstrAdmitResult, 2),
            kAdmitRestricted);
  EXPECT_EQ(LocalLog().find("<script>"), std::string::npos);
  EXPECT_EQ(RemoteLog().find("<script>"), std::string::npos);
}

TEST_F(AdmitLinkTest, UnresolvedServerIsRefused) {
  // A server that name resolution already gave up on.
  TableInsert(kTableServers, "unknown.invalid", nullptr, kUnresolvedServerType);
  const std::string url = "http://unknown.invalid/x.html";
  EXPECT_EQ(AdmitLink(url.c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitUnresolved);
  const std::string line = "  <li><font color=red>Adding:</font> Unresolved Server: <a href=\"" + url + "\">" + url +
                           "</a>\n";
  EXPECT_EQ(LocalLog(), line);
  EXPECT_EQ(RemoteLog(), line);
  EXPECT_EQ(QueueLength(kQueueHypertext), 0);
}

TEST_F(AdmitLinkTest, LinksNamingNoServerThatCouldBeAskedAreRefusedAsWritten) {
  g_settings.IPv6 = true;
  ASSERT_EQ(AdmitLink(Url("/page.html").c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
  SetCurrentRecord(QueueHead(kQueueHypertext), kQueueHypertext);
  for (const char* link : {"http://[fe80::1%25lo]/", "http://[:::1]/", "http://[::1/x.html", "http://[v1.x]/",
                           "//[::1%lo]/y.html", "http://127.0.0.1:65617/z.html", "https://[::1%25lo]/"}) {
    for (bool https : {false, true}) {
      SCOPED_TRACE(std::string(link) + (https ? " with Https" : ""));
      g_settings.Https = https;
      const std::string before_local = LocalLog();
      const std::string before_remote = RemoteLog();
      EXPECT_EQ(AdmitLink(link, kLinkHypertext, kDstrTagResult, 0), kAdmitRefused);
      EXPECT_STREQ(DstrText(kDstrTagResult), link);
      const std::string line = std::string("  <li><font color=RED>Bad URL:</font> ") + link + "\n";
      EXPECT_EQ(LocalLog(), before_local + line);
      EXPECT_EQ(RemoteLog(), before_remote + line);
      EXPECT_EQ(QueueLength(kQueueHypertext), 1);
      EXPECT_EQ(QueueLength(kQueueImage), 0);
    }
  }
  SetCurrentRecord(nullptr, 0);
}

TEST_F(AdmitLinkTest, WithHttpsTheHttpsUrlOfACopyWins) {
  // http and https of 127.0.0.1:1 share one local copy. An https URL whose
  // copy came (or is to come) over http is fetched and replaces it; an http
  // URL whose copy came over https is not fetched again.
  enum Before {
    kHttpVisited,
    kHttpsVisited,
    kBothVisited,
    kHttpWaiting,
    kHttpCurrent,
    kHttpsWaiting,
    kHttpsCurrent,
    kHttpMoving,  // the current document, not stored: it redirects
  };
  struct Row {
    Before before;
    int overwrite;
    const char* link;
    int result;
    std::vector<std::string> queued;  // URLs of the hypertext queue afterwards
  };
  const std::string http = "http://127.0.0.1:1/x.html";
  const std::string https = "https://127.0.0.1:1/x.html";
  std::vector<Row> rows;
  for (int overwrite : {kOverwriteFalse, kOverwriteModified, kOverwriteTrue}) {
    rows.push_back({kHttpVisited, overwrite, "https://127.0.0.1:1/x.html", kAdmitQueued, {https}});
    rows.push_back({kHttpsVisited, overwrite, "http://127.0.0.1:1/x.html", kAdmitKnown, {}});
    rows.push_back({kHttpsVisited, overwrite, "https://127.0.0.1:1/x.html", kAdmitKnown, {}});
    rows.push_back({kBothVisited, overwrite, "https://127.0.0.1:1/x.html", kAdmitKnown, {}});
    // Waiting over http: the waiting record is asked over https instead.
    rows.push_back({kHttpWaiting, overwrite, "https://127.0.0.1:1/x.html", kAdmitWaiting, {https}});
    // The current document, read over http: the https URL comes after it.
    rows.push_back({kHttpCurrent, overwrite, "https://127.0.0.1:1/x.html", kAdmitQueued, {http, https}});
    // A redirection to the https URL is followed in the document's place.
    rows.push_back({kHttpMoving, overwrite, "https://127.0.0.1:1/x.html", kAdmitWaiting, {http}});
    // No way back to http.
    rows.push_back({kHttpsWaiting, overwrite, "http://127.0.0.1:1/x.html", kAdmitWaiting, {https}});
    rows.push_back({kHttpsCurrent, overwrite, "http://127.0.0.1:1/x.html", kAdmitKnown, {https}});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE("case " + std::to_string(row.before) + ", FileOverwrite " + std::to_string(row.overwrite) + ", " +
                 row.link);
    QueueClearAll();
    SetCurrentRecord(nullptr, 0);
    TableClearAll();
    TableInsert(kTableServices, "http:", nullptr, 1);
    std::filesystem::remove_all(mirror_);
    g_settings.Https = true;
    g_settings.FileOverwrite = kOverwriteTrue;
    // A document visited or being processed has its copy on disk, whichever
    // scheme brought it; a waiting one has none yet.
    if (row.before != kHttpWaiting && row.before != kHttpsWaiting && row.before != kHttpMoving) {
      std::filesystem::create_directories(mirror_ + "/" + kHostDir);
      std::ofstream(mirror_ + "/" + kHostDir + "/x.html") << "x";
    }
    switch (row.before) {
      case kHttpVisited:
      case kHttpsVisited:
      case kBothVisited:
        if (row.before != kHttpsVisited) TableInsert(kTableVisited, http.c_str(), nullptr, 1);
        if (row.before != kHttpVisited) TableInsert(kTableVisited, https.c_str(), nullptr, 1);
        break;
      default: {
        const bool over_https = row.before == kHttpsWaiting || row.before == kHttpsCurrent;
        ASSERT_EQ(AdmitLink((over_https ? https : http).c_str(), kLinkHypertext, kDstrAdmitResult, 1), kAdmitQueued);
        if (row.before == kHttpCurrent || row.before == kHttpsCurrent || row.before == kHttpMoving) {
          SetCurrentRecord(QueueHead(kQueueHypertext), kQueueHypertext);
        }
        if (row.before == kHttpCurrent || row.before == kHttpsCurrent) {
          TableInsert(kTableVisited, (over_https ? https : http).c_str(), nullptr, 1);
        }
      }
    }
    g_settings.FileOverwrite = row.overwrite;
    const long depth = CurrentRecord() != nullptr ? 0 : 2;
    EXPECT_EQ(AdmitLink(row.link, kLinkHypertext, kDstrTagResult, depth), row.result);
    std::vector<std::string> queued;
    for (UrlRecord* r = QueueHead(kQueueHypertext); r != nullptr; r = r->Next) queued.push_back(UrlString(r));
    EXPECT_EQ(queued, row.queued);
    for (UrlRecord* r = QueueHead(kQueueHypertext); r != nullptr; r = r->Next) {
      if (r == CurrentRecord()) continue;
      // Every record names the one copy; one to be fetched over https in
      // place of a copy that came over http asks for it whatever its time.
      EXPECT_EQ(r->NewFile, mirror_ + "/" + kHostDir + "/x.html");
      if (row.before == kHttpVisited || row.before == kHttpCurrent || row.before == kHttpWaiting) {
        EXPECT_EQ(r->Port, 1);
      }
      if (row.before == kHttpVisited || row.before == kHttpCurrent) {
        EXPECT_EQ(r->OldTime, 0);
      }
    }
    SetCurrentRecord(nullptr, 0);
  }
}

TEST_F(AdmitLinkTest, UpdateLinesQueueByTheirKindAndAskIfModified) {
  struct Row {
    int kind;
    int queue;
    const char* path;
  };
  const Row rows[] = {{kLinkUpdateHtml, kQueueHypertext, "/u.html"}, {kLinkUpdateImage, kQueueImage, "/u.gif"}};
  for (const Row& row : rows) {
    const std::string url = Url(row.path);
    const std::string before = LocalLog();
    EXPECT_EQ(AdmitLink(url.c_str(), row.kind, kDstrScratch, 2), kAdmitQueued);
    UrlRecord* head = QueueHead(row.queue);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->Flags & FLAG_IF_MODIFIED);
    EXPECT_EQ(head->Depth, 2);
    const std::string local = std::string("/") + kHostDir + row.path;
    EXPECT_EQ(LocalLog(), before + "  <li><font color=red>Updating:</font> <a href=\"#" + local + "\"><b>" + mirror_ +
                              local + "</b></a>\n");
  }
}

TEST_F(AdmitLinkTest, RecoveryQueueIsFetchedWithoutTheModifiedCondition) {
  // The queue of a recovery file: documents not fetched when it was written.
  g_settings.ResumingRecovery = true;
  const int kinds[] = {kLinkUpdateHtml, kLinkUpdateImage, kLinkUpdateMap};
  const char* paths[] = {"/r.html", "/r.gif", "/r.map"};
  const int queues[] = {kQueueHypertext, kQueueImage, kQueueMap};
  for (int i = 0; i < 3; ++i) {
    const std::string before = LocalLog();
    EXPECT_EQ(AdmitLink(Url(paths[i]).c_str(), kinds[i], kDstrScratch, 2), kAdmitQueued) << paths[i];
    UrlRecord* head = QueueHead(queues[i]);
    ASSERT_NE(head, nullptr);
    EXPECT_FALSE(head->Flags & FLAG_IF_MODIFIED) << paths[i];
    // Still logged as an update.
    const std::string label = "  <li><font color=red>Updating:</font> ";
    EXPECT_EQ(LocalLog().substr(before.size(), label.size()), label);
  }
}

TEST_F(AdmitLinkTest, UpdateLineOfAMapQueuesTheMapFileAsWritten) {
  // The update file names the map file found in the earlier run; it is not
  // searched for behind a map program's path again (no server answers here,
  // so a search would refuse it).
  const std::string url = Url("/maps/site.map");
  EXPECT_EQ(AdmitLink(url.c_str(), kLinkUpdateMap, kDstrScratch, 1), kAdmitQueued);
  UrlRecord* head = QueueHead(kQueueMap);
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->Flags & FLAG_IF_MODIFIED);
  const std::string local = std::string("/") + kHostDir + "/maps/site.map";
  EXPECT_EQ(head->NewFile, mirror_ + local);
  EXPECT_EQ(head->NewPath, url);
  EXPECT_EQ(DstrText(kDstrScratch), "/cgi-bin/imagemap\\" + local);
  EXPECT_EQ(LocalLog(), "  <li><font color=red>Updating:</font> <a href=\"#" + local + "\"><b>" + mirror_ + local +
                            "</b></a>\n");
  EXPECT_EQ(RemoteLog(), "  <li><font color=red>Updating:</font> <a href=\"#" + local + "\"><b>" + url + "</b></a>\n");

  // A map queued by a recovery file comes as a map link with its depth.
  EXPECT_EQ(AdmitLink(Url("/maps/other.map").c_str(), kLinkMap, kDstrScratch, 2), kAdmitQueued);
  EXPECT_EQ(QueueLength(kQueueMap), 2);
}

}  // namespace
