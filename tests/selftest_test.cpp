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
  for (long nth = 1;; ++nth) {
    const long live = failing_heap::live_blocks();
    int got = 0;
    bool tripped = false;
    {
      failing_heap::Armed fail(nth);
      got = tarvo_selftest();
      tripped = failing_heap::tripped();
    }
    EXPECT_EQ(failing_heap::live_blocks(), live) << nth;
    if (!tripped) {
      EXPECT_EQ(got, 0);
      break;
    }
    EXPECT_TRUE(got == 0 || got == 1 || got == 2 || got == 6) << nth << ": " << got;
    if (nth == 1) {
      EXPECT_EQ(got, 1);
    }
  }
}

}  // namespace
