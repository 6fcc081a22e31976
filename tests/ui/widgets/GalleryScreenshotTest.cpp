// Screenshots of the gallery in both looks at the screen's density, written to the build tree.
#include "tests/ui/widgets/KitGallery.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/UnableToOpenURLDialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

namespace {

TEST(GalleryScreenshots, BothLooksAreWritten) {
  const QString density = QString::number(screenDensity());
  QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  for (bool dark : {false, true}) {
    ScopedTheme theme(dark ? 1 : 0); // the links follow the option as well as the look
    dark ? useDarkLook() : useSystemLook();
    KitGallery gallery;
    gallery.show();
    const QImage shot = grabbed(&gallery);
    const QString path = (QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/kit-gallery-%1-%2.png"))
                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("system"), density);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    EXPECT_EQ(QImage(path).size(), shot.size());
  }
  useSystemLook();
}

TEST(GalleryScreenshots, InformationBoxInBothLooks) {
  QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  for (bool dark : {false, true}) {
    dark ? useDarkLook() : useSystemLook();
    QImage shot;
    const MessageBoxHook previous = setMessageBoxHook([&shot](OSXMessageBox &box) {
      box.show();
      shot = grabbed(&box);
      box.hide();
      return automaticAnswer(box);
    });
    showInformation(QStringLiteral("The profile was saved to\n/home/user/Profiles/Tarnwick Sample One ISO 1600.dnp\n"
                                   "and is used for the next images."));
    setMessageBoxHook(previous);
    const QString path = QString::fromUtf8(ZI_SCREENSHOT_DIR) +
                         QStringLiteral("/message-box-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("system"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
  }
  useSystemLook();
}

TEST(GalleryScreenshots, UnableToOpenDialogInItsThreeModes) {
  QDir().mkpath(QString::fromUtf8(ZI_SCREENSHOT_DIR));
  useSystemLook();
  const struct {
    const char *name;
    const char *text;
  } cases[] = {{"web", "https://zoltimage.example/support/how-to-use?s=zi8psplg"},
               {"mail", "mailto:support@zoltimage.example"},
               {"file", "/opt/Zolt Image/ReadMe.txt"}};
  for (const auto &c : cases) {
    UnableToOpenURLDialog dialog(nullptr, QString::fromLatin1(c.text));
    dialog.show();
    const QImage shot = grabbed(&dialog);
    const QString path =
        QString::fromUtf8(ZI_SCREENSHOT_DIR) + QStringLiteral("/unable-to-open-%1.png").arg(QLatin1String(c.name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
  }
}

} // namespace
