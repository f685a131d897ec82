/*
 * Defines the single g_apps; its reset first waits for any open status program.
 */
#include "crawlmere/apps/apps_state.h"

#include <cstdio>

AppsState g_apps;

void ResetAppsState() {
  if (g_apps.status_pipe != nullptr) pclose(g_apps.status_pipe);
  g_apps = AppsState{};
}
