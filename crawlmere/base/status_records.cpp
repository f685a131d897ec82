/*
 * SendStatus hands each record to the sender installed in the base ports and drops it when no
 * sender is installed.
 */
#include "crawlmere/base/status_records.h"

#include "crawlmere/base/ports_state.h"

void SetStatusRecordSender(StatusRecordSender sender) { g_base_ports.send_status = sender; }

void SendStatus(int kind, const char* text, long number) {
  if (g_base_ports.send_status != nullptr) g_base_ports.send_status(kind, text, number);
}
