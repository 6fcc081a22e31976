// The auto-answer switch as compiled without test hooks: the environment is never read.
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AutoAnswerWithoutTestHooks, IgnoresTheVariable) {
  setenv("ZI_TEST_AUTO_ANSWER", "1", 1);
  EXPECT_FALSE(autoAnswerRequested());
}

} // namespace
