/*
 * ResolveServer forwards to the resolver held in the base ports and answers 10, doing nothing,
 * when no resolver is installed.
 */
#include "crawlmere/base/server_resolution.h"

#include "crawlmere/base/ports_state.h"

void SetServerResolution(ServerResolution resolution) { g_base_ports.resolve_server = resolution; }

int ResolveServer(UrlRecord* record, int host_key) {
  constexpr int kNoResolver = 10;
  if (g_base_ports.resolve_server == nullptr) return kNoResolver;
  return g_base_ports.resolve_server(record, host_key);
}
