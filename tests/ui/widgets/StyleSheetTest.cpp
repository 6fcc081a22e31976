// The dark sheet: its rules and their order, its images at the screen's density, what it draws, the menu mend,
// the contrast of its menus and warning texts.
#include "ui/widgets/ApplicationStylist.h"

#include "tests/ui/widgets/KitGallery.h"
#include "tests/ui/widgets/UiTestHelpers.h"
#include "ui/widgets/DPICapable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Fetches the sheet as plain text with no widget passed in, so the tests that only read rules need
// nothing on screen.
QString darkSheet() {
  return ApplicationStylist::instance()->styleSheet(nullptr);
}

// Each rule is looked up as an exact substring, spaces included, so a changed colour or a
// reformatted gradient must be changed here too. Position is not looked at; the next test covers
// the order.
TEST(SheetText, OneExactRulePerSection) {
  const QString sheet = darkSheet();
  const char *const rules[] = {
      "QDialog { background: rgb(72,72,72); }",
      "QGroupBox { background: rgb(89,89,89); border: 1px solid rgb(112,112,112); padding-top: 10px; "
      "margin-top: 18px; border-radius: 5px; }",
      "QTabBar::tab:top:!selected { background: rgb(72,72,72); color: rgb(170,170,170); border: 1px solid "
      "rgb(89,89,89); border-bottom-color: rgb(115,115,115); margin-top: 1px; }",
      "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 15px; "
      "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(112,112,112), stop: 1 rgb(96,96,96)); "
      "border-left-width: 1px; border-left-color: rgb(48,48,48); border-left-style: solid; border-radius: 0; }",
      "QMenu QLabel:enabled { color: black; }",
      "PercentLabel:!enabled { color: rgb(155,155,155); background: rgb(62,62,62); }",
      "QRadioButton::indicator { width: 14px; height: 1.25em; }",
      "QToolButton:pressed, QToolButton:checked { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 "
      "rgb(110,110,176), stop: 1 rgb(93,93,149)); border-left-color: rgb(53,53,53); border-top-color: "
      "rgb(53,53,53); border-right-color: rgb(70,70,70); border-bottom-color: rgb(70,70,70); padding: 0px; }",
      "QWidget#editorWidget { background: solid rgb(89,89,89); }",
      "QSlider::handle:horizontal { background: rgb(155,155,155); border: 1px outset rgb(57,57,57); "
      "border-radius: 3px; width: 8px; margin: -4px 0; }",
      "EqualizerWidget { border: 1px inset rgb(48,48,48); }",
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(157,157,157),stop:1 "
      "rgb(93,93,93)); border: none; }",
      "QScrollBar::handle:vertical { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 "
      "rgb(139,139,139),stop:1 rgb(107,107,107)); min-height: 16px; }",
      "QAbstractScrollArea::corner { background: rgb(89,89,89); }",
  };
  for (const char *rule : rules)
    EXPECT_TRUE(sheet.contains(QLatin1String(rule))) << rule;
}

