#include "crawlmere/net/net_state.h"

NetState g_net;

void ResetNetState() {
  // The workers end before the rest is forgotten.
  if (g_net.fetch_ahead) g_net.fetch_ahead->Stop();
  if (g_net.http2) g_net.http2->Stop();
  // The kept connections close before the transports under them go.
  g_net.kept_plain.reset();
  g_net.kept_tls.reset();
  g_net = NetState{};
}

void ClearCurrentProxyCredential() { g_net.current_proxy_credential = nullptr; }
