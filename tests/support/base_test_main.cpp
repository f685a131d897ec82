// The main of the base's unit tests, which link the base alone: each test
// starts from the base's start state (containers emptied, settings zeroed).
#include <gtest/gtest.h>

#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/settings.h"

namespace {

class FreshBaseState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    g_settings = Settings{};
    ResetContainersState();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBaseState);
  return RUN_ALL_TESTS();
}
