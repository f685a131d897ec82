/*
 * Run-wide notice flags kept as globals, and a reset clearing both.
 */
#include "crawlmere/media/media_state.h"

bool g_web_bug_notice_shown = false;
bool g_flash_version_notice_shown = false;

void ResetMediaState() {
  g_web_bug_notice_shown = false;
  g_flash_version_notice_shown = false;
}
