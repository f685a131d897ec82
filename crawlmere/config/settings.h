#pragma once
// The operations on the settings record: its defaults, the default user and
// the scheduled URLs. The proxy accessors are in net/proxy_choice.h.
#include <cstdint>
#include <string_view>

#include "crawlmere/base/settings.h"

struct UrlRecord;

void LoadDefaults();
// Derives login@official-host-name into dynamic string 4 (see defaults).
void DeriveDefaultUser();
void AddScheduledUrl(const char* text, int kind, long depth);
// Sets Index, cutting it to its first 79 characters.
void SetIndex(const char* text);
