// Test entry point: every test ends by proving no platform object leaked.
#include <gtest/gtest.h>

#include <cstdio>

#include "comobject.h"
#include "faults.h"
#include "support/wait.h"

namespace {

bool g_leaked = false;

class LeakCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = wp::LiveObjectCount(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    wp::faults::Reset();
    // Platform threads may still be dropping their last references.
    long now = wp::test::LiveObjectsSettled(before_);
    if (now != before_) {
      std::fprintf(stderr, "LEAK: %s.%s left %ld platform objects alive\n", info.test_suite_name(),
                   info.name(), now - before_);
      g_leaked = true;
    }
  }
  long before_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
  int rc = RUN_ALL_TESTS();
  return rc != 0 ? rc : (g_leaked ? 1 : 0);
}
