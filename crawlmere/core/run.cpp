#include "crawlmere/core/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_files.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/validation.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/crawl_loop.h"
#include "crawlmere/core/document_report.h"
#include "crawlmere/core/dstr.h"
#include "crawlmere/core/named_table.h"
#include "crawlmere/core/session.h"
#include "crawlmere/core/statistics.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/fetch_ahead.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/plain_output.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/url/robots.h"

namespace {

constexpr int kLineBufferCapacity = 8192;
constexpr std::size_t kMemoryReserveBytes = 64 * 1024;

constexpr const char* kBannerDrawing[] = {
    R"(   ____                         _)",
    R"(  / ___| _ __  __ _ __      __ | | _ __ ___    ___  _ __  ___)",
    R"( | |    | '__|/ _` |\ \ /\ / / | || '_ ` _ \  / _ \| '__|/ _ \)",
    R"( | |___ | |  | (_| | \ V  V /  | || | | | | ||  __/| |  |  __/)",
    R"(  \____||_|   \__,_|  \_/\_/   |_||_| |_| |_| \___||_|   \___|)",
    R"( ===============================================================)",
};

constexpr const char* kBannerNotice[] = {
    "A World Wide Web mirroring and mapping tool.",
    "Press '?' during the crawl for the list of key commands.",
};

// Screen lines end in "\n\r"; plain lines in "\n" alone.
void PrintBanner(const char* line_end) {
  for (const char* line : kBannerDrawing) std::printf("%s%s", line, line_end);
  std::printf("%s for %s%s", kProgramIdentifier, kPlatformLabel, line_end);
  for (const char* line : kBannerNotice) std::printf("%s%s", line, line_end);
  std::printf("%s", line_end);
}

// "-h", "-H", "-help", "-Hxyz": any first argument that begins so.
bool AsksForUsage(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  return argv[1][0] == '-' && (argv[1][1] == 'h' || argv[1][1] == 'H');
}

void PrintUsage(const char* program_name) {
  RestoreTerminal();
  std::fputs("A World Wide Web Mirroring and Mapping Tool\n\r", stderr);
  std::fputs("Usage:\n\r  ", stderr);
  std::fputs(program_name == nullptr ? "" : program_name, stderr);
  std::fputs(" [<environment_file> ...]\n\r", stderr);
}

// No proxy in use, port 80, no proxy credential remembered.
void ResetProxyState() {
  (void)SetProxyHost("none");
  SetProxyPort(80);
}

void ApplyInteractiveSetting() {
  switch (g_settings.Interactive) {
    case kInteractiveTrue:
      AskStartingQuestions(kDstrStartUrl);
      break;
    case kInteractiveTrueRestart:
      g_settings.Interactive = kInteractiveTrue;
      break;
    case kInteractiveFalseRestart:
      g_settings.Interactive = kInteractiveFalse;
      break;
    default:
      break;
  }
}

// Starting questions, password prompts and message boxes that wait: every
// Interactive value but false and false-restart.
bool RunNeedsKeyboard() {
  return g_settings.Interactive != kInteractiveFalse && g_settings.Interactive != kInteractiveFalseRestart;
}

// Without a terminal an interactive run cannot ask anything: it ends before
// any log, mirror or report file is opened.
[[noreturn]] void RefuseWithoutTerminal(int terminal_problem) {
  std::fflush(stdout);
  std::fputs(FormatNeedsTerminal(terminal_problem, std::getenv("TERM")).c_str(), stderr);
  // Nothing is open yet, so there is nothing to close or summarise.
  ResetSignalHandlers();
  std::fflush(stderr);
  std::exit(255);
}

[[noreturn]] void FailToStart(int admit_result) {
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: Unable to start %s\n\r", kProgramIdentifier);
  std::fputs("  Possible reasons:\n\r", stderr);
  const char* kOutside = "\tStarting URL outside desired restrictions.";
  const char* kExists = "\tFile already exists.";
  const char* kInvalid = "\tNo/invalid starting URL.";
  const char* kNoContact = "\tUnable to contact initial host.";
  if (admit_result == kAdmitRefused) {
    std::fprintf(stderr, "%s\n\r%s\n\r", kOutside, kNoContact);
  } else if (admit_result == kAdmitWaiting) {
    std::fprintf(stderr, "%s\n\r", kExists);
  } else {
    std::fprintf(stderr, "%s\n\r%s\n\r%s\n\r%s\n\r", kOutside, kExists, kInvalid, kNoContact);
  }
  AbortRun(-1);
}

// Returns the exit status the report asks for (0 without Report).
int ShutDown() {
  CheckPendingSignal();
  CloseStatusPipe();
  CheckPendingSignal();
  // Before the summary, which counts the links expanded; the queues still
  // hold what a quit left to fetch.
  if (g_settings.ExpandFailedLinks) StatAdd(kStatLinksExpanded, ExpandFailedLinksNow());
  CloseLogs();
  // After the logs are complete: the report reads the remote log.
  const int report_status = ReportExitStatus(FinishReport());
  QueueClearAll();
  TableClearAll();
  ResetSignalHandlers();
  // A signal that came during the shut-down still decides the exit status.
  CheckPendingSignal();
  RestoreTerminal();
  DstrFreeAll();
  std::set_new_handler(nullptr);
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  return report_status;
}

}  // namespace