TEST(SheetText, SectionsInOrderAndTheCheckBoxImagesInOrder) {
  const QString sheet = darkSheet();
  // Order matters because Qt lets the later of two equally specific rules win, so moving a section
  // can change how widgets look without any rule changing.
  const char *const firstSelectors[] = {
      "QDialog",
      "QGroupBox",
      "QTabWidget::pane:top",
      "QLineEdit",
      "QLabel:enabled",
      "QCheckBox",
      "QRadioButton",
      "QToolButton",
      "QWidget#editorWidget",
      "QSlider::groove:horizontal",
      "EqualizerWidget",
      "QProgressBar",
      "QScrollBar",
      "QAbstractScrollArea::corner",
  };
  // Starts below 0 so that the first selector may sit at the very start of the sheet.
  int previous = -1;
  for (const char *selector : firstSelectors) {
    const QString start = QLatin1String(selector) + QStringLiteral(" { ");
    // A section has to begin the sheet or follow a newline. Without that, "QLabel:enabled { "
    // would also be found inside "QMenu QLabel:enabled { ". A missing selector gives -1, which is
    // never greater than previous and so fails as well.
    const int at = sheet.startsWith(start) ? 0 : sheet.indexOf(QLatin1Char('\n') + start);
    EXPECT_GT(at, previous) << selector;
    previous = at;
  }
  // Paired by index with the images below. A pressed box is normally hovered too, and both rules
  // are equally specific, so the pressed rule must come after the hover rule for its image to
  // show.
  const char *const states[] = {"unchecked", "unchecked:hover", "unchecked:disabled", "unchecked:pressed",
                                "checked",   "checked:hover",   "checked:disabled",   "checked:pressed"};
  const char *const images[] = {"CheckBoxUnchecked",        "CheckBoxUncheckedHover", "CheckBoxUncheckedDisabled",
                                "CheckBoxUncheckedPressed", "CheckBoxChecked",        "CheckBoxCheckedHover",
                                "CheckBoxCheckedDisabled",  "CheckBoxCheckedPressed"};
  const QString folder = isHighDensityScreen() ? ":/icons/large/" : ":/icons/small/";
  previous = -1;
  for (int index = 0; index < 8; ++index) {
    // The leading newline ties the match to the start of a line. Each rule must name the image at
    // the same index, in the folder for this screen's density.
    const QString rule = QStringLiteral("\nQCheckBox::indicator:%1 { image: url(%2%3.png); }")
                             .arg(QLatin1String(states[index]), folder, QLatin1String(images[index]));
    const int at = sheet.indexOf(rule);
    EXPECT_GT(at, previous) << rule.toStdString();
    previous = at;
  }
}

TEST(SheetImages, EveryUrlLoadsAtTheScreensDensityAndTheGripStaysSmall) {
  const QString sheet = darkSheet();
  const QString folder = isHighDensityScreen() ? ":/icons/large/" : ":/icons/small/";
  // Captures whatever stands between "url(" and the next closing bracket, which is the resource
  // path.
  const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
  int count = 0;
  for (QRegularExpressionMatchIterator it = url.globalMatch(sheet); it.hasNext();) {
    const QString path = it.next().captured(1);
    ++count;
    // A pixmap is null when the resource is missing or can't be decoded, so a misspelt path shows
    // up here rather than as a blank indicator.
    EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
    if (path != ":/icons/small/SizeGrip.png") {
      EXPECT_TRUE(path.startsWith(folder)) << path.toStdString();
    }
  }
  // Without the count, a sheet that had lost its images would pass the loop unseen. The sum is 25;
  // adding or removing an image rule means changing its term here.
  EXPECT_EQ(count, 2 + 4 + 8 + 8 + 2 + 1); // combo, spin, check, radio, menu indicator, grip
  EXPECT_TRUE(sheet.contains("QSizeGrip { image: url(:/icons/small/SizeGrip.png); width: 16px; height: 16px; }"));
}

TEST(SheetParsing, TheGalleryPolishesWithoutSheetWarnings) {
  // Created before the look is switched on, so that warnings raised while the sheet is parsed and
  // applied are caught too.
  SheetWarningRecorder recorder;
  useDarkLook();
  {
    // The inner block destroys the gallery before the system look returns, so the widgets are
    // polished and drawn under the dark sheet alone.
    KitGallery gallery;
    gallery.show();
    (void)grabbed(&gallery);
  }
  useSystemLook();
  EXPECT_TRUE(recorder.warnings().isEmpty()) << recorder.warnings().join('\n').toStdString();
}

