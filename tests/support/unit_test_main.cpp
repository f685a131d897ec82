// The main of every unit-test program that links the whole library: each
// test starts from the program's start state, whatever ran before it.
#include <gtest/gtest.h>

#include "crawlmere/core/admission.h"
#include "crawlmere/core/program_state.h"
#include "crawlmere/core/run.h"
#include "crawlmere/tui/terminal.h"

namespace {

class FreshProgramState : public ::testing::EmptyTestEventListener {
  // Runs before the fixture is made, so its SetUp builds on a clean world.
  void OnTestStart(const ::testing::TestInfo&) override { ResetProgramState(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The ports the program installs at start, here too for the children of
  // death tests, which see no test events.
  InstallTerminalDisplay();
  InstallLinkAdmission();
  InstallFatalExit();
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProgramState);
  return RUN_ALL_TESTS();
}
