#include "crawlmere/core/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "crawlmere/core/core_state.h"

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

}  // namespace