/// A dialog with one group box, one line edit and one checked tool button below it.
struct LookSample {
  LookSample() {
    auto *layout = new QVBoxLayout(&dialog);
    // The 20 pixel margin leaves bare dialog around the widgets. The pixel test reads the dialog's
    // background at (5, 5) and relies on that.
    layout->setContentsMargins(20, 20, 20, 20);
    group = new QGroupBox(QStringLiteral("Group"), &dialog);
    group->setMinimumSize(120, 80);
    layout->addWidget(group);
    edit = new QLineEdit(&dialog);
    edit->setMinimumWidth(120);
    layout->addWidget(edit);
    tool = new QToolButton(&dialog);
    tool->setCheckable(true);
    // Checked, so that the sheet's QToolButton:checked rule applies without simulating a mouse
    // press.
    tool->setChecked(true);
    tool->setText(QStringLiteral("Tool"));
    tool->setMinimumSize(60, 24);
    layout->addWidget(tool);
    dialog.resize(200, 220);
  }
  // Owns the widgets below as their parent, so they are valid only as long as this object and must
  // not be deleted separately.
  QDialog dialog;
  QGroupBox *group;
  QLineEdit *edit;
  QToolButton *tool;
};

TEST(SheetPixels, DarkBackgroundsAndTheCheckedButtonThenPaletteColoursAgain) {
  LookSample sample;
  sample.dialog.show();
  useDarkLook();
  const QImage dialog = grabbed(&sample.dialog);
  // Grabbed images are in device pixels, so logical offsets are scaled: 5 becomes 10 at a ratio of
  // 2. Positions taken from an image's own width and height are already in device pixels.
  const qreal ratio = dialog.devicePixelRatio();
  EXPECT_EQ(pixel(dialog, static_cast<int>(5 * ratio), static_cast<int>(5 * ratio)), QColor(72, 72, 72));
  const QImage group = grabbed(sample.group);
  // Two thirds down is clear of the title and the frame, so only the box's fill is read.
  EXPECT_EQ(pixel(group, group.width() / 2, group.height() * 2 / 3), QColor(89, 89, 89));
  const QImage edit = grabbed(sample.edit);
  // The edit is empty, and 6 pixels in from the right lies past the border.
  EXPECT_EQ(pixel(edit, edit.width() - static_cast<int>(6 * ratio), edit.height() / 2), QColor(58, 58, 58));
  const QImage tool = grabbed(sample.tool);
  // The button's fill is a gradient, so the colour near the top is already slightly off the first
  // stop. At a height of 24, two pixels down, red has gone about 2/24 of the way from 110 to 93,
  // or 1.4, which the tolerance of 2 covers.
  EXPECT_TRUE(near(pixel(tool, tool.width() / 2, static_cast<int>(2 * ratio)), QColor(110, 110, 176), 2))
      << pixel(tool, tool.width() / 2, static_cast<int>(2 * ratio)).name().toStdString();

  // The same widgets are grabbed again, now against their own palettes, because the system colours
  // differ between platforms and can't be written down as numbers.
  useSystemLook();
  const QImage plainDialog = grabbed(&sample.dialog);
  EXPECT_EQ(pixel(plainDialog, static_cast<int>(5 * ratio), static_cast<int>(5 * ratio)),
            sample.dialog.palette().window().color());
  const QImage plainEdit = grabbed(sample.edit);
  EXPECT_EQ(pixel(plainEdit, plainEdit.width() - static_cast<int>(6 * ratio), plainEdit.height() / 2),
            sample.edit->palette().base().color());
  const QImage plainGroup = grabbed(sample.group);
  // The wide tolerance of 12 allows for platform styles that shade a group box slightly against
  // the window colour.
  EXPECT_TRUE(near(pixel(plainGroup, plainGroup.width() / 2, plainGroup.height() * 2 / 3),
                   sample.group->palette().window().color(), 12));
}

/// Dark text pixels of a menu's section title (a label on the light title background).
int darkTextPixels(const QString &sheet) {
  // Set for the whole application before the menu exists, and left in place on return. The caller
  // has to clear it.
  qApp->setStyleSheet(sheet);
  QMenu menu;
  auto *title = new QLabel(QStringLiteral("Section Title"));
  // The label's own sheet fixes only the background. The text colour is left to the application
  // sheet, which is what the count measures.
  title->setStyleSheet(QStringLiteral("background: rgb(211,211,211);"));
  auto *action = new QWidgetAction(&menu);
  action->setDefaultWidget(title);
  // Adding the widget action places the title inside the menu, and only as a descendant of it does
  // the label match the selector "QMenu QLabel".
  menu.addAction(action);
  menu.ensurePolished();
  const QImage image = grabbed(title);
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    // The title background has a grey value of 211, far above the limit of 100, so only dark glyph
    // pixels are counted.
    for (int x = 0; x < image.width(); ++x)
      dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
  }
  return dark;
}

