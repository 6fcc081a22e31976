// The full-screen chart on a real X display (run under xvfb-run with a 1920 x 1080 screen by its own
// ctest entry; the offscreen entry leaves these tests out).
#include "ui/tools/CalibrationTarget.h"
#include "ui/tools/CalibrationTargetDialog.h"

#include "tests/support/HangGuard.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

TEST(CalibrationTableOnDisplay, FullScreenChartWithGreyBandsOnAWideScreen) {
  // Fails instead of skipping: the entry exists to run on that display.
  ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
  QScreen *screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080));

  int result = -1;
  ModalDialogHook previous = setModalDialogHook([&](QDialog &dialog) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog, kHangGuardMs));
    // Let the window manager's (or the server's) answer to the full-screen request arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.geometry() == QRect(0, 0, 1920, 1080); }, kHangGuardMs));
    EXPECT_EQ(dialog.geometry(), QRect(0, 0, 1920, 1080));
    auto *close = dialog.findChild<QPushButton *>();
    EXPECT_NE(close, nullptr);
    if (close != nullptr) {
      EXPECT_EQ(close->geometry().top() + close->height(), 1080 - 9);
    }
    // The screen shows the chart once the server has drawn it: grabbed until its first square is there.
    const QRgb grey = qRgb(0x96, 0x96, 0x96);
    QImage shot;
    const bool drawn = QTest::qWaitFor(
        [&] {
          shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
          return shot.size() == QSize(1920, 1080) && shot.pixel(252 + 126, 12 + 126) == qRgb(0, 0, 0) &&
                 shot.pixel(251, 12 + 126) == grey;
        },
        kHangGuardMs);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(shot.size(), QSize(1920, 1080));
    if (shot.size() == QSize(1920, 1080)) {
      for (int y : {0, 140, 540, 1079}) {
        EXPECT_EQ(shot.pixel(0, y), grey) << y;
        EXPECT_EQ(shot.pixel(239, y), grey) << y;
        EXPECT_EQ(shot.pixel(1680, y), grey) << y;
        EXPECT_EQ(shot.pixel(1919, y), grey) << y;
      }
      // The first square (black) starts 12 pixels into the chart, 240 pixels in.
      EXPECT_EQ(shot.pixel(252 + 126, 12 + 126), qRgb(0, 0, 0));
      EXPECT_EQ(shot.pixel(251, 12 + 126), grey);
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isFullScreen());
    result = dialog.result();
    return result;
  });
  CalibrationTargetDialog instructions(nullptr);
  QTest::mouseClick(instructions.displayTargetButton, Qt::LeftButton);
  setModalDialogHook(std::move(previous));
  EXPECT_EQ(result, int(QDialog::Rejected));
}

} // namespace
