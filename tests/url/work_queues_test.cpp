#include "crawlmere/url/work_queues.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/url/local_names.h"
#include "crawlmere/url/url_record.h"

namespace {

class WorkQueues : public ::testing::Test {
 protected:
  void SetUp() override { ResetCoreState(); }
  void TearDown() override { ResetCoreState(); }

  UrlRecord* Queue(int kind, const std::string& name, long depth) {
    auto* record = new UrlRecord;
    record->NewFile = name;
    record->Depth = depth;
    QueueInsert(kind, record);
    return record;
  }

  static std::vector<std::string> Names(int kind) {
    std::vector<std::string> names;
    for (UrlRecord* r = QueueHead(kind); r != nullptr; r = r->Next) names.push_back(r->NewFile);
    return names;
  }
};

TEST_F(WorkQueues, OrdersByDepthBehindTheHead) {
  // Records of depths 2, 3, 2 behind a head of depth 1 give head, 2, 2, 3.
  Queue(kQueueHypertext, "/h/head", 1);
  Queue(kQueueHypertext, "/h/a2", 2);
  Queue(kQueueHypertext, "/h/b3", 3);
  Queue(kQueueHypertext, "/h/c2", 2);
  EXPECT_EQ(Names(kQueueHypertext), (std::vector<std::string>{"/h/head", "/h/a2", "/h/c2", "/h/b3"}));
  EXPECT_EQ(QueueLength(kQueueHypertext), 4);
}

TEST_F(WorkQueues, NeverPlacesARecordBeforeTheHead) {
  Queue(kQueueImage, "/h/deep", 3);
  Queue(kQueueImage, "/h/shallow", 1);
  Queue(kQueueImage, "/h/middle", 2);
  EXPECT_EQ(Names(kQueueImage), (std::vector<std::string>{"/h/deep", "/h/shallow", "/h/middle"}));
}

TEST_F(WorkQueues, NewHeadLeavesTheOrderedPart) {
  Queue(kQueueMap, "/h/a", 1);
  Queue(kQueueMap, "/h/b", 2);
  delete QueuePopHead(kQueueMap);
  // b is now the head; a depth-1 record still goes behind it.
  Queue(kQueueMap, "/h/c", 1);
  Queue(kQueueMap, "/h/d", 2);
  Queue(kQueueMap, "/h/e", 1);
  EXPECT_EQ(Names(kQueueMap), (std::vector<std::string>{"/h/b", "/h/c", "/h/e", "/h/d"}));
}

TEST_F(WorkQueues, IsQueuedIgnoresCaseAndForgetsDroppedRecords) {
  Queue(kQueueHypertext, "/m/Host/Page.html", 1);
  UrlRecord probe;
  struct Row {
    const char* name;
    int hypertext;
    int image;
  };
  const Row rows[] = {
      {"/m/host/page.html", 1, 0},
      {"/M/HOST/PAGE.HTML", 1, 0},
      {"/m/host/page.htm", 0, 0},
      {"/m/host/other.html", 0, 0},
  };
  for (const Row& row : rows) {
    probe.NewFile = row.name;
    EXPECT_EQ(IsQueued(kQueueHypertext, &probe), row.hypertext) << row.name;
    EXPECT_EQ(IsQueued(kQueueImage, &probe), row.image) << row.name;
  }
  delete QueuePopHead(kQueueHypertext);
  probe.NewFile = "/m/host/page.html";
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 0);
}

TEST_F(WorkQueues, ARecordIsFoundByTheNameItWasQueuedUnderAfterItsNameChanges) {
  // The head's names grow by the index name while it waits; the queue still
  // answers for the old name, not the new one, until the record leaves.
  g_settings.Index = "index.html";
  UrlRecord* head = Queue(kQueueHypertext, "/m/h/dir", 1);
  UrlRecord* twin = Queue(kQueueHypertext, "/M/H/DIR", 2);
  Queue(kQueueHypertext, "/m/h/other", 2);
  AppendIndexName(head);
  ASSERT_EQ(head->NewFile, "/m/h/dir/index.html");
  UrlRecord probe;
  probe.NewFile = "/m/h/dir";
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 1);
  probe.NewFile = "/m/h/dir/index.html";
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 0);
  delete QueuePopHead(kQueueHypertext);
  // The twin was queued under the same name and still holds it.
  probe.NewFile = "/m/h/dir";
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 1);
  AppendIndexName(twin);
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 1);
  delete QueuePopHead(kQueueHypertext);
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 0);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 2), 1);
  EXPECT_EQ(QueueLength(kQueueHypertext), 1);
}

TEST_F(WorkQueues, CountsRecordsPerDepth) {
  Queue(kQueueHypertext, "/h/1", 1);
  Queue(kQueueHypertext, "/h/2a", 2);
  Queue(kQueueHypertext, "/h/2b", 2);
  Queue(kQueueHypertext, "/h/3", 3);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 1), 1);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 2), 2);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 3), 1);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 4), 0);
  delete QueuePopHead(kQueueHypertext);
  delete QueuePopHead(kQueueHypertext);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 1), 0);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 2), 1);
  EXPECT_EQ(QueueLength(kQueueHypertext), 2);
}

