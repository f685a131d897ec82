#include "crawlmere/tui/tui_state.h"

volatile std::sig_atomic_t g_curses_active = 0;
int g_plain_output = 0;
std::FILE* g_screen_out = nullptr;
int g_key_fd = -1;
int g_user_command_state = 0;
long g_interrupts_taken = 0;
int g_output_pending = 0;
int g_screen_sync_unsupported = 0;
std::string g_clear_sequence;
std::string g_progress_text;
double g_progress_shown = 0;
int g_screen_touched = 0;
long long g_last_flush_us = 0;
long long g_key_poll_due_us = 0;
char g_screen_buffer[1 << 16];

void ResetTuiState() {
  g_curses_active = 0;
  g_plain_output = 0;
  g_screen_out = nullptr;
  g_key_fd = -1;
  g_user_command_state = 0;
  g_interrupts_taken = 0;
  g_output_pending = 0;
  g_screen_sync_unsupported = 0;
  g_clear_sequence.clear();
  g_progress_text.clear();
  g_progress_shown = 0;
  g_screen_touched = 0;
  g_last_flush_us = 0;
  g_key_poll_due_us = 0;
}
