/*
 * Defines the tui layer's program-wide variables with their starting values, and ResetTuiState
 * puts each one back to those same values.
 */
#include "crawlmere/tui/tui_state.h"

int g_user_command_state = 0;
long g_interrupts_taken = 0;
int g_output_pending = 0;
std::string g_progress_text;
double g_progress_shown = 0;
long long g_last_flush_us = 0;
long long g_key_poll_due_us = 0;
int g_held_key = -1;

void ResetTuiState() {
  g_user_command_state = 0;
  g_interrupts_taken = 0;
  g_output_pending = 0;
  g_progress_text.clear();
  g_progress_shown = 0;
  g_last_flush_us = 0;
  g_key_poll_due_us = 0;
  g_held_key = -1;
}
