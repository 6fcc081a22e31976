// Screenshots of the file name field (placeholder, file, open menu), the folder field (prompt, folder) and
// the equalizer.
#include "ui/widgets/DirEdit.h"
#include "ui/widgets/EqualizerWidget.h"
#include "ui/widgets/FileNameEditWithPopup.h"

#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Draws the file name field, the folder field and the equalizer in the system and the dark look,
// saves pictures and checks some colours. Each test runs its body once per look, builds its
// dialogs on the stack inside the loop and returns to the system look at the end, so that later
// tests do not inherit the dark one. Dialog pictures go through one helper that shows the widget,
// grabs it and writes it under the name built here. The open menu is different: a queued callback
// grabs it while the click is still running.
QString shotPath(const QString &name, bool dark) {
  return densityScreenshotPath(dark ? name + QStringLiteral("-dark") : name);
}

// A failed ASSERT returns from this helper only; the calling test goes on with its next step.
void save(QWidget &widget, const QString &name, bool dark) {
  widget.show();
  const QImage shot = grabbed(&widget);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(shotPath(name, dark)));
}

TEST(FileFieldScreenshots, FileFieldAndFolderFieldInBothLooks) {
  QTemporaryDir temp;
  for (const char *name :
       {"Portrait.zpr", "Landscape.zpr", "Noise & Detail.zpr", "General/Soft.zpr", "Advanced/Strong.zpr"}) {
    // The parent folder comes first, because opening a file for writing does not create folders.
    QDir().mkpath(QFileInfo(temp.filePath(QString::fromUtf8(name))).path());
    QFile(temp.filePath(QString::fromUtf8(name))).open(QIODevice::WriteOnly);
  }
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();

    // Declared after `theme`, so the dialog and the widgets it owns are destroyed before `theme`
    // is.
    QDialog window; // the dark sheet paints dialogs, as the pages that hold these fields
    auto *layout = new QVBoxLayout(&window);
    auto *field = new FileNameEditWithPopup(&window);
    field->extension = QStringLiteral("zpr");
    field->sectionsForSubfolders = true;
    field->sortFunction = presetFolderEntryLessThan;
    field->menuTitle = QStringLiteral("Preset Folder");
    field->setPlaceholderText(QStringLiteral("preset not ready"));
    field->setNavigateButtonIcon(ApplicationStylist::instance()->presetPopupButtonIcon());
    layout->addWidget(field);
    window.resize(260, 40);
    save(window, QStringLiteral("file-field-placeholder"), dark);
    // The path serves only as text to show; the test creates no such file. The last argument adds
    // the mark of a modified file.
    field->setFileName(QStringLiteral("/home/user/Presets/Portrait.zpr"), false, true);
    save(window, QStringLiteral("file-field-file"), dark);

    QObject::connect(field, &FileNameEditWithPopup::beforeShowMenu, [&temp](QString &root) { root = temp.path(); });
    QImage menuShot;
    // Queued before the click, because click() does not return while the menu is open; the menu's
    // own event loop runs this callback. Closing the popup is what lets click() return. If no
    // popup is open, menuShot stays null and the check after the click fails.
    QTimer::singleShot(0, [&menuShot] {
      if (QWidget *popup = QApplication::activePopupWidget()) {
        menuShot = grabbed(popup);
        popup->close();
      }
    });
    field->navigateButton()->click();
    ASSERT_FALSE(menuShot.isNull());
    EXPECT_TRUE(menuShot.save(shotPath(QStringLiteral("file-field-menu"), dark)));

    QDialog folders;
    auto *rows = new QVBoxLayout(&folders);
    auto *empty = new DirEdit(&folders);
    auto *filled = new DirEdit(&folders);
    filled->setDir(QStringLiteral("/home/user/Profiles"));
    rows->addWidget(empty);
    rows->addWidget(filled);
    folders.resize(300, 70);
    save(folders, QStringLiteral("dir-edit-prompt"), dark);
    empty->setDir(QStringLiteral("/home/user/Presets/"));
    save(folders, QStringLiteral("dir-edit-folder"), dark);
  }
  useSystemLook();
}

/// True when some pixel of `image` lies within `tolerance` of `colour` in every channel.
bool showsColour(const QImage &image, const QColor &colour, int tolerance) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(pixel(image, x, y), colour, tolerance))
        return true;
  // An image without pixels ends here too, as the loops never run.
  return false;
}

