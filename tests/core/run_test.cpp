#include "crawlmere/core/run.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "crawlmere/config/config_state.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/core/session.h"
#include "crawlmere/logs/log_channels.h"
#include "crawlmere/net/net_state.h"
#include "crawlmere/platform/fetch_ahead.h"
#include "tests/support/fake_console.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(HandleOutOfMemoryDeathTest, EndsWithTheReportAndStatus255) {
  // The sanitizer's allocator reports an impossible size itself instead of
  // failing the allocation.
  if (kAddressSanitizer) GTEST_SKIP() << "allocation failures are the sanitizer's under AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::set_new_handler(HandleOutOfMemory);
        volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
        char* block = new char[huge];
        block[0] = 0;
      },
      ::testing::ExitedWithCode(255), "Out of memory\\. System Aborting\\.");
}

TEST(SignalsDeathTest, HandlerOnlyRecordsAndTheAbortUsesTheSignalNumber) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal_number : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          ResetCoreState();
          InstallSignalHandlers();
          std::raise(signal_number);
          // Still running: the handler recorded the signal and returned.
          if (g_pending_signal != signal_number) std::_Exit(100);
          std::fputs("recorded\n", stderr);
          CheckPendingSignal();
          std::_Exit(101);
        },
        ::testing::ExitedWithCode(signal_number), "recorded");
  }
}

TEST(SignalsDeathTest, ResetGivesTheSignalsTheirDefaultActionAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        ResetSignalHandlers();
        std::raise(SIGTERM);
        std::_Exit(101);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// ---- the one way out ----

// A directory shared by a death test and its child, which runs the test's
// body again from its start: made once, named in the environment.
std::string SharedDirectory() {
  if (const char* dir = std::getenv("CRAWLMERE_FATAL_EXIT_DIR")) {
    ::mkdir(dir, 0700);  // an earlier test removed it
    return dir;
  }
  char pattern[] = "/tmp/fatal-exit-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "/tmp";
  setenv("CRAWLMERE_FATAL_EXIT_DIR", pattern, 1);
  return pattern;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A terminal that notes being given back; a write from any thread but the
// main one ends the child with status 99.
class ExitWatchConsole : public FakeConsole {
 public:
  void Write(std::string_view text) override {
    if (::gettid() != ::getpid()) _exit(99);
    FakeConsole::Write(text);
  }
  void Close() override {
    restored = true;
    FakeConsole::Close();
  }
  static inline bool restored = false;
};

// What was left running when the process ended, on standard error.
extern "C" void ReportWhatWasLeft() {
  std::fprintf(stderr, "workers %s, logs %s, terminal %s\n", g_net.fetch_ahead ? "running" : "stopped",
               ChannelIsOpen(kLogLocal) ? "open" : "closed", ExitWatchConsole::restored ? "restored" : "left");
}

// In the child: a full-screen console, the local log open in dir and a
// fetch-ahead worker running, as in the middle of a crawl.
void StartCrawlWorld(const std::string& dir, Console* console) {
  g_settings = Settings{};
  g_settings.Interactive = 0;  // message boxes do not wait
  g_session->console = console;
  DstrInit();
  TableCreateAll();
  if (OpenChannel(kLogLocal, (dir + "/loc.html").c_str(), "w") != 1) _exit(97);
  LogWrite(kLogLocal, "<html><body><ul>\n");
  g_net.fetch_ahead = std::make_unique<FetchAheadPool>(
      1, [](bool, const WaitHooks&) { return std::unique_ptr<Transport>(); }, 1024);
  std::atexit(ReportWhatWasLeft);
}

// Bytes of address space in use now.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

void LimitAddressSpace(rlim_t headroom) {
  const rlimit limit{AddressSpaceInUse() + headroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(98);
}

// The fatal errors of the containers leave as an abort does, without its
// log line: the worker stopped, the logs closed and the terminal given back,
// with the message and status they always had.
TEST(FatalExitDeathTest, ContainerFailuresStopWorkersCloseLogsAndRestoreTheTerminal) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator does not live within an address-space limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = SharedDirectory();
  const std::string log = dir + "/loc.html";
  // A key too large for the named table: its copy fits, the entry does not.
  std::remove(log.c_str());
  EXPECT_EXIT(
      {
        ExitWatchConsole console;
        StartCrawlWorld(dir, &console);
        const std::string key(64 << 20, 'k');
        LimitAddressSpace(100 << 20);
        TableInsert(kTableVisited, key.c_str(), nullptr, 0);
        _exit(101);
      },
      ::testing::ExitedWithCode(255), "^workers stopped, logs closed, terminal restored\n$");
  std::string text = ReadWhole(log);
  EXPECT_NE(text.find("</body>\n</html>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Aborting."), std::string::npos) << text;

  // A dynamic string that cannot be made: every allocation fails by then,
  // so the memory reserve is what lets the logs close.
  std::remove(log.c_str());
  EXPECT_EXIT(
      {
        // One arena, so that no other thread's arena answers what the
        // main one refuses.
        mallopt(M_ARENA_MAX, 1);
        ExitWatchConsole console;
        StartCrawlWorld(dir, &console);
        g_memory_reserve = std::malloc(1 << 20);
        LimitAddressSpace(8 << 20);
        // Every size, so that no free list is left with a chunk to give.
        for (std::size_t size = 1 << 16; size >= 8; size -= size > 4096 ? 4096 : 8) {
          // Kept in a volatile so that the compiler keeps every allocation.
          void* volatile block = nullptr;
          do {
            block = std::malloc(size);
          } while (block != nullptr);
        }
        (void)DstrText(123456);
        _exit(101);
      },
      ::testing::ExitedWithCode(255),
      "^ERROR: unable to allocate new dynamic string\\.\nDstr: Allocation error\\.\n"
      "workers stopped, logs closed, terminal restored\n$");
  text = ReadWhole(log);
  EXPECT_NE(text.find("</body>\n</html>\n"), std::string::npos) << text;
  std::remove(log.c_str());
  ::rmdir(dir.c_str());
}

// Out of memory on a fetch-ahead worker: the worker writes nothing; the
// main thread, woken from its wait, shows the report, closes the logs,
// restores the terminal and ends the process with status 255.
TEST(FatalExitDeathTest, OutOfMemoryOnAWorkerIsLeftToTheMainThread) {
  if (kAddressSanitizer) GTEST_SKIP() << "allocation failures are the sanitizer's under AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = SharedDirectory();
  const std::string log = dir + "/loc.html";
  std::remove(log.c_str());
  EXPECT_EXIT(
      {
        ExitWatchConsole console;
        StartCrawlWorld(dir, &console);
        ResetCoreState();
        InstallSignalHandlers();
        g_memory_reserve = std::malloc(1 << 16);
        std::set_new_handler(HandleOutOfMemory);
        std::thread worker([] {
          // As the pool's workers do: every signal blocked.
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
          volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
          // Kept in a volatile so that the compiler keeps the allocation.
          void* volatile block = ::operator new(huge);
          (void)block;
        });
        worker.detach();
        // The main thread waits as the crawl loop's waits do: in short
        // slices that look for a pending signal.
        for (;;) {
          CheckPendingSignal();
          ::usleep(1000);
        }
      },
      ::testing::ExitedWithCode(255), "");
  const std::string text = ReadWhole(log);
  EXPECT_NE(text.find("</body>\n</html>\n"), std::string::npos) << text;
  std::remove(log.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
