// Test main of the user-interface tests: the product's application (through initHostUi) with a pinned font.
#include "tests/support/ui/UiTestSupport.h"

#include "host/ui/HostUi.h"
#include "tests/support/ui/ModalRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QStandardPaths>

void startTestApplication() {
  // The plug-in's own application: resources, translator, stylist and style as in a host call.
  initHostUi(nullptr, 0);
  // Text widths and pixels must not depend on the machine's default font.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);
}

int main(int argc, char **argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time, without the test environment) needs no application.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  QStandardPaths::setTestModeEnabled(true);
  startTestApplication();
  // Nobody answers a box here: a test that meets one it did not arrange for fails instead of hanging.
  installUnexpectedModalHooks();
  const int result = RUN_ALL_TESTS();
  shutdownHostUi();
  return result;
}
