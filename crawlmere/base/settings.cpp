/*
 * Defines the one settings record that every layer reads and changes.
 */
#include "crawlmere/base/settings.h"

Settings g_settings;
