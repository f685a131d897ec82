#pragma once
// The three work queues, ordered by depth, with the indexes that keep the
// already-queued test and the depth counts independent of queue length.
#include <functional>
#include <string>
#include <string_view>

struct UrlRecord;

enum QueueKind : int { kQueueHypertext = 1, kQueueImage = 2, kQueueMap = 3 };

UrlRecord* QueueHead(int queue_kind);
long QueueLength(int queue_kind);
// True while any of the three queues holds a record.
bool AnyQueueHoldsWork();
// Places the record after the head and after every record of smaller or
// equal depth. The queue owns it from then on.
void QueueInsert(int queue_kind, UrlRecord* record);
// Unlinks the head and hands it to the caller (none when empty).
UrlRecord* QueuePopHead(int queue_kind);
// 1 when a record of the queue has the same NewFile, without regard to case.
int IsQueued(int queue_kind, const UrlRecord* record);
// The first record of the queue queued under the name (without regard to
// case) for which match holds; none when no record does.
UrlRecord* FindQueued(int queue_kind, std::string_view name, const std::function<bool(const UrlRecord*)>& match);
// Number of records of the queue at the given depth.
long QueueCountAtDepth(int queue_kind, long depth);
// The records the crawl loop would take after the head of current_kind
// (lowest depth first among the queue heads; at equal depths images, then
// maps, then hypertext), were the queues to stay as they are: up to max of
// them into records, with their queue kinds into kinds. Returns how many.
// Looks at no more records than it returns, whatever the queue lengths.
int RecordsAfterCurrent(int current_kind, UrlRecord** records, int* kinds, int max);
// Frees every record of every queue.
void QueueClearAll();

// The record the crawl loop is working on (none between documents) and the
// kind of its queue.
UrlRecord* CurrentRecord();
int CurrentQueueKind();
void SetCurrentRecord(UrlRecord* record, int queue_kind);
