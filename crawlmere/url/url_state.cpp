#include "crawlmere/url/url_state.h"

MappedNameHints g_mapped_name_hints;

void ResetUrlState() { g_mapped_name_hints = MappedNameHints{}; }
