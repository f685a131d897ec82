/*
 * Keeps the installed display in g_base_ports, which also holds the session clock lookup, and
 * forwards each writer call only when that writer is set. With a writer unset the call does
 * nothing, and MessageBox returns -1 without showing anything or waiting.
 */
#include "crawlmere/base/display.h"

#include "crawlmere/base/ports_state.h"

BasePorts g_base_ports;

void SetDisplay(const Display& display) { g_base_ports.display = display; }

void ShowStatus(int kind, const char* text) {
  if (g_base_ports.display.show_status != nullptr) g_base_ports.display.show_status(kind, text);
}

void ShowProgress(double percent) {
  if (g_base_ports.display.show_progress != nullptr) g_base_ports.display.show_progress(percent);
}

void ShowSize(int mode, long bytes) {
  if (g_base_ports.display.show_size != nullptr) g_base_ports.display.show_size(mode, bytes);
}

void FlushPendingOutput() {
  if (g_base_ports.display.flush_pending_output != nullptr) g_base_ports.display.flush_pending_output();
}

int MessageBox(const char* message, int kind) {
  if (g_base_ports.display.message_box == nullptr) return -1;
  return g_base_ports.display.message_box(message, kind);
}
