// The built-in self-test.
#include <gtest/gtest.h>

#include "support/failing_heap.h"
#include "support/test_util.h"

namespace {

TEST(SelfTest, PassesAndLeavesTheLastErrorEmpty) {
  for (int i = 0; i < 3; ++i) {
    tarvo::set_err("earlier");
    EXPECT_EQ(tarvo_selftest(), 0);
    EXPECT_STREQ(tarvo_last_error(), "");
  }
}

// Exhausted memory shows as the stage it struck in, and nothing leaks.
TEST(SelfTest, ExhaustedHeapNamesTheStage) {
  // This thread's error buffer exists before blocks are counted: emulated
  // TLS allocates it on first use.
  tarvo_last_error();
  failing_heap::each_allocation_failure([](failing_heap::Injection at) {
    int got = 0;
    bool met = false;
    {
      failing_heap::Armed fail(at);
      got = tarvo_selftest();
      met = failing_heap::tripped();
    }
    if (!met) {
      EXPECT_EQ(got, 0);
    } else {
      EXPECT_TRUE(got == 0 || got == 1 || got == 2 || got == 6) << at.nth << ": " << got;
      if (at.nth == 1) {
        EXPECT_EQ(got, 1);  // the context itself
      }
    }
    return met;
  });
}

}  // namespace
