#include <gtest/gtest.h>
#include <stdlib.h>

#include "TestSupport.h"

#ifdef VELTO_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Tests of the application layers run under a real Qt application object, so
// that timers, posted events and (for widgets) windows behave as in the
// program. Widget tests default to the offscreen platform.
int main(int argc, char** argv) {
  return velto::test::runInScratch([&] {
#ifdef VELTO_TEST_WIDGETS
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  });
}
