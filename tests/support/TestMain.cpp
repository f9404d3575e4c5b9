/*
 * Sets up the scratch folders before GoogleTest starts, then runs the tests.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
  return velto::test::runInScratch([&] {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
