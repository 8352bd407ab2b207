// The main of every test program. Its exit status tells CTest what
// happened: 1 when a test failed, 77 when none failed but one or more were
// skipped (CTest reports the program as skipped, so a test that could not
// run is never counted as passed), else 0.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (RUN_ALL_TESTS() != 0) return 1;
  const int skipped = testing::UnitTest::GetInstance()->skipped_test_count();
  if (skipped > 0) {
    std::fprintf(stderr, "%d test(s) skipped: the program reports itself as skipped\n", skipped);
    return 77;
  }
  return 0;
}
