#include "crawlmere/tui/tui_state.h"

volatile std::sig_atomic_t g_curses_active = 0;
std::FILE* g_screen_out = nullptr;
int g_key_fd = -1;
int g_user_command_state = 0;

void ResetTuiState() {
  g_curses_active = 0;
  g_screen_out = nullptr;
  g_key_fd = -1;
  g_user_command_state = 0;
}
