/*
 * Defines the program-wide container state. ResetContainersState frees every string, recreates the
 * tables and the schedule, zeroes the statistics and empties both clock reading tables, as
 * ClockLoadTimeZone does.
 */
#include "crawlmere/base/containers_state.h"

DstrRegistry g_dstr_registry;
NamedTableState g_tables[kTableCount];
TableCursor g_table_cursor;
UpdateScheduleState g_update_schedule;
double g_stat_slots[kStatSlots] = {};
FileTimeReading g_file_time_readings[256];
LocalTimeReading g_local_time_readings[64];

void ResetContainersState() {
  DstrFreeAll();
  TableCreateAll();
  ScheduleCreate();
  for (double& value : g_stat_slots) value = 0;
  for (FileTimeReading& reading : g_file_time_readings) reading = FileTimeReading{};
  for (LocalTimeReading& reading : g_local_time_readings) reading = LocalTimeReading{};
}
