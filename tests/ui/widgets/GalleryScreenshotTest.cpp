// Screenshots of the gallery in both looks at the screen's density, written to the build tree.
#include "tests/ui/widgets/KitGallery.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/UnableToOpenURLDialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shows widgets in the system and the dark look, grabs each as an image and saves it to a path
// that names the look or the case. Most loops follow one order: set the look, build the widget,
// show it, grab it, then check and save the picture. The look outlives a single widget, so tests
// that switch it go back to the system look at their end. The message box tests also swap a shared
// hook, which hands them the box, and then put the earlier hook back. Some tests check pixels or
// icons as well as the saving.
TEST(GalleryScreenshots, BothLooksAreWritten) {
  for (bool dark : {false, true}) {
    ScopedTheme theme(dark ? 1 : 0); // the links follow the option as well as the look
    dark ? useDarkLook() : useSystemLook();
    KitGallery gallery;
    gallery.show();
    const QImage shot = grabbed(&gallery);
    const QString path = densityScreenshotPath(QStringLiteral("kit-gallery-%1").arg(dark ? "dark" : "system"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    // Reading the file back proves that a whole picture of the same size can be loaded from the
    // path, which the result of save alone does not show.
    EXPECT_EQ(QImage(path).size(), shot.size());
  }
  useSystemLook();
}

TEST(GalleryScreenshots, InformationBoxInBothLooks) {
  for (bool dark : {false, true}) {
    dark ? useDarkLook() : useSystemLook();
    QImage shot;
    // The lambda holds a reference to the local shot, so the previous hook has to be back in place
    // before this pass of the loop ends.
    const MessageBoxHook previous = setMessageBoxHook([&shot](OSXMessageBox &box) {
      box.show();
      shot = grabbed(&box);
      box.hide();
      // The hook must return an answer for the box; the automatic one lets the call go on without
      // a user.
      return automaticAnswer(box);
    });
    showInformation(QStringLiteral("The profile was saved to\n/home/user/Profiles/Tarnwick Sample One ISO 1600.dnp\n"
                                   "and is used for the next images."));
    setMessageBoxHook(previous);
    const QString path = densityScreenshotPath(QStringLiteral("message-box-%1").arg(dark ? "dark" : "system"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
  }
  useSystemLook();
}

// Joins name and look with a hyphen: "file-dialog" with dark set asks for the path of
// "file-dialog-dark".
QString screenshotPath(const QString &name, bool dark) {
  return densityScreenshotPath(QStringLiteral("%1-%2").arg(name, dark ? "dark" : "system"));
}

TEST(GalleryScreenshots, MessageBoxesShowTheirKindsPicture) {
  // Each kind's picture is the style's own, not the product icon, and kinds differ from one another.
  QImage pictures[3];
  const char *const titles[3] = {"Information", "Error", "Confirm"};
  int shown = 0;
  const MessageBoxHook previous = setMessageBoxHook([&](OSXMessageBox &box) {
    // The bound protects the array from a fourth box. It also makes shown stop at 3, so the later
    // assertion means that at least three boxes came.
    if (shown < 3)
      pictures[shown++] = box.iconPixmap().toImage();
    return automaticAnswer(box);
  });
  showInformation(QStringLiteral("Saved."));
  showError(QStringLiteral("Cannot read the file."));
  askConfirmation(QStringLiteral("Replace the preset?"));
  setMessageBoxHook(previous);
  ASSERT_EQ(shown, 3);
  // QImage comparison also looks at the format, so both sides are converted to one format;
  // otherwise the pictures could count as different for their format alone.
  const QImage product = QImage(QStringLiteral(":/icons/small/064x064.png")).convertToFormat(QImage::Format_ARGB32);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(titles[k]);
    EXPECT_EQ(pictures[k].size(), QSize(64, 64));
    EXPECT_NE(pictures[k].convertToFormat(QImage::Format_ARGB32), product);
    // The index wraps round, so the three passes compare 0 with 1, 1 with 2 and 2 with 0, which is
    // every pair.
    EXPECT_NE(pictures[k], pictures[(k + 1) % 3]);
  }
}

TEST(GalleryScreenshots, FileDialogIsTheToolkitsOwnAndDarkInTheDarkLook) {
  QDir folder(QDir::temp().filePath(QStringLiteral("zi-file-dialog-shot")));
  // Making the path "." creates the folder itself, which must exist before files can be opened in
  // it.
  folder.mkpath(QStringLiteral("."));
  for (const char *name : {"Camera One ISO 100.dnp", "Camera One ISO 1600.dnp", "Portrait.zpr"}) {
    // Opening for writing creates an empty file, which is enough because the dialog only has to
    // list the names.
    QFile file(folder.filePath(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    dark ? useDarkLook() : useSystemLook();
    // The look's own options ask for the toolkit's dialog in the dark look only.
    EXPECT_EQ(fileDialogLookOptions().testFlag(QFileDialog::DontUseNativeDialog), dark);
    QFileDialog dialog(nullptr, QStringLiteral("Load Device Noise Profile"), folder.path(),
                       QStringLiteral("Noise profiles (*.dnp);;All files (*)"));
    // The flag is added for both looks here, because a native dialog would have no child widgets
    // to find or grab.
    dialog.setOptions(fileDialogLookOptions() | QFileDialog::DontUseNativeDialog);
    dialog.resize(620, 380);
    dialog.show();
    QApplication::processEvents();
    const QImage shot = grabbed(&dialog);
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("file-dialog"), dark)));
    // The list of files lies on the look's edit background.
    auto *list = dialog.findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    const QImage files = grabbed(list);
    // The sample lies in the middle and two thirds down, to fall below the three file rows instead
    // of on their text.
    const QColor background = pixel(files, files.width() / 2, files.height() * 2 / 3);
    // Compares two truth values, so both directions are checked: a grey of 89 is below 110 and
    // passes only in the dark look, a grey of 239 only in the system look.
    EXPECT_EQ(qGray(background.rgb()) < 110, dark) << background.name().toStdString();
  }
  folder.removeRecursively();
  useSystemLook();
}

TEST(GalleryScreenshots, OpenMenuAndTabWidgetsInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    QWidget window;
    MenuButton *button = makeGalleryMenuButton(&window);
    window.resize(160, 40);
    window.show();
    QImage menuShot;
    // The right click's menu run returns when the popup closes: grab it open, then close it.
    QTimer::singleShot(0, [&menuShot] {
      // Without an open popup menuShot stays null, and the assertion after the event reports it.
      if (QWidget *popup = QApplication::activePopupWidget()) {
        menuShot = grabbed(popup);
        popup->close();
      }
    });
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    // The release only leads to a posted event, which is delivered here. This call runs the menu
    // and blocks until it closes, so the timer that closes it has to be started beforehand.
    QCoreApplication::sendPostedEvents(button, MenuButton::menuEventType);
    ASSERT_FALSE(menuShot.isNull());
    EXPECT_TRUE(menuShot.save(screenshotPath(QStringLiteral("action-menu"), dark)));

    QWidget tabs;
    auto *row = new QVBoxLayout(&tabs);
    row->addWidget(makeGalleryTabs(&tabs));
    tabs.show();
    const QImage tabsShot = grabbed(&tabs);
    ASSERT_FALSE(tabsShot.isNull());
    EXPECT_TRUE(tabsShot.save(screenshotPath(QStringLiteral("tab-widgets"), dark)));
  }
  useSystemLook();
}

TEST(GalleryScreenshots, UnableToOpenDialogInItsThreeModes) {
  useSystemLook();
  // The dialog receives only the text, so its mode has to follow from the text; the name serves
  // the file name alone.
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
    const QString path = densityScreenshotPath(QStringLiteral("unable-to-open-%1").arg(QLatin1String(c.name)));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
  }
}

} // namespace