TEST_F(WorkQueues, MatchesAListWalkOverAnyMixOfInsertsAndDrops) {
  // Reference: the plain walk along the list, as the ordering rule reads.
  std::vector<std::pair<std::string, long>> model;
  std::mt19937 random(12345);
  int serial = 0;
  for (int step = 0; step < 3000; ++step) {
    if (!model.empty() && random() % 3 == 0) {
      delete QueuePopHead(kQueueHypertext);
      model.erase(model.begin());
    } else {
      const long depth = 1 + static_cast<long>(random() % 6);
      const std::string name = "/h/" + std::to_string(serial++);
      Queue(kQueueHypertext, name, depth);
      if (model.empty()) {
        model.emplace_back(name, depth);
      } else {
        size_t at = 1;
        while (at < model.size() && model[at].second <= depth) ++at;
        model.insert(model.begin() + static_cast<long>(at), {name, depth});
      }
    }
    ASSERT_EQ(QueueLength(kQueueHypertext), static_cast<long>(model.size()));
  }
  std::vector<std::string> expected;
  for (const auto& entry : model) expected.push_back(entry.first);
  EXPECT_EQ(Names(kQueueHypertext), expected);
}

TEST_F(WorkQueues, CurrentRecordIsNoneBetweenDocuments) {
  EXPECT_EQ(CurrentRecord(), nullptr);
  UrlRecord* head = Queue(kQueueImage, "/h/i.gif", 2);
  SetCurrentRecord(head, kQueueImage);
  EXPECT_EQ(CurrentRecord(), head);
  EXPECT_EQ(CurrentQueueKind(), kQueueImage);
  SetCurrentRecord(nullptr, kQueueImage);
  EXPECT_EQ(CurrentQueueKind(), 0);
}

}  // namespace

namespace {

std::vector<std::string> Ahead(int current_kind, int max) {
  UrlRecord* records[16];
  int kinds[16];
  const int count = RecordsAfterCurrent(current_kind, records, kinds, max);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(records[i]->NewFile + "@" + std::to_string(kinds[i]));
  return names;
}

// The records after the current one come in the crawl loop's order: lowest
// depth first among the queue heads, images before maps before hypertext at
// equal depths, each queue in its own order.
TEST_F(WorkQueues, RecordsAfterTheCurrentOneComeInCrawlOrder) {
  Queue(kQueueHypertext, "/h1", 1);
  Queue(kQueueHypertext, "/h2", 2);
  Queue(kQueueHypertext, "/h3", 2);
  Queue(kQueueHypertext, "/h4", 3);
  Queue(kQueueImage, "/i1", 2);
  Queue(kQueueImage, "/i2", 3);
  Queue(kQueueMap, "/m1", 2);
  const std::string h = "@" + std::to_string(kQueueHypertext);
  const std::string i = "@" + std::to_string(kQueueImage);
  const std::string m = "@" + std::to_string(kQueueMap);
  struct Case {
    int current_kind;
    int max;
    std::vector<std::string> expected;
  } cases[] = {
      // /h1 is current.
      {kQueueHypertext, 16, {"/i1" + i, "/m1" + m, "/h2" + h, "/h3" + h, "/i2" + i, "/h4" + h}},
      {kQueueHypertext, 3, {"/i1" + i, "/m1" + m, "/h2" + h}},
      {kQueueHypertext, 0, {}},
      // An image head as current: the hypertext head of depth 1 comes first.
      {kQueueImage, 16, {"/h1" + h, "/m1" + m, "/h2" + h, "/h3" + h, "/i2" + i, "/h4" + h}},
      {kQueueMap, 2, {"/h1" + h, "/i1" + i}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ahead(c.current_kind, c.max), c.expected) << c.current_kind << " " << c.max;
  }
}

TEST_F(WorkQueues, NothingComesAfterTheLastRecord) {
  EXPECT_EQ(Ahead(kQueueHypertext, 8), std::vector<std::string>{});
  Queue(kQueueImage, "/only", 1);
  EXPECT_EQ(Ahead(kQueueImage, 8), std::vector<std::string>{});
  // A head deeper than the records behind it is still taken first.
  Queue(kQueueImage, "/shallow", 0);
  Queue(kQueueHypertext, "/page", 1);
  EXPECT_EQ(Ahead(kQueueHypertext, 8), (std::vector<std::string>{"/only@2", "/shallow@2"}));
}

// A record is found again by its queue and the name it was queued under,
// without regard to case, for as long as it stays queued; of several under
// one name, the first for which the match holds.
TEST_F(WorkQueues, AQueuedRecordIsFoundByItsQueuedName) {
  UrlRecord* page = Queue(kQueueHypertext, "/h/page.html", 1);
  UrlRecord* image = Queue(kQueueImage, "/h/pic.gif", 1);
  UrlRecord* twin = Queue(kQueueHypertext, "/H/Page.html", 2);
  Queue(kQueueHypertext, "/h/later.html", 2);
  const auto any = [](const UrlRecord*) { return true; };
  const auto deep = [](const UrlRecord* record) { return record->Depth == 2; };
  const auto none = [](const UrlRecord*) { return false; };
  struct Case {
    int kind;
    const char* name;
    std::function<bool(const UrlRecord*)> match;
    const UrlRecord* expected;
  } cases[] = {
      {kQueueHypertext, "/h/page.html", any, page},
      {kQueueHypertext, "/H/PAGE.HTML", any, page},
      {kQueueHypertext, "/h/page.html", deep, twin},
      {kQueueHypertext, "/h/page.html", none, nullptr},
      {kQueueImage, "/h/pic.gif", any, image},
      {kQueueImage, "/h/page.html", any, nullptr},  // another queue's record
      {kQueueMap, "/h/pic.gif", any, nullptr},
      {kQueueHypertext, "/h/page", any, nullptr},
      {0, "/h/page.html", any, nullptr},  // no such queue
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindQueued(c.kind, c.name, c.match), c.expected) << c.kind << " " << c.name;
  }
  delete QueuePopHead(kQueueHypertext);
  EXPECT_EQ(FindQueued(kQueueHypertext, "/h/page.html", any), twin);
  EXPECT_NE(FindQueued(kQueueHypertext, "/h/later.html", any), nullptr);
}

}  // namespace