TEST(SheetMend, MenuSectionTitlesAreDarkOnTheirLightBackground) {
  useDarkLook();
  const QString mended = darkSheet();
  // Stops the test if the rule is gone, since the replacement below would then do nothing and both
  // sheets would be the same.
  ASSERT_TRUE(mended.contains("QMenu QLabel:enabled { color: black; }"));
  QString withoutRule = mended;
  withoutRule.replace("QMenu QLabel:enabled { color: black; }", "");
  // The counter-check: without the rule not one dark pixel appears, so the dark text counted next
  // is owed to this rule and not to some default.
  EXPECT_EQ(darkTextPixels(withoutRule), 0) << "the labels' light text colour on the light title";
  EXPECT_GT(darkTextPixels(mended), 100);
  // Takes back the sheet that darkTextPixels put on the application directly.
  qApp->setStyleSheet(QString());
  useSystemLook();
}

/// WCAG relative luminance of an sRGB colour.
double relativeLuminance(const QColor &colour) {
  // Undoes the sRGB curve for one channel of 0 .. 255. Channel 72 is 0.282 and comes out near
  // 0.065; channels up to 10 take the straight part near black.
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so black gives 0 and white gives 1.
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

// The order of the colours doesn't matter, as the lighter is always divided by the darker. Equal
// colours give 1, black and white 1.05 / 0.05 = 21. The added 0.05 also keeps the divisor above
// zero for black.
double contrastRatio(const QColor &a, const QColor &b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The contrast of a text region as a reader sees it: its most frequent colour is the background, its
/// text the pixel that stands out most (glyph stems carry the text colour itself).
struct TextContrast {
  QColor background;
  QColor text;
  // Starts below the ratio 1 of two equal colours, so a picture of one colour reports 1 and an
  // empty one 0. Both fail the readable limit instead of passing by accident.
  double ratio = 0;
};

TextContrast measuredContrast(const QImage &image) {
  // Forcing the alpha byte to opaque makes pixels that differ only in alpha count as one colour.
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      ++counts[image.pixel(x, y) | 0xFF000000u];
  }
  TextContrast measured;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      measured.background = QColor(it.key());
    }
  }
  // Needs a second pass, because the ratios mean nothing until the most frequent colour is
  // settled.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double ratio = contrastRatio(QColor(it.key()), measured.background);
    if (ratio > measured.ratio) {
      measured.ratio = ratio;
      measured.text = QColor(it.key());
    }
  }
  return measured;
}

/// `part` of the window's picture, in device pixels.
QImage partOf(const QImage &shot, QWidget *window, QWidget *part) {
  // mapTo and size() are in logical units, while copy() cuts in the image's pixels: a label at
  // (10, 30) starts at (20, 60) with a ratio of 2. The part must be a descendant of the window, as
  // mapTo requires.
  const qreal ratio = shot.devicePixelRatio();
  const QRect area(part->mapTo(window, QPoint(0, 0)) * ratio, part->size() * ratio);
  return shot.copy(area);
}

// WCAG AA for body text.
constexpr double kReadableContrast = 4.5;

