#include "crawlmere/core/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "crawlmere/apps/applications.h"
#include "crawlmere/config/config_files.h"
#include "crawlmere/config/config_state.h"
#include "crawlmere/config/validation.h"
#include "crawlmere/core/admission.h"
#include "crawlmere/base/ascii.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/crawl_loop.h"
#include "crawlmere/core/document_report.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/run_internal.h"
#include "crawlmere/core/run_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/core/work_queues.h"
#include "crawlmere/html/failed_links.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/fetch_ahead.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/http_request.h"
#include "crawlmere/net/validators.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/plain_output.h"
#include "crawlmere/tui/terminal.h"
#include "crawlmere/url/robots.h"
#include "crawlmere/net/proxy_choice.h"

namespace {

constexpr int kLineBufferCapacity = 8192;
// Exit status of a run with HonestResults in which something failed.
constexpr int kExitFailures = 8;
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

// With HonestResults, the reasons of each starting URL instead of the
// guessed list; exit status 8 when a starting server could not be reached.
[[noreturn]] void FailToStartHonestly(const RunReport& report) {
  std::fflush(stdout);
  const char* line_end = PlainOutputActive() ? "\n" : "\n\r";
  std::fputs(HonestStartFailureText(report.starts, line_end).c_str(), stderr);
  AbortRun(StartServerUnreachable(report.starts) ? kExitFailures : -1);
}

[[noreturn]] void FailToStart(const RunReport& report, int admit_result) {
  if (g_settings.HonestResults) FailToStartHonestly(report);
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

#ifndef CRAWLMERE_INSTALLED_DOC_DIR
#define CRAWLMERE_INSTALLED_DOC_DIR "/usr/share/doc/crawlmere"
#endif

// "--help" and "--version" as the first argument: answered on standard
// output before anything else starts. "-h..." keeps its usage text.
bool AnswerLongOption(int argc, char** argv, int* status) {
  if (argc < 2 || argv[1] == nullptr) return false;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = LongUsageText(argv[0], CRAWLMERE_INSTALLED_DOC_DIR);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = VersionText();
  } else {
    return false;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  *status = 0;
  return true;
}

// After a full-screen Modern run, what it did stays on the restored
// terminal.
void LeaveSummaryOnTerminal() {
  // The name is set before the file is written: one that could not be
  // written is not named.
  const char* recovery = DstrText(kDstrRecoveryName);
  if (recovery != nullptr && ::access(recovery, F_OK) != 0) recovery = nullptr;
  std::fputs(FinalScreenText(RunSummaryLines(), ChannelFileName(kLogLocal), ChannelFileName(kLogRemote),
                             recovery == nullptr ? "" : recovery)
                 .c_str(),
             stdout);
  std::fflush(stdout);
}

// Returns the exit status the report asks for (0 without Report).
int ShutDown(Run* run, bool full_screen) {
  CheckPendingSignal();
  CloseStatusPipe();
  CheckPendingSignal();
  // Before the summary, which counts the links expanded; the queues still
  // hold what a quit left to fetch.
  if (g_settings.ExpandFailedLinks) StatAdd(kStatLinksExpanded, ExpandFailedLinksNow(&run->html.failed_links));
  CloseLogs();
  // After the logs are complete: the report reads the remote log.
  const int report_status = ReportExitStatus(FinishReport());
  SaveValidators();
  QueueClearAll();
  TableClearAll();
  ResetSignalHandlers();
  // A signal that came during the shut-down still decides the exit status.
  CheckPendingSignal();
  RestoreTerminal();
  if (full_screen && g_settings.Modern) LeaveSummaryOnTerminal();
  DstrFreeAll();
  std::set_new_handler(nullptr);
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  return report_status;
}

}  // namespace

int CrawlmereMain(Run* run, int argc, char** argv) {
  int long_option_status = 0;
  if (AnswerLongOption(argc, argv, &long_option_status)) return long_option_status;
  g_memory_reserve = std::malloc(kMemoryReserveBytes);
  std::set_new_handler(HandleOutOfMemory);
  // Every layer's status lines and messages go to the terminal, and its
  // links to the engine's admission.
  InstallTerminalDisplay();
  InstallLinkAdmission();
  InstallFatalExit();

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
  ReadConfiguration(argc, argv, &run->report.config_warnings);
  CheckPendingSignal();
  if (plain && RunNeedsKeyboard()) RefuseWithoutTerminal(g_session->terminal_problem);
  ApplyInteractiveSetting();
  CheckPendingSignal();

  InstallSignalHandlers();
  ClearScreen();
  ValidateSettings(&run->report);
  CheckPendingSignal();
  StatReset(kStatStartTime);

  int admit_result = -1;
  if (g_settings.Interactive != kInteractiveFalse) {
    const char* start_url = DstrText(kDstrStartUrl);
    BindStartingUrl(start_url);
    const std::string typed = start_url == nullptr ? "" : start_url;
    admit_result = AdmitLink(typed.c_str(), kLinkHypertext, kDstrAdmitResult, 1);
    run->report.starts.push_back({typed, admit_result});
  }
  CheckPendingSignal();
  if (!AnyQueueHoldsWork()) FailToStart(run->report, admit_result);

  SetupRestrictions();
  RunCrawl(run);
  const int report_status = ShutDown(run, !plain);
  if (plain && g_settings.HonestResults) {
    std::fflush(stdout);
    std::fputs(FailedDocumentsText(run->report.failures).c_str(), stderr);
  }
  // Both say 8 for a run that met failures; either is enough.
  const int honest_status = CompletedRunStatus(g_settings.HonestResults, run->report.failures);
  return honest_status != 0 ? honest_status : report_status;
}

namespace {

// The common end of every early exit. aborting adds the abort's log line,
// the report and the validators. join_workers is false when a worker may be
// stuck in the out-of-memory handler: ending the process ends it.
[[noreturn]] void LeaveRun(int status, bool aborting, bool join_workers) {
  ResetSignalHandlers();
  // No worker is left reading or holding a connection.
  if (join_workers) StopFetchAhead();
  // Given up so that the logs can still be closed when memory is short.
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  if (!g_abort_in_progress) {
    g_abort_in_progress = true;
    if (aborting) LogWrite(kLogBoth, "<br><b>Aborting.</b>");
    CloseLogs();
    if (aborting) {
      (void)FinishReport();
      SaveValidators();
    }
  }
  RestoreTerminal();
  std::fflush(stdout);
  std::fflush(stderr);
  if (!join_workers) _exit(status);
  std::exit(status);
}

bool OnMainThread() { return ::gettid() == ::getpid(); }

// Memory ran out again while the out-of-memory exit was under way: only
// the terminal is put back.
void LeaveAfterSecondOutOfMemory() {
  RestoreTerminal();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(255);
}

}  // namespace

void AbortRun(int status) { LeaveRun(status, true, true); }

void InstallFatalExit() {
  SetFatalExit([](int status) { LeaveRun(status, false, true); });
}

// Every allocation failure ends here: the reserve is given up so the report
// itself can be shown.
void HandleOutOfMemory() {
  if (!OnMainThread()) {
    // A worker never drives the terminal or writes the logs.
    HandOutOfMemoryToMainThread();
    // Every signal is blocked here: the worker sleeps until the main thread
    // ends the process.
    for (;;) ::pause();
  }
  std::set_new_handler(LeaveAfterSecondOutOfMemory);
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  constexpr const char* kMessage = "Out of memory. System Aborting.";
  if (TerminalIsOpen()) {
    MessageBox(kMessage, kMessageError);
  } else {
    std::fprintf(stderr, "%s\n\r", kMessage);
  }
  LeaveRun(255, false, false);
}

std::string LongUsageText(const char* program_name, const char* doc_dir) {
  const std::string program = program_name == nullptr ? "crawlmere" : program_name;
  const std::string docs = doc_dir;
  return "Usage: " + program + " [configuration-file ...]\n"
         "       " + program + " --help | --version\n"
         "\n"
         "Mirrors and maps web sites. Each argument names a configuration file, read\n"
         "after the default ones (~/crawlmere.cfg, ./crawlmere.cfg ...); with none,\n"
         "crawlmere asks the starting questions.\n"
         "\n"
         "A complete configuration for today's sites (save it as site.cfg and run\n"
         "\"" + program + " site.cfg\"):\n"
         "\n"
         "    Modern        TRUE\n"
         "    Interactive   false\n"
         "    LocalPath     ./mirror\n"
         "    RestrictDepth 0\n"
         "    Sleep         0\n"
         "    add           https://www.example.org/\n"
         "\n"
         "Every setting: man crawlmere\n"
         "Example configurations: " + docs + "/modern.cfg and " + docs + "/example.cfg\n";
}

std::string VersionText() { return std::string(kProgramIdentifier) + "\n"; }

namespace {

// The host of a URL text: after "//", up to the port, path, query or end.
std::string HostOfUrl(const std::string& url) {
  const std::size_t start = url.find("//");
  if (start == std::string::npos) return url;
  const std::size_t from = start + 2;
  std::size_t end = url.find_first_of(url.compare(from, 1, "[") == 0 ? "]" : ":/?#", from);
  if (end != std::string::npos && url[end] == ']') ++end;
  return url.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::string StartRefusalReason(const RunReport::Start& start, bool https_on) {
  switch (start.admit_result) {
    case kAdmitEmpty:
      return "no starting URL";
    case kAdmitUnresolved:
      return "unknown host " + HostOfUrl(start.url);
    case kAdmitRestricted:
      if (const std::string why = RobotsUnreachableReason(start.url); !why.empty()) {
        return "could not be reached (" + why + ")";
      }
      return "outside the restrictions";
    case kAdmitKnown:
      return "its local copy already exists";
    case kAdmitWaiting:
      return "already queued";
    case kAdmitRefused:
      if (start.url.empty()) return "no starting URL";
      if (!https_on && ascii::StartsWithNoCase(start.url, "https:")) return "an https URL needs Https TRUE";
      return "not a URL that can be fetched";
    default:
      return "not queued (admission result " + std::to_string(start.admit_result) + ")";
  }
}

std::string HonestStartFailureText(const std::vector<RunReport::Start>& starts, const char* line_end) {
  std::string text = std::string("ERROR: Unable to start ") + kProgramIdentifier + line_end;
  if (starts.empty()) {
    text += std::string("  No starting URL: no \"add\" line and Interactive false.") + line_end;
  }
  for (const RunReport::Start& start : starts) {
    const std::string url = start.url.empty() ? "(none given)" : ConfigSafeText(start.url);
    text += "  " + url + ": " + StartRefusalReason(start, g_settings.Https) + line_end;
  }
  return text;
}

bool StartServerUnreachable(const std::vector<RunReport::Start>& starts) {
  for (const RunReport::Start& start : starts) {
    if (start.admit_result == kAdmitUnresolved) return true;
    if (start.admit_result == kAdmitRestricted && !RobotsUnreachableReason(start.url).empty()) return true;
  }
  return false;
}

std::string FailedDocumentsText(const std::vector<RunReport::Failure>& failures) {
  if (failures.empty()) return std::string();
  std::string text = "Failed documents: " + std::to_string(failures.size()) + "\n";
  for (const RunReport::Failure& failure : failures) {
    text += "  " + ConfigSafeText(failure.url) + ": " + failure.reason + "\n";
  }
  return text;
}

int CompletedRunStatus(bool honest_results, const std::vector<RunReport::Failure>& failures) {
  return honest_results && !failures.empty() ? kExitFailures : 0;
}

std::string FinalScreenText(const std::vector<std::string>& summary, const std::string& local_log,
                            const std::string& remote_log, const std::string& recovery_file) {
  std::string text = "Execution summary\n";
  for (const std::string& line : summary) text += "  " + line + "\n";
  text += "Local log: " + (local_log.empty() ? std::string("none") : local_log) + "\n";
  text += "Remote log: " + (remote_log.empty() ? std::string("none") : remote_log) + "\n";
  text += "Recovery file: " + (recovery_file.empty() ? std::string("none written") : recovery_file) + "\n";
  return text;
}
