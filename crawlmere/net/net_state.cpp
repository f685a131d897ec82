#include "crawlmere/net/net_state.h"

NetState g_net;

void ResetNetState() {
  // The workers end before the rest is forgotten.
  if (g_net.fetch_ahead) g_net.fetch_ahead->Stop();
  g_net = NetState{};
}

void ClearCurrentProxyCredential() { g_net.current_proxy_credential = nullptr; }
