/*
 * Keeps three work queues as singly linked lists ordered by depth behind their head, plus
 * per-queue indexes (records by queued name, last record and count per depth) that QueueInsert and
 * QueuePopHead update together, so lookups and depth counts need no list walk. An inserted record
 * belongs to its queue until popped; QueueClearAll pops and frees them all. RecordsAfterCurrent
 * walks the three lists without changing them to predict the crawl order, and the current-record
 * pair is plain state the crawl loop sets.
 */
#include "crawlmere/url/work_queues.h"

#include <iterator>
#include <string_view>

#include "crawlmere/url/url_record.h"
#include "crawlmere/url/url_records.h"
#include "crawlmere/url/url_state.h"

namespace {

// Kinds outside 1..3 give no queue, so each public call below answers empty instead of indexing
// g_queues out of range.
CrawlQueue* QueueOf(int queue_kind) {
  if (queue_kind < kQueueHypertext || queue_kind > kQueueMap) return nullptr;
  return &g_queues[queue_kind - 1];
}

// While QueuedAt is set its depth stands for the record's; QueueInsert clears it, so a record
// queued there is counted by Depth and named by NewFile.
long QueuedDepthOf(const UrlRecord* record) {
  return record->QueuedAt != nullptr ? record->QueuedAt->depth : record->Depth;
}

}  // namespace

std::string_view QueuedNameOf(const UrlRecord* record) {
  return record->QueuedAt != nullptr ? record->QueuedAt->name : record->NewFile;
}

UrlRecord* QueueHead(int queue_kind) {
  CrawlQueue* q = QueueOf(queue_kind);
  return q == nullptr ? nullptr : q->head;
}

long QueueLength(int queue_kind) {
  CrawlQueue* q = QueueOf(queue_kind);
  return q == nullptr ? 0 : q->length;
}

void QueueInsert(int queue_kind, UrlRecord* record) {
  CrawlQueue* q = QueueOf(queue_kind);
  if (q == nullptr || record == nullptr) return;
  const long depth = record->Depth;
  q->length++;
  q->count_at_depth[depth]++;
  record->Flags |= FLAG_QUEUED;
  // Cleared before indexing, so the name and depth the indexes use come from NewFile and Depth.
  record->QueuedAt.reset();
  // A record may wait for most of the crawl: its texts give back the room
  // they were built with.
  record->OldPath.shrink_to_fit();
  record->NewFile.shrink_to_fit();
  record->NewPath.shrink_to_fit();
  q->names.Insert(record, true);

  if (q->head == nullptr) {
    record->Next = nullptr;
    q->head = record;
    return;
  }
  // Behind the head the records are in ascending depth; the new one goes
  // after the last record whose depth is smaller than or equal to its own.
  UrlRecord* before = q->head;
  // Example: with entries {1: A, 3: B}, a depth-2 record gets upper_bound at 3, steps back to A
  // and goes in after it; a depth-0 record finds upper_bound at begin and goes right after the
  // head. A record of a depth already present lands after that depth's last record, so arrival
  // order holds within a depth.
  auto it = q->last_at_depth.upper_bound(depth);
  if (it != q->last_at_depth.begin()) before = std::prev(it)->second;
  record->Next = before->Next;
  before->Next = record;
  q->last_at_depth[depth] = record;
}

UrlRecord* QueuePopHead(int queue_kind) {
  CrawlQueue* q = QueueOf(queue_kind);
  if (q == nullptr || q->head == nullptr) return nullptr;
  UrlRecord* old = q->head;
  UrlRecord* next = old->Next;
  q->head = next;
  // The new head leaves the ordered part behind the head.
  if (next != nullptr) {
    // Only an entry pointing at the new head is dropped; when a later record of that depth is the
    // last one, the entry still names it.
    auto last = q->last_at_depth.find(QueuedDepthOf(next));
    if (last != q->last_at_depth.end() && last->second == next) q->last_at_depth.erase(last);
  }
  q->length--;
  // The depth count is lowered only when the name entry was found, keeping the two indexes in
  // step.
  if (q->names.Erase(old)) {
    auto count = q->count_at_depth.find(QueuedDepthOf(old));
    if (count != q->count_at_depth.end() && --count->second <= 0) q->count_at_depth.erase(count);
  }
  old->Flags &= ~FLAG_QUEUED;
  old->QueuedAt.reset();
  old->Next = nullptr;
  return old;
}

int IsQueued(int queue_kind, const UrlRecord* record) {
  CrawlQueue* q = QueueOf(queue_kind);
  if (q == nullptr || record == nullptr) return 0;
  return q->names.Find(record->NewFile) != nullptr ? 1 : 0;
}

UrlRecord* FindQueued(int queue_kind, std::string_view name, const std::function<bool(const UrlRecord*)>& match) {
  CrawlQueue* q = QueueOf(queue_kind);
  if (q == nullptr) return nullptr;
  return q->names.FindIf(name, [&match](const UrlRecord* record) { return match(record); });
}

long QueueCountAtDepth(int queue_kind, long depth) {
  CrawlQueue* q = QueueOf(queue_kind);
  if (q == nullptr) return 0;
  auto it = q->count_at_depth.find(depth);
  return it == q->count_at_depth.end() ? 0 : it->second;
}

// The pops empty the lists; the indexes and length are cleared afterwards as well, so no entry a
// pop left behind remains.
void QueueClearAll() {
  for (int kind = kQueueHypertext; kind <= kQueueMap; ++kind) {
    while (UrlRecord* record = QueuePopHead(kind)) FreeUrlRecord(record);
    CrawlQueue* q = QueueOf(kind);
    q->last_at_depth.clear();
    q->count_at_depth.clear();
    q->names.Clear();
    q->length = 0;
  }
}

int RecordsAfterCurrent(int current_kind, UrlRecord** records, int* kinds, int max) {
  // In the order of preference at equal depths.
  constexpr int kOrder[] = {kQueueImage, kQueueMap, kQueueHypertext};
  // Cursors begin at each head, except that current_kind's begins one past its head, so that head
  // is never reported.
  UrlRecord* cursor[3];
  for (int i = 0; i < 3; ++i) {
    cursor[i] = QueueHead(kOrder[i]);
    if (kOrder[i] == current_kind && cursor[i] != nullptr) cursor[i] = cursor[i]->Next;
  }
  int count = 0;
  while (count < max) {
    int chosen = -1;
    for (int i = 0; i < 3; ++i) {
      // Strict less-than keeps the earliest kOrder entry among equal depths: image at 2, map at 2
      // and hypertext at 1 give hypertext first, then the image, then the map.
      if (cursor[i] != nullptr && (chosen < 0 || cursor[i]->Depth < cursor[chosen]->Depth)) chosen = i;
    }
    if (chosen < 0) break;
    records[count] = cursor[chosen];
    kinds[count] = kOrder[chosen];
    ++count;
    cursor[chosen] = cursor[chosen]->Next;
  }
  return count;
}

UrlRecord* CurrentRecord() { return g_current_record; }

bool AnyQueueHoldsWork() {
  return QueueHead(kQueueHypertext) != nullptr || QueueHead(kQueueImage) != nullptr ||
         QueueHead(kQueueMap) != nullptr;
}

int CurrentQueueKind() { return g_current_queue_kind; }

void SetCurrentRecord(UrlRecord* record, int queue_kind) {
  g_current_record = record;
  // A null record leaves kind 0 whatever kind is passed.
  g_current_queue_kind = record == nullptr ? 0 : queue_kind;
}
