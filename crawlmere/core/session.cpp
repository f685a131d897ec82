#include "crawlmere/core/session.h"

#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/net/host_lookup.h"
#include "crawlmere/platform/posix_transport.h"
#include "crawlmere/tui/terminal.h"

namespace {

// Stateless apart from its hooks; shared by every system session.
PosixTransport g_system_transport(ProgramWaitHooks());

// The session g_session points at until main (or a test) installs another.
Session g_default_session = SystemSession();

}  // namespace

Session* g_session = &g_default_session;

WaitHooks ProgramWaitHooks() { return WaitHooks{FlushPendingOutput, CheckPendingSignal}; }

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
