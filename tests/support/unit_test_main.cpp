// The main of every unit-test program that links the whole library: each
// test starts from the program's start state, whatever ran before it.
#include <gtest/gtest.h>

#include "crawlmere/core/program_state.h"

namespace {

class FreshProgramState : public ::testing::EmptyTestEventListener {
  // Runs before the fixture is made, so its SetUp builds on a clean world.
  void OnTestStart(const ::testing::TestInfo&) override { ResetProgramState(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProgramState);
  return RUN_ALL_TESTS();
}
