/*
 * Forwards each keyboard question to the callback installed by SetWorkKeys in g_base_ports,
 * checking each callback on its own. A null callback gives the unattended answer: work goes on
 * (1), not paused (0), nothing read, and credentials "-:-".
 */
#include "crawlmere/base/work_keys.h"

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/ports_state.h"

// The whole struct is copied, so any field left null falls back to its default.
void SetWorkKeys(const WorkKeys& keys) { g_base_ports.keys = keys; }

void ReadKeyDuringWork() {
  if (g_base_ports.keys.read_key_during_work != nullptr) g_base_ports.keys.read_key_during_work();
}

int ContinueProcessing() {
  if (g_base_ports.keys.continue_processing == nullptr) return 1;
  return g_base_ports.keys.continue_processing();
}

int ContinueWaiting() {
  if (g_base_ports.keys.continue_waiting == nullptr) return 1;
  return g_base_ports.keys.continue_waiting();
}

int PauseCheck(int flag) {
  if (g_base_ports.keys.pause_check == nullptr) return 0;
  return g_base_ports.keys.pause_check(flag);
}

void AskCredentials(const char* kind, const char* realm, int key) {
  if (g_base_ports.keys.ask_credentials == nullptr) {
    DstrSet(key, "-:-");
    return;
  }
  g_base_ports.keys.ask_credentials(kind, realm, key);
}
