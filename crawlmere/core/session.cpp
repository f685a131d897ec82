#include "crawlmere/core/session.h"

#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/html/tag_handler.h"
#include "crawlmere/net/host_lookup.h"
#include "crawlmere/platform/posix_files.h"
#include "crawlmere/platform/posix_transport.h"
#include "crawlmere/base/clock.h"
#include "crawlmere/base/display.h"
#include "crawlmere/platform/system_clock.h"
#include "crawlmere/platform/system_resolver.h"

namespace {

// Stateless apart from its hooks; shared by every system session.
PosixTransport g_system_transport(ProgramWaitHooks());
// No state of their own; shared by every system session.
SystemResolver system_resolver;
SystemClock system_clock;
PosixFiles system_files;

// The session g_session points at until main (or a test) installs another.
Session g_default_session = SystemSession();

}  // namespace

Session* g_session = &g_default_session;

namespace {

// Every reading of the time goes to the clock of the session in use; named
// here, where the session is, before main runs.
const bool kSessionClockNamed = (SetSessionClock([] { return g_session->clock; }), true);

}  // namespace

namespace {

// A signal that arrived while no wait was under way (between sending a
// request and starting to wait for its answer) interrupts nothing: act on it
// before the wait starts rather than after the wait ends. The display and
// the pending signal are still program-wide state, so the hooks need no
// context yet.
void BeforeNetworkWait(void*) {
  FlushPendingOutput();
  CheckPendingSignal();
}

void AfterInterruptedWait(void*) { CheckPendingSignal(); }

}  // namespace

WaitHooks ProgramWaitHooks() { return WaitHooks{BeforeNetworkWait, AfterInterruptedWait}; }

Session SystemSession() {
  Session session;
  session.transport = &g_system_transport;
  session.resolver = &system_resolver;
  session.clock = &system_clock;
  session.files = &system_files;
  session.console = nullptr;
  session.host_lookup = LookupHost;
  session.link_ops = LinkOps{AdmitLink, AbsoluteLinkUrl};
  return session;
}

void ResetSession() {
  g_default_session = SystemSession();
  g_session = &g_default_session;
}
