#include "crawlmere/core/session.h"

#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/net/host_lookup.h"
#include "crawlmere/platform/posix_transport.h"
#include "crawlmere/base/display.h"

namespace {

// Stateless apart from its hooks; shared by every system session.
PosixTransport g_system_transport(ProgramWaitHooks());

// The session g_session points at until main (or a test) installs another.
Session g_default_session = SystemSession();

}  // namespace

Session* g_session = &g_default_session;

namespace {

// A signal that arrived while no wait was under way (between sending a
// request and starting to wait for its answer) interrupts nothing: act on it
// before the wait starts rather than after the wait ends.
void BeforeNetworkWait() {
  FlushPendingOutput();
  CheckPendingSignal();
}

}  // namespace

WaitHooks ProgramWaitHooks() { return WaitHooks{BeforeNetworkWait, CheckPendingSignal}; }

Session SystemSession() {
  Session session;
  session.transport = &g_system_transport;
  session.console = nullptr;
  session.host_lookup = LookupHost;
  session.link_ops = LinkOps{AdmitLink, AbsoluteLinkUrl};
  return session;
}

void ResetSession() {
  g_default_session = SystemSession();
  g_session = &g_default_session;
}