TEST(FileFieldScreenshots, ThePromptAndThePlaceholderKeepTheirColoursInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    const QColor red(255, 0, 0);
    const QColor warning = dark ? QColor(255, 200, 200) : red;
    QDialog window;
    auto *layout = new QVBoxLayout(&window);
    auto *focus = new QLineEdit(&window); // a focused empty folder field shows no prompt
    layout->addWidget(focus);
    auto *empty = new DirEdit(&window);
    auto *filled = new DirEdit(&window);
    filled->setDir(QStringLiteral("/home/user/Profiles"));
    auto *field = new FileNameEditWithPopup(&window);
    field->setPlaceholderText(QStringLiteral("profile not ready"));
    auto *named = new FileNameEditWithPopup(&window);
    named->setFileName(QStringLiteral("/home/user/Profiles/Camera One.dnp"), false, false);
    for (QWidget *w : {static_cast<QWidget *>(empty), static_cast<QWidget *>(filled), static_cast<QWidget *>(field),
                       static_cast<QWidget *>(named)})
      layout->addWidget(w);
    window.resize(300, 170);
    window.show();
    focus->setFocus();
    // Lets the window appear and the focus change take effect before the picture is taken.
    QApplication::processEvents();
    const QImage shot = grabbed(&window);
    // Cuts one widget out of the window's picture, which may hold more pixels than the window has
    // units: 600 pixels for a width of 300 give a ratio of 2, and a widget at (10, 20) is cut from
    // (20, 40).
    const auto part = [&shot, &window](QWidget *w) {
      // Real division, since 450 / 300 in integers would give 1 in place of 1.5.
      const qreal ratio = qreal(shot.width()) / window.width();
      const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
      return shot.copy(QRect((r.topLeft() * ratio), r.size() * ratio));
    };
    // The prompt is the line edit's real text, so whoever reads text() gets it as well.
    EXPECT_EQ(empty->lineEdit()->text(), "Please specify a valid folder");
    // The dark look's warning is a light red, 33 levels from its plain text: tolerances stay under that.
    const int tolerance = dark ? 25 : 40;
    EXPECT_TRUE(showsColour(part(empty->lineEdit()), warning, tolerance));
    // In the system look absence is tested with a wider tolerance than presence: 80 matches red
    // from 175 up with green and blue up to 80, so fainter traces count too.
    EXPECT_FALSE(showsColour(part(filled->lineEdit()), warning, dark ? 25 : 80));
    EXPECT_TRUE(showsColour(part(field->label()), warning, tolerance));
    EXPECT_FALSE(showsColour(part(named->label()), warning, dark ? 25 : 60));
  }
  useSystemLook();
}

TEST(FileFieldScreenshots, EqualizerInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    ScopedTheme theme(dark ? 1 : 0);
    dark ? useDarkLook() : useSystemLook();
    const ApplicationStylist *stylist = ApplicationStylist::instance();
    QDialog page;
    auto *pageLayout = new QVBoxLayout(&page);
    auto *equalizer = new EqualizerWidget(&page);
    EqualizerWidget &eq = *equalizer;
    pageLayout->addWidget(equalizer);
    page.resize(440, 240);
    eq.setFrameShape(QFrame::StyledPanel);
    const QPalette palette = eq.palette();
    // The lock spans the whole set-up, so the widget is not painted with half of its values.
    eq.beginUpdate();
    eq.setMinimumValue(-100);
    eq.setMaximumValue(200);
    eq.setClampToMaximum(false);
    eq.setValueStep(5);
    eq.setSeriesCount(3);
    eq.setPointCount(9);
    EqualizerAppearance a; // as the profile page fills it
    a.gridColor = stylist->equalizerPrimaryColor(palette);
    a.referenceLineColor = stylist->equalizerSecondaryColor(palette);
    a.gridStep = 50;
    a.referenceValue = 0;
    a.marginLeft = 2;
    a.marginTop = 4;
    a.marginRight = 2;
    a.marginBottom = 4;
    a.labelColor = stylist->equalizerTertiaryColor(palette);
    a.labelStep = 100;
    a.labelFormat = QStringLiteral("%1%");
    a.stripStartColor = Qt::black;
    a.stripEndColor = Qt::white;
    a.valueTextColor = stylist->equalizerForegroundColor();
    a.valueHaloColor = stylist->equalizerBackgroundColor(palette);
    eq.setAppearance(a);
    const QColor primary[] = {QColor(192, 0, 0), QColor(0, 128, 0), QColor(0, 0, 192)};
    const QColor secondary[] = {QColor(255, 160, 160), QColor(160, 192, 160), QColor(160, 160, 255)};
    const QColor stripEnd[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    // All levels are multiples of 5 and pass the value step unchanged.
    const double levels[3][9] = {{40, 25, 10, 0, -10, -20, -30, -35, -40},
                                 {80, 60, 35, 20, 5, -5, -15, -20, -25},
                                 {150, 120, 90, 60, 40, 25, 10, 5, 0}};
    for (int s = 0; s < 3; ++s) {
      eq.setSeriesStyle(s, EqualizerSeriesStyle{primary[s], secondary[s], Qt::black, stripEnd[s], s == 2, true});
      for (int p = 0; p < 9; ++p) {
        eq.setValue(s, p, levels[s][p]);
        // The fill is lighter and the outline darker than the curve: darker(150) divides the
        // brightness by 1.5, so a channel of 192 becomes 128.
        eq.setPointStyle(s, p, EqualizerPointStyle{primary[s].lighter(150), primary[s].darker(150), 3});
      }
    }
    eq.setCurrentSeries(2);
    eq.endUpdate();
    page.show();
    // The layout has to be done before pointX() and valueToY() can tell where to press.
    grabbed(&page);
    // A drag in progress on the third point of the current series shows its value.
    const QPoint point(int(std::lround(eq.pointX()[2])), int(std::lround(eq.valueToY(eq.value(2, 2)))));
    QMouseEvent move(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&eq, &move);
    QMouseEvent press(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&eq, &press);
    // Twelve pixels up raises the value. The release is sent only after the picture is saved, so
    // the drag is still open in it.
    QMouseEvent drag(QEvent::MouseMove, point - QPoint(0, 12), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&eq, &drag);
    // The name carries its own look suffix, so `false` keeps the helper from adding a second one.
    save(page, QStringLiteral("equalizer-") + (dark ? "dark" : "system"), false);
    QMouseEvent release(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&eq, &release);
  }
  useSystemLook();
}

} // namespace
