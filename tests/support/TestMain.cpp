// Test main shared by the GoogleTest binaries.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // Worker threads may be running when a death test forks: re-run the binary instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
