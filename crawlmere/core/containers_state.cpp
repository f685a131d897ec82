/*
 * Defines the shared dynamic strings, named tables, table cursor, update schedule and statistics
 * slots, and their reset.
 */
#include "crawlmere/core/containers_state.h"

DstrRegistry g_dstr_registry;
NamedTableState g_tables[kTableCount];
TableCursor g_table_cursor;
UpdateScheduleState g_update_schedule;
double g_stat_slots[kStatSlots] = {};

void ResetContainersState() {
  DstrFreeAll();
  TableCreateAll();
  ScheduleCreate();
  for (double& value : g_stat_slots) value = 0;
}
