/*
 * Tests RunCrawl by seeding the hypertext, image and map queues directly, then reading back the
 * local log, the remote log and the update file. Records entered in the visited table are logged
 * without any request, so most cases need no transport. The cases cover the order in which the
 * queues are served, the entry headings for plain, directory and check-only documents, and images
 * when no local path is set. They also cover the exit command, which writes the unserved records
 * to the update file, and DropHead under a restart request.
 */
#include "crawlmere/core/crawl_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "crawlmere/url/url_record.h"
#include "tests/core/core_run_fixture.h"

namespace {

using RunCrawlTest = CoreRunWorld;

// Queues a record for the URL path directly (any queue, any depth); when
// visited, the URL is entered as processed so that the loop logs the entry
// without a request.
UrlRecord* Queue(int queue_kind, const std::string& path, long depth, bool visited = true) {
  // The record's URL is the fixture's server prefix followed by the path, so it always names the
  // test server.
  const std::string url = std::string(CoreRunWorld::kServer) + path;
  UrlRecord* record = NewUrlRecord(url.c_str(), nullptr);
  EXPECT_NE(record, nullptr);
  if (record == nullptr) return nullptr;
  record->Depth = depth;
  if (visited) {
    std::string key = url;
    // A trailing "index.html" (exactly 10 characters) is cut before the URL is entered, so
    // ".../dir/index.html" is entered as ".../dir/". The "> 10" check leaves a key that is only
    // that name untouched.
    if (key.size() > 10 && key.compare(key.size() - 10, 10, "index.html") == 0) key.resize(key.size() - 10);
    TableInsert(kTableVisited, key.c_str(), nullptr, 1);
  }
  // The visited entry is made before the record is queued, so the loop already finds it known when
  // it reaches the record.
  QueueInsert(queue_kind, record);
  return record;
}

// Builds the expected entry for a plain known document. The link target is the local name without
// its leading '/', the anchor and bold text are the full local name, and the entry ends with the
// depth line and an empty ordered list.
std::string Heading(const std::string& local, long depth) {
  return "<P>\n<LI><a href=\"" + local.substr(1) + "\">&lt;Go&gt;</a> <a name=\"" + local + "\"><b>" + local +
         "</b></a>\n <br>First found at depth " + std::to_string(depth) + "\n<ol>\n</ol>\n";
}

// Local name as the logs show it: "/" + kHostDir + path, for example "/" + kHostDir + "/h.html".
std::string Local(const char* path) { return std::string("/") + CoreRunWorld::kHostDir + path; }

TEST_F(RunCrawlTest, ServesTheLowestDepthFirstThenImagesMapsPages) {
  struct Case {
    long image, map, page;
    const char* order;  // i = image, m = map, h = hypertext
  };
  // Lower depth is served first, and at equal depth images come before maps, which come before
  // pages. In {2,2,1,"him"} the page at depth 1 comes first, then the image and the map at depth
  // 2. In {1,3,2,"ihm"} the depths alone decide the order.
  const Case cases[] = {{2, 2, 1, "him"}, {2, 2, 2, "imh"}, {1, 3, 2, "ihm"}, {3, 1, 2, "mhi"}};
  for (const Case& c : cases) {
    // The fixture sets up once per TEST_F, so each case resets the world itself to start with
    // empty queues and logs.
    TearDown();
    SetUp();
    Queue(kQueueImage, "/i.gif", c.image);
    Queue(kQueueMap, "/m.map", c.map);
    Queue(kQueueHypertext, "/h.html", c.page);
    EXPECT_EQ(RunCrawl(&run_), 0);
    const std::string log = LocalLog();
    std::string order;
    // Each entry is located by its first link text, local name plus "\">"; an entry missing from
    // the log gives npos.
    size_t positions[3] = {log.find(Local("/i.gif") + "\">"), log.find(Local("/m.map") + "\">"),
                           log.find(Local("/h.html") + "\">")};
    // A three-round selection: each round takes the earliest remaining position, appends its
    // letter, then retires that position by setting it to npos.
    for (int round = 0; round < 3; ++round) {
      int best = -1;
      for (int k = 0; k < 3; ++k) {
        if (positions[k] != std::string::npos && (best < 0 || positions[k] < positions[best])) best = k;
      }
      ASSERT_GE(best, 0) << log;
      order.push_back("imh"[best]);
      positions[best] = std::string::npos;
    }
    EXPECT_EQ(order, c.order);
    // The loop returns only after all three queues are empty.
    EXPECT_EQ(QueueLength(kQueueHypertext) + QueueLength(kQueueImage) + QueueLength(kQueueMap), 0);
  }
}

// A visited document gets exactly one heading and no update line. The remote log differs from the
// local one only in using the full URL as link target and bold text.
TEST_F(RunCrawlTest, KnownDocumentGetsItsEntryWithoutARequest) {
  Queue(kQueueHypertext, "/h.html", 1);
  EXPECT_EQ(RunCrawl(&run_), 0);
  const std::string entry = Heading(Local("/h.html"), 1);
  EXPECT_EQ(LocalLog(), entry);
  const std::string url = std::string(kServer) + "/h.html";
  EXPECT_EQ(RemoteLog(), "<P>\n<LI><a href=\"" + url + "\">&lt;Go&gt;</a> <a name=\"" + Local("/h.html") + "\"><b>" +
                             url + "</b></a>\n <br>First found at depth 1\n<ol>\n</ol>\n");
  EXPECT_EQ(UpdateEntries(), "");
}

// "/dir/" gets the index name appended, so the entry names "/dir/index.html", and an extra "/dir"
// anchor marks it as a directory reference.
TEST_F(RunCrawlTest, MarksDirectoriesProbableCgiAndCheckOnlyDocuments) {
  Queue(kQueueHypertext, "/dir/", 1);
  EXPECT_EQ(RunCrawl(&run_), 0);
  EXPECT_EQ(LocalLog(), "<P>\n<LI><a href=\"" + Local("/dir/index.html").substr(1) + "\">&lt;Go&gt;</a> <a name=\"" +
                            Local("/dir/index.html") + "\"><b>" + Local("/dir/index.html") + "</b></a>\n" +
                            "<a name=\"" + Local("/dir") + "\"> </a><BR><I>Directory Reference</I>\n" +
                            " <br>First found at depth 1\n<ol>\n</ol>\n");

  TearDown();
  SetUp();
  // The '?' in the URL draws the probable-CGI warning. The check-only flag removes the Go link and
  // adds "Link-checking only." after the depth line.
  UrlRecord* query = Queue(kQueueHypertext, "/q.html?a=1", 2);
  ASSERT_NE(query, nullptr);
  query->Flags |= FLAG_CHECK_ONLY;
  // NewFile starts with the mirror directory; cutting that prefix gives the local name used as the
  // anchor.
  const std::string local = query->NewFile.substr(mirror_.size());
  const std::string new_path = query->NewPath;
  EXPECT_EQ(RunCrawl(&run_), 0);
  EXPECT_EQ(LocalLog(), "<P>\n<LI><a name=\"" + local + "\"><b>" + new_path + "</b></a>\n" +
                            "<BR><B>Warning: Probable CGI application.</B>\n" +
                            " <br>First found at depth 2\n<br>Link-checking only.\n<ol>\n</ol>\n");
}

// With an empty local path, an unvisited image still gets its entry and leaves its queue, and no
// "Bad URL" is logged.
TEST_F(RunCrawlTest, ImagesAreNotRequestedWhenNothingIsStored) {
  DstrSet(kDstrLocalPath, "");
  Queue(kQueueImage, "/new.gif", 1, /*visited=*/false);
  EXPECT_EQ(RunCrawl(&run_), 0);
  const std::string log = LocalLog();
  EXPECT_NE(log.find("First found at depth 1\n<ol>\n</ol>\n"), std::string::npos);
  EXPECT_EQ(log.find("Bad URL"), std::string::npos);
  EXPECT_EQ(QueueLength(kQueueImage), 0);
}

TEST_F(RunCrawlTest, StopWritesTheRestOfTheQueuesToTheUpdateFile) {
  Queue(kQueueHypertext, "/first.html", 1);
  Queue(kQueueHypertext, "/b.html", 2);
  Queue(kQueueImage, "/c.gif", 3);
  Queue(kQueueMap, "/d.map", 4);
  // The exit command is pending before the loop starts; the first document still gets its entry.
  // Each record still queued is then written as "update <depth> <kind> <url>" under one header
  // line.
  g_user_command_state = kCommandExit;
  EXPECT_EQ(RunCrawl(&run_), 0);
  const std::string server = kServer;
  EXPECT_EQ(UpdateEntries(), "# unretrieved documents\n"
                                "update 2 html " + server + "/b.html\n"
                                "update 3 image " + server + "/c.gif\n"
                                "update 4 map " + server + "/d.map\n");
  const std::string log = LocalLog();
  const std::string tail = "<br><B>Automatic stop.</B>";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // Only the first document got an entry.
  EXPECT_EQ(log.find("b.html"), std::string::npos);
  EXPECT_EQ(QueueLength(kQueueHypertext) + QueueLength(kQueueImage) + QueueLength(kQueueMap), 0);
}

TEST_F(RunCrawlTest, RestartRequestKeepsTheHeadAndForgetsItsVisit) {
  UrlRecord* head = Queue(kQueueHypertext, "/again.html", 1);
  const std::string url = std::string(kServer) + "/again.html";
  // Precondition: Queue entered the plain URL as visited; no index.html trim applies to
  // "/again.html".
  ASSERT_NE(TableFind(kTableVisited, url.c_str(), 1), nullptr);
  g_user_command_state = kCommandRestart;
  // Under a restart request the first DropHead keeps the head in place but removes its visited
  // entry. The second call removes the head, so the request affects only one call.
  DropHead(kQueueHypertext);
  EXPECT_EQ(QueueHead(kQueueHypertext), head);
  EXPECT_EQ(TableFind(kTableVisited, url.c_str(), 1), nullptr);
  DropHead(kQueueHypertext);
  EXPECT_EQ(QueueHead(kQueueHypertext), nullptr);
  DropHead(kQueueHypertext);  // empty: nothing happens
}

}  // namespace
