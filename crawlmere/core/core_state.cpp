/*
 * Defines the core layer's program-wide state: three work queues, the current record with its
 * queue kind, and a reset.
 */
#include "crawlmere/core/core_state.h"

#include "crawlmere/core/work_queues.h"

CrawlQueue g_queues[3];
UrlRecord* g_current_record = nullptr;
int g_current_queue_kind = 0;
std::atomic<int> g_pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");
std::string g_local_index_name;
bool g_abort_in_progress = false;
void* g_memory_reserve = nullptr;

// g_memory_reserve is left as it stands.
void ResetCoreState() {
  QueueClearAll();
  g_current_record = nullptr;
  g_current_queue_kind = 0;
  g_pending_signal = 0;
  g_local_index_name.clear();
  g_abort_in_progress = false;
}
