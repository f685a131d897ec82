/*
 * Keeps the update schedule: a tree store in g_update_schedule that holds heap copies of
 * ScheduledUrl, ordered by depth and then by URL without regard to case. Schedule() sets up the
 * operations table the first time it is used, so any entry point works before ScheduleCreate.
 * Inserted entries are owned by the tree until SchedulePopFirst hands back the lowest one or
 * ScheduleClear deletes them all.
 */
#include <new>

#include "crawlmere/base/ascii.h"
#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/named_table.h"

namespace {

// Depth ascending; equal depths by URL text without regard to case.
int CompareScheduled(const void* a, const void* b) {
  const ScheduledUrl* x = static_cast<const ScheduledUrl*>(a);
  const ScheduledUrl* y = static_cast<const ScheduledUrl*>(b);
  // Depth decides first, so every depth-1 entry sorts before any depth-2 entry.
  if (x->depth != y->depth) return x->depth < y->depth ? -1 : 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(x->url.c_str());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(y->url.c_str());
  for (;; ++p, ++q) {
    int difference = ascii::LowerByte(*p) - ascii::LowerByte(*q);
    // The loop ends at the first differing byte or at p's terminator; a prefix sorts first, e.g.
    // "ab" against "abc" gives 0 - 'c', which is negative.
    if (difference != 0 || *p == '\0') return difference;
  }
}

void DeleteScheduled(void* element) { delete static_cast<ScheduledUrl*>(element); }

UpdateScheduleState& Schedule() {
  UpdateScheduleState& state = g_update_schedule;
  // A null Insert pointer marks an operations table not yet set up.
  if (state.ops.Insert == nullptr) TreeStoreInit(2, &state.ops);
  return state;
}

}  // namespace

void ScheduleCreate() {
  ScheduleClear();
  // Clearing goes through Schedule(), so the old entries are freed with a set-up table before it
  // is set up again.
  TreeStoreInit(2, &g_update_schedule.ops);
}

void ScheduleClear() {
  UpdateScheduleState& state = Schedule();
  // Destroy hands each stored entry to DeleteScheduled, which frees the copy made by
  // ScheduleInsert.
  state.ops.Destroy(state.root, DeleteScheduled);
  state.root = nullptr;
}

void ScheduleInsert(const ScheduledUrl& entry) {
  UpdateScheduleState& state = Schedule();
  ScheduledUrl* copy = new ScheduledUrl(entry);
  // A depth below 1 is stored as 1, e.g. 0 or -3 both become 1.
  if (copy->depth < 1) copy->depth = 1;
  state.root = state.ops.Insert(state.root, copy, CompareScheduled);
}

bool SchedulePopFirst(ScheduledUrl* out) {
  UpdateScheduleState& state = Schedule();
  // The root goes by address because removing the first node can change it.
  ScheduledUrl* first = static_cast<ScheduledUrl*>(state.ops.PopFirst(&state.root, state.ops, CompareScheduled));
  if (first == nullptr) return false;
  // A null out just drops the entry, which is deleted either way.
  if (out != nullptr) *out = std::move(*first);
  delete first;
  return true;
}

int ScheduleCount() {
  UpdateScheduleState& state = Schedule();
  return state.ops.Count(state.root);
}