int CrawlmereMain(int argc, char** argv) {
  g_memory_reserve = std::malloc(kMemoryReserveBytes);
  std::set_new_handler(HandleOutOfMemory);

  DstrInit();
  DstrReserve(kDstrLine, kLineBufferCapacity);
  OpenTerminal();
  // A plain console (no usable terminal) takes plain lines.
  const bool plain = PlainOutputActive();
  PrintBanner(plain ? "\n" : "\n\r");
  FlushOutput();
  if (AsksForUsage(argc, argv)) {
    PrintUsage(argv[0]);
    return -1;
  }

  ResetProxyState();
  ReadTestSilenceOverride();
  InstallSignalHandlers();
  StatReset(-1);
  ReadConfiguration(argc, argv);
  CheckPendingSignal();
  if (plain && RunNeedsKeyboard()) RefuseWithoutTerminal(g_session->terminal_problem);
  ApplyInteractiveSetting();
  CheckPendingSignal();

  InstallSignalHandlers();
  ClearScreen();
  ValidateSettings();
  CheckPendingSignal();
  StatReset(kStatStartTime);

  int admit_result = -1;
  if (g_settings.Interactive != kInteractiveFalse) {
    const char* start_url = DstrText(kDstrStartUrl);
    BindStartingUrl(start_url);
    admit_result = AdmitLink(start_url == nullptr ? "" : start_url, kLinkHypertext, kDstrAdmitResult, 1);
  }
  CheckPendingSignal();
  if (!AnyQueueHoldsWork()) FailToStart(admit_result);

  SetupRestrictions();
  RunCrawl();
  return ShutDown();
}

void AbortRun(int status) {
  ResetSignalHandlers();
  // No worker is left reading or holding a connection.
  StopFetchAhead();
  if (!g_abort_in_progress) {
    g_abort_in_progress = true;
    LogWrite(kLogBoth, "<br><b>Aborting.</b>");
    CloseLogs();
    (void)FinishReport();
  }
  RestoreTerminal();
  std::fflush(stdout);
  std::exit(status);
}

// Every allocation failure ends here: the reserve is given up so the report
// itself can be shown.
void HandleOutOfMemory() {
  std::set_new_handler(nullptr);
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  constexpr const char* kMessage = "Out of memory. System Aborting.";
  if (TerminalIsOpen()) {
    MessageBox(kMessage, kMessageError);
  } else {
    std::fprintf(stderr, "%s\n\r", kMessage);
  }
  RestoreTerminal();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(255);
}