TEST(SheetPixels, DarkMenusMenuBarAndWarningTextsReachTheReadableContrast) {
  ScopedTheme theme(1);
  useDarkLook();
  // The name serves only to tell the samples apart when a check fails.
  struct Sample {
    const char *what;
    QImage image;
  };
  std::vector<Sample> samples;

  QMainWindow window;
  QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
  window.menuBar()->addMenu(QStringLiteral("Edit"));
  window.menuBar()->addMenu(QStringLiteral("Help"));
  file->addAction(QStringLiteral("Open Profile..."));
  QAction *save = file->addAction(QStringLiteral("Save Preset As..."));
  file->addSeparator();
  file->addAction(QStringLiteral("Preferences"));
  auto *panel = new QGroupBox(&window);
  auto *layout = new QVBoxLayout(panel);
  auto *warning = new QLabel(QStringLiteral("in R, B channels!"), panel);
  ApplicationStylist::instance()->applyLabelTextColor(warning, false, true);
  auto *dialogWarning = new QLabel(QStringLiteral("Please specify a valid folder"), panel);
  // Uses the warning colour through a label's own sheet, the second way such a text is coloured,
  // so it's measured apart from applyLabelTextColor.
  dialogWarning->setStyleSheet(
      QStringLiteral("QLabel { color: %1; }")
          .arg(ApplicationStylist::rgbString(ApplicationStylist::instance()->warningTextColor())));
  auto *link = new QLabel(QStringLiteral("How to use Zolt Image"), panel);
  QPalette linkPalette = link->palette();
  ApplicationStylist::instance()->applyLinkPalette(linkPalette);
  link->setPalette(linkPalette);
  // The palette alone wouldn't do: the application sheet has a rule for QLabel:enabled, and a
  // sheet colour beats the palette. A label's own sheet in turn beats the application's.
  link->setStyleSheet(QStringLiteral("QLabel:enabled { color: %1; }")
                          .arg(ApplicationStylist::rgbString(linkPalette.color(QPalette::WindowText))));
  // A rich-text link, as the release notes show theirs: it takes the application palette's link colour.
  auto *notes = new QLabel(QStringLiteral("<a href=\"https://127.0.0.1/notes\">the full notes</a>"), panel);
  notes->setTextFormat(Qt::RichText);
  for (QLabel *label : {warning, dialogWarning, link})
    layout->addWidget(label);
  layout->addWidget(notes);
  window.setCentralWidget(panel);
  window.resize(360, 200);
  window.show();
  // Lets the pending show and layout events run, so that the labels have their final places before
  // the picture is taken.
  QApplication::processEvents();
  // One picture of the whole window, with the labels cut out of it, so that each is measured on
  // the panel background it is really seen against.
  const QImage shot = grabbed(&window);
  samples.push_back({"menu bar", partOf(shot, &window, window.menuBar())});
  samples.push_back({"warning label on a panel", partOf(shot, &window, warning)});
  samples.push_back({"warning sheet colour on a panel", partOf(shot, &window, dialogWarning)});
  samples.push_back({"link on a panel", partOf(shot, &window, link)});
  samples.push_back({"rich-text link on a panel", partOf(shot, &window, notes)});

  // The menu is never opened, so it has to be polished and sized by hand before it can be drawn
  // properly.
  file->ensurePolished();
  file->adjustSize();
  samples.push_back({"menu", grabbed(file)});
  // Comes after the plain menu was grabbed, so that the highlight appears only in the second
  // picture.
  file->setActiveAction(save);
  const QImage withSelection = grabbed(file);
  // Given in the menu's logical coordinates, hence the scaling by the ratio before the entry is
  // cut out.
  const QRect selected = file->actionGeometry(save);
  const qreal ratio = withSelection.devicePixelRatio();
  samples.push_back(
      {"selected menu entry", withSelection.copy(QRect(selected.topLeft() * ratio, selected.size() * ratio))});

  for (const Sample &sample : samples) {
    const TextContrast measured = measuredContrast(sample.image);
    EXPECT_GE(measured.ratio, kReadableContrast) << sample.what << ": text " << measured.text.name().toStdString()
                                                 << " on " << measured.background.name().toStdString();
    // A light look that stayed light would measure well too: the dark look's backgrounds are dark.
    EXPECT_LT(qGray(measured.background.rgb()), 110) << sample.what;
  }
  // Has to come before the last check, which reads the application palette and expects the dark
  // link colour to be gone from it.
  useSystemLook();
  // The system look gets back the palette the dark look found.
  EXPECT_NE(QApplication::palette().color(QPalette::Link), DarkColorScheme::darkLook().linkText);
}

} // namespace
