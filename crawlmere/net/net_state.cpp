#include "crawlmere/net/net_state.h"

NetState g_net;

void ResetNetState() { g_net = NetState{}; }

void ClearCurrentProxyCredential() { g_net.current_proxy_credential = nullptr; }
