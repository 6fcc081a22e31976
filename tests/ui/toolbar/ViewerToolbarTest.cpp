// The viewer toolbar: the form and its meta-object, the zoom and mode menus with their emission counts,
// the brightness level, the read-out tables, the visibility by window, task and EXIF data, the wiring
// through the page link to the editor window, the look step, and the screenshots.
#include "ui/viewer/ViewerToolbar.h"

#include "host/core/ZoltImageOptions.h"
#include "imageio/ImageIO.h"
#include "task/ZITask.h"
#include "tests/support/ui/FakeEditorPage.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/support/ui/TestEditorWindow.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidgetAction>

#include <cstdio>

#include <limits>
#include <memory>

namespace {

// Drives the viewer toolbar both alone and wired through a fake page link to a test editor window.
// A test that needs image data builds a task with makeTask and hands it to Wired, which passes it
// to the page and then to the window; the window's signals make the toolbar refresh, and the test
// reads back texts, widths and visibility. Menus, wheel and level are driven by direct calls, sent
// events and clicks, with signal spies counting what comes out. The test bodies own their tasks,
// so many detach with setTask(nullptr) before the task is destroyed.
const double kZoomFactors[] = {0.05, 0.1, 0.125, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5, 1, 2, 3, 4, 8};

// The position in the table becomes the zoom index, so 8 is 100%, 9 is 200% and 10 is 300%; the
// tests below use these numbers directly. The flag is true for the factor 1 alone, which a double
// holds exactly, so the comparison with == is reliable.
void fillZoomMenu(ViewerToolbar &toolbar) {
  for (int i = 0; i < 13; ++i)
    toolbar.addZoomItem(i, kZoomFactors[i] == 1.0, kZoomFactors[i]);
}

/// A task whose source holds pixels of the given type.
std::unique_ptr<ZITask> makeTask(int64_t width, int64_t height, SampleType type, bool gray) {
  auto task = std::make_unique<ZITask>();
  task->source = std::make_unique<ImageIO>();
  // EXPECT and not ASSERT, because the fatal gtest macros return without a value and do not
  // compile in a function that has a result.
  EXPECT_TRUE(task->source->allocate(width, height, type, gray, false, false));
  return task;
}

/// Publishes an options record for one test.
struct ScopedOptions {
  explicit ScopedOptions(bool showToolHints) : options(nullptr) {
    // The flag is set before the record is published, so a reader of globalOptions finds the
    // wanted value from the start.
    options.m_showToolHints = showToolHints;
    globalOptions = &options;
  }
  // The pointer goes back to null and not to an earlier record, so two of these scopes must not be
  // nested.
  ~ScopedOptions() { globalOptions = nullptr; }
  ZoltImageOptions options;
};

/// The toolbar with a test window behind the fake page link.
struct Wired {
  Wired() : page(&window) {
    // The link has to be in place before the connect call, which reports failure when the toolbar
    // has no page or the page has no window.
    toolbar.editorForm = &page;
    EXPECT_TRUE(toolbar.connectToEditorForm());
  }
  // The page link learns of the task before the window does. The window's switch sends the signals
  // that refresh the toolbar, and by then both sides must name the same task.
  void setTask(ZITask *task) {
    page.setTask(task);
    window.setTask(task);
  }
  // The order of the members matters. The window is built before the page that takes its address,
  // and the toolbar, declared last, is destroyed first, while the page it points to still exists.
  TestEditorWindow window;
  FakeEditorPage page;
  ViewerToolbar toolbar;
};

// isVisibleTo tells whether the widget would be seen if the top widget were shown. That lets tests
// check visibility on a toolbar that was never shown, where isVisible would be false throughout.
bool shown(QWidget *widget, QWidget *top) {
  return widget->isVisibleTo(top);
}

/// Stands in for the page: takes values from the toolbar and announces its own, ignoring unchanged ones.
class StandInPage : public QObject {
  Q_OBJECT
public:
  int mode = 0;
  int layout = 0;
  int level = 50;
  // Counts accepted changes, not calls, so an exchange that bounced between two values would show
  // up as a count that is too high.
  int changes = 0;
public slots:
  void setViewerMode(int newMode, int newLayout) {
    // This early return ends the exchange with the toolbar, which emits even when it is given the
    // pair it already holds.
    if (newMode == mode && newLayout == layout)
      return;
    // Both values are stored before the signal goes out. The toolbar echoes the pair back during
    // the emit, and the echo has to find equal values here to stop.
    mode = newMode;
    layout = newLayout;
    ++changes;
    emit viewerModeChanged(mode, layout);
  }
  void setLevelAdjustment(int newLevel) {
    if (newLevel == level)
      return;
    // Stored before the emit for the same reason as the mode: a level of 60 comes back from the
    // toolbar as 60 and is dropped by the comparison above.
    level = newLevel;
    ++changes;
    emit levelAdjustmentChanged(level);
  }
signals:
  void viewerModeChanged(int mode, int layout);
  void levelAdjustmentChanged(int level);
};

} // namespace

// ---- Form

TEST(ViewerToolbarForm, WidgetsSizesAndMetaObject) {
  ViewerToolbar toolbar;
  EXPECT_EQ(toolbar.objectName(), QStringLiteral("ViewerToolbar"));
  // An equal minimum and maximum means a fixed width, so both ends are checked.
  EXPECT_EQ(toolbar.buttonWidget->minimumWidth(), 58);
  EXPECT_EQ(toolbar.buttonWidget->maximumWidth(), 58);
  EXPECT_EQ(toolbar.zoomButton->minimumWidth(), 57);
  EXPECT_EQ(toolbar.zoomButton->maximumWidth(), 57);
  EXPECT_EQ(toolbar.viewerModeButton->size(), QSize(81, 20));
  EXPECT_EQ(toolbar.viewerModeButton->pos(), QPoint(2, 1));
  EXPECT_EQ(toolbar.levelAdjustmentSlider->pos(), QPoint(25, 2));
  // Twenty steps carry the whole level range. In the exchange test step 12 stands for level 60,
  // that is five levels a step.
  EXPECT_EQ(toolbar.levelAdjustmentSlider->maximum() - toolbar.levelAdjustmentSlider->minimum(), 20);
  EXPECT_EQ(toolbar.imageInfoButton->parentWidget(), toolbar.infoButtonWidget);
  EXPECT_EQ(toolbar.viewerControlsWidget->findChildren<VerticalLine *>().size(), 6);
  EXPECT_EQ(toolbar.zoomButton->font().pixelSize(), 11);
  EXPECT_EQ(toolbar.isoLabel->font().pixelSize(), 11);
  EXPECT_EQ(toolbar.editorForm, nullptr);

  EXPECT_EQ(toolbar.qt_metacast("ViewerToolbar"), static_cast<void *>(&toolbar));
  // With several base classes a base part can lie at another address than the toolbar itself, so
  // the expected pointer is cast to the base first and only then to void.
  EXPECT_EQ(toolbar.qt_metacast("Ui::ViewerToolbar"), static_cast<void *>(static_cast<Ui::ViewerToolbar *>(&toolbar)));
  EXPECT_EQ(toolbar.qt_metacast("DPICapable"), static_cast<void *>(static_cast<DPICapable *>(&toolbar)));

  // The order is part of the check: moc numbers the signals first and then the slots, each group
  // as declared. Moving a declaration in the header therefore changes this list.
  const char *const methods[] = {"zoomToFitTriggered()",
                                 "zoomIndexChanged(int)",
                                 "viewerModeChanged(int,int)",
                                 "levelAdjustmentChanged(int)",
                                 "needToSetFocusOnViewerArea()",
                                 "onImageInfoButtonClicked()",
                                 "onImageChanged()",
                                 "onResetLevelAdjustmentButtonClicked()",
                                 "onTaskChanged(ZITask*,ZITask*)",
                                 "onAfterTaskChanged()",
                                 "onViewerModeCurrentChanged()",
                                 "onEditorModeChanged()",
                                 "onStylistStyleChanged()",
                                 "setZoomIndex(int)",
                                 "setViewerMode(int,int)",
                                 "setLevelAdjustment(int)",
                                 "updateCoordsOrSize(Bool,QPoint,QSize,float,float,float,float,QSize,int)"};
  const QMetaObject *meta = toolbar.metaObject();
  // methodOffset skips what the base classes bring, leaving the toolbar's own methods. The check
  // is fatal so that the loop does not compare indexes that do not exist.
  ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 17);
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(meta->method(meta->methodOffset() + i).methodSignature(), QByteArray(methods[i])) << i;

  // The expected Tab order. Four neighbouring pairs are compared; the step from the last button
  // onward is left open.
  QWidget *expected[] = {toolbar.zoomButton, toolbar.viewerModeButton, toolbar.resetLevelAdjustmentButton,
                         toolbar.levelAdjustmentSlider, toolbar.imageInfoButton};
  for (int i = 0; i + 1 < 5; ++i) {
    QWidget *next = expected[i]->nextInFocusChain();
    // The focus chain also holds widgets that take no focus, such as labels, and these are passed
    // over. Coming back to the starting widget ends the search, so a broken chain fails the test
    // and does not hang it.
    while (next->focusPolicy() == Qt::NoFocus && next != expected[i])
      next = next->nextInFocusChain();
    EXPECT_EQ(next, expected[i + 1]) << i << " " << next->objectName().toStdString();
  }
}

// ---- Zoom

TEST(ViewerToolbarZoom, MenuTextsAndSeparators) {
  ViewerToolbar toolbar;
  fillZoomMenu(toolbar);
  QStringList texts;
  for (QAction *action : toolbar.zoomButton->actionsMenu->actions())
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  // Percentages show at most one decimal and drop it when it is zero: 0.125 gives 12.5%, 1/6 gives
  // 16.7% and 0.5 gives 50%. The 100% entry stands between two separators.
  EXPECT_EQ(texts.join(QLatin1Char(' ')),
            QStringLiteral("5% 10% 12.5% 16.7% 20% 25% 33.3% 50% - 100% - 200% 300% 400% 800% - Zoom to fit"));
}

TEST(ViewerToolbarZoom, EmissionCountsWheelAndFit) {
  ViewerToolbar toolbar;
  fillZoomMenu(toolbar);
  // Done before the spies exist, so this first emission is not counted.
  toolbar.setZoomIndex(8);
  // The trailing space belongs to the button text.
  EXPECT_EQ(toolbar.zoomButton->text(), QStringLiteral("100% "));
  QSignalSpy zoom(&toolbar, &ViewerToolbar::zoomIndexChanged);
  QSignalSpy fit(&toolbar, &ViewerToolbar::zoomToFitTriggered);
  toolbar.setZoomIndex(8);
  // Setting the index that is already current still emits, once.
  EXPECT_EQ(zoom.count(), 1);
  zoom.clear();
  toolbar.setZoomIndex(9);
  // A real change emits twice, against once for a repeat, so whoever listens must cope with
  // hearing a value more than once.
  EXPECT_EQ(zoom.count(), 2);
  zoom.clear();

  // An angle delta of 120 is one notch of a wheel turned away from the user. From index 9 it leads
  // to 10.
  QWheelEvent away(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(toolbar.zoomButton, &away);
  // The number of emissions is left open and only the last value counts. The fatal check keeps
  // last() from running on an empty list.
  ASSERT_GE(zoom.count(), 1);
  EXPECT_EQ(zoom.last().at(0).toInt(), 10);

  zoom.clear();
  // Zoom to fit acts as a command: triggering it twice signals twice, sends no zoom index and
  // leaves entry 10 current.
  toolbar.zoomToFitAction->trigger();
  toolbar.zoomToFitAction->trigger();
  EXPECT_EQ(fit.count(), 2);
  EXPECT_EQ(zoom.count(), 0);
  EXPECT_EQ(toolbar.zoomButton->currentAction(0), 10);

  // A code outside the table leaves the group without a current entry.
  toolbar.setZoomIndex(99);
  EXPECT_EQ(toolbar.zoomButton->actionsMenu->checkedAction(), nullptr);
}

// ---- Viewer mode

TEST(ViewerToolbarMode, MenuEmissionsWheelAndSections) {
  ViewerToolbar toolbar;
  // Top to bottom, each title above its own entries; "*" marks an entry with an icon.
  QStringList rows;
  // Section titles are widget actions whose text sits in a label. They are actions too, so the
  // cast has to come before the plain text branch, which would otherwise add a row for them.
  for (QAction *action : toolbar.viewerModeButton->actionsMenu->actions()) {
    if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
      rows << QStringLiteral("[") + widgetAction->defaultWidget()->findChild<QLabel *>()->text() + QStringLiteral("]");
    else if (!action->isSeparator())
      rows << action->text() + (action->icon().isNull() ? QString() : QStringLiteral("*"));
  }
  EXPECT_EQ(rows.join(QLatin1Char('|')),
            QStringLiteral("[Primary Modes]|Normal*|Profile Assist (default)*|[Channel Components]|"
                           "RGB - Red, Green, Blue*|YCrCb - Luminance, Chrominance*|[Frequency Components]|"
                           "Y Channel Frequencies*|Cr Channel Frequencies*|Cb Channel Frequencies*|[Viewer Split]|"
                           "2 x 2*|1+3 Bottom*|1+3 Right*"));

  QSignalSpy mode(&toolbar, &ViewerToolbar::viewerModeChanged);
  toolbar.setViewerMode(2, 1);
  toolbar.setViewerMode(2, 1);
  // Setting the same pair again is announced again, so two calls give two emissions.
  EXPECT_EQ(mode.count(), 2);
  // The button shows a short name, while the menu entry reads "RGB - Red, Green, Blue".
  EXPECT_EQ(toolbar.viewerModeButton->text(), QStringLiteral("RGB"));
  mode.clear();

  QWheelEvent away(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  // Here a notch away from the user moves up the menu, from mode 2 to mode 1, whereas on the zoom
  // button it raises the index. The split stays at 1 and goes out with the mode.
  QApplication::sendEvent(toolbar.viewerModeButton, &away);
  ASSERT_EQ(mode.count(), 1);
  EXPECT_EQ(mode.at(0).at(0).toInt(), 1);
  EXPECT_EQ(mode.at(0).at(1).toInt(), 1);

  // Neither code has an entry in its group, so nothing in the menu may stay checked.
  toolbar.setViewerMode(42, -7);
  EXPECT_EQ(toolbar.viewerModeButton->actionsMenu->checkedAction(), nullptr);

  // Hiding every entry of the channel section hides its title.
  auto titleShown = [&](const QString &title) {
    for (QAction *action : toolbar.viewerModeButton->actionsMenu->actions())
      if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
        if (widgetAction->defaultWidget() && widgetAction->defaultWidget()->findChild<QLabel *>() &&
            widgetAction->defaultWidget()->findChild<QLabel *>()->text() == title)
          return widgetAction->isVisible();
    return false;
  };
  EXPECT_TRUE(titleShown(QStringLiteral("Channel Components")));
  // Modes 2 and 3 are the two entries under this title, RGB and YCrCb.
  toolbar.setViewerModesVisible({{2, 0}, {3, 0}}, false);
  EXPECT_FALSE(titleShown(QStringLiteral("Channel Components")));
}

// ---- Level

TEST(ViewerToolbarLevel, AlwaysEmitsAndSwitchesIcon) {
  ViewerToolbar toolbar;
  QSignalSpy level(&toolbar, &ViewerToolbar::levelAdjustmentChanged);
  // QIcon has no comparison, so both icons are rendered at 20 pixels and compared as images with
  // what the button shows.
  const QImage neutralImage = DPICapable::loadIcon(QStringLiteral("Brightness.png")).pixmap(20).toImage();
  const QImage adjustedImage = DPICapable::loadIcon(QStringLiteral("BrightnessAdjusted.png")).pixmap(20).toImage();
  toolbar.setLevelAdjustment(50);
  EXPECT_EQ(level.count(), 1);
  EXPECT_EQ(toolbar.resetLevelAdjustmentButton->icon().pixmap(20).toImage(), neutralImage);
  toolbar.setLevelAdjustment(55);
  EXPECT_EQ(toolbar.resetLevelAdjustmentButton->icon().pixmap(20).toImage(), adjustedImage);
  EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 55);
  toolbar.resetLevelAdjustmentButton->click();
  EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 50);
  level.clear();
  // The level already stands at 50, yet the click has to send it once more.
  toolbar.resetLevelAdjustmentButton->click();
  ASSERT_EQ(level.count(), 1);
  EXPECT_EQ(level.at(0).at(0).toInt(), 50);
  // A level above the range is held at its upper end, 100.
  toolbar.setLevelAdjustment(250);
  EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 100);
}

// ---- Read-out

TEST(ViewerToolbarReadout, PixelAndSelectionTexts) {
  Wired w;
  auto task = makeTask(6000, 4000, kSampleUInt16, true);
  w.setTask(task.get());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values are cut to two decimals and not rounded: 254.999 gives 254.99 and 127.456 gives 127.45,
  // while 85 shows no decimals. An alpha of 0 or the coordinates (-1, -1) leave the label without
  // a number. Negative, NaN and very large values must still print.
  const struct {
    QPoint coords;
    float v;
    float a;
    const char *text;
  } cases[] = {{{3, 4}, 254.999f, 1, "R:254.99"}, {{3, 4}, 85.0f, 1, "R:85"},   {{3, 4}, 127.456f, 1, "R:127.45"},
               {{3, 4}, 99.0f, 0, "R:"},          {{-1, -1}, 99.0f, 1, "R:"},   {{0, 0}, -3.5f, 1, "R:-3.5"},
               {{0, 0}, nan, 1, "R:nan"},         {{0, 0}, 1e30f, 1, "R:1e+30"}};
  for (const auto &c : cases) {
    // One value goes to all three colour channels, and R is read for them. The selection of 0 by 0
    // is what leaves W and H blank in the checks after the loop.
    w.toolbar.updateCoordsOrSize(Bool(), c.coords, QSize(0, 0), c.v, c.v, c.v, c.a, QSize(), kSampleUInt16);
    EXPECT_EQ(w.toolbar.rLabel->text(), QString::fromUtf8(c.text)) << c.v;
  }
  EXPECT_EQ(w.toolbar.wLabel->text(), QStringLiteral("W:"));
  EXPECT_EQ(w.toolbar.hLabel->text(), QStringLiteral("H:"));
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("6000x4000, 16-bit Grayscale"));
  w.toolbar.updateCoordsOrSize(Bool(), QPoint(1, 1), QSize(30, 20), 1, 2, 3, 1, QSize(), kSampleFloat);
  EXPECT_EQ(w.toolbar.wLabel->text(), QStringLiteral("W:30"));
  EXPECT_EQ(w.toolbar.hLabel->text(), QStringLiteral("H:20"));
  EXPECT_EQ(w.toolbar.bLabel->text(), QStringLiteral("B:3"));
  // The depth follows the sample type given in the call, here float, and not the 16-bit source.
  // The dimensions and "Grayscale" still match the task.
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("6000x4000, 32-bit Grayscale"));
}

TEST(ViewerToolbarReadout, LabelWidthsByDepth) {
  Wired w;
  const QFontMetrics metrics(w.toolbar.toolbarFont);
  // Widths are reserved for the widest expected number, so labels do not shift as values change:
  // three digits for 8-bit data, two decimals more for 16-bit and float.
  const struct {
    SampleType type;
    const char *digits;
  } cases[] = {{kSampleUInt8, "888"}, {kSampleUInt16, "888.88"}, {kSampleFloat, "888.88"}};
  for (const auto &c : cases) {
    auto task = makeTask(64, 32, c.type, false);
    w.setTask(task.get());
    // R and W are 4 pixels wider than their text, while B and H fit theirs exactly.
    EXPECT_EQ(w.toolbar.rLabel->width(), metrics.horizontalAdvance(QStringLiteral("R:") + c.digits) + 4);
    EXPECT_EQ(w.toolbar.bLabel->width(), metrics.horizontalAdvance(QStringLiteral("B:") + c.digits));
    EXPECT_EQ(w.toolbar.wLabel->width(), metrics.horizontalAdvance(QStringLiteral("W:8888")) + 4);
    EXPECT_EQ(w.toolbar.hLabel->width(), metrics.horizontalAdvance(QStringLiteral("H:8888")));
    // The task dies at the end of this pass, so the window and the page let go of it first.
    w.setTask(nullptr);
  }
  auto task = makeTask(64, 32, kSampleFloat, false);
  w.setTask(task.get());
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("64x32, 32-bit RGB"));
  w.setTask(nullptr);
}

// ---- Visibility

TEST(ViewerToolbarVisibility, WindowTaskPixelsAndExif) {
  {
    ViewerToolbar toolbar;
    EXPECT_FALSE(toolbar.connectToEditorForm());
    // With no page link, the refresh slots and the read-out call must do no harm: zoom stays
    // available and the parts that need an image are hidden.
    QMetaObject::invokeMethod(&toolbar, "onImageChanged");
    QMetaObject::invokeMethod(&toolbar, "onEditorModeChanged");
    toolbar.updateCoordsOrSize(Bool(), QPoint(1, 1), QSize(2, 2), 1, 1, 1, 1, QSize(), 0);
    EXPECT_TRUE(shown(toolbar.zoomButton, &toolbar));
    EXPECT_FALSE(shown(toolbar.viewerModeWidget, &toolbar));
    EXPECT_FALSE(shown(toolbar.whWidget, &toolbar));
    // This is the text the form starts with, which shows that the call above did not write to the
    // label.
    EXPECT_EQ(toolbar.sizeLabel->text(), QStringLiteral("Two fields: 99999x99999, 8 bits/channel"));
  }
  {
    ViewerToolbar toolbar;
    // The second way to fail: there is a page link, but no window behind it. The outcome has to
    // match that of a toolbar with no link.
    FakeEditorPage noWindow(nullptr);
    toolbar.editorForm = &noWindow;
    EXPECT_FALSE(toolbar.connectToEditorForm());
    QMetaObject::invokeMethod(&toolbar, "onImageChanged");
    EXPECT_TRUE(shown(toolbar.zoomButton, &toolbar));
    EXPECT_FALSE(shown(toolbar.viewerModeWidget, &toolbar));
    EXPECT_FALSE(shown(toolbar.rgbWidget, &toolbar));
    EXPECT_FALSE(shown(toolbar.isoWidget, &toolbar));
  }
  Wired w;
  // A task without a source: the level control is hidden, while zoom stays.
  auto empty = std::make_unique<ZITask>();
  w.setTask(empty.get());
  EXPECT_FALSE(shown(w.toolbar.levelAdjustmentWidget, &w.toolbar));
  EXPECT_TRUE(shown(w.toolbar.zoomButton, &w.toolbar));

  // An ISO number needs both flags; without either the label reads "?". The info button depends on
  // the EXIF flag alone, so the second row is enabled without an ISO. The last row is the smallest
  // 32-bit number, written as a subtraction because 2147483648 does not fit an int.
  const struct {
    bool exif;
    bool iso;
    int32_t value;
    const char *text;
    bool enabled;
  } cases[] = {{false, false, 0, "ISO: ?", false},
               {true, false, 0, "ISO: ?", true},
               {true, true, 1600, "ISO: 1600", true},
               {true, true, -2147483647 - 1, "ISO: -2147483648", true}};
  for (const auto &c : cases) {
    auto task = makeTask(16, 16, kSampleUInt8, false);
    task->source->exifInfo.valid = c.exif ? 1 : 0;
    task->source->exifInfo.hasIso = c.iso ? 1 : 0;
    task->source->exifInfo.iso = c.value;
    w.setTask(task.get());
    EXPECT_EQ(w.toolbar.isoLabel->text(), QString::fromUtf8(c.text));
    // The label is exactly as wide as its text, with no extra pixels, so the width has to follow
    // each new ISO value.
    EXPECT_EQ(w.toolbar.isoLabel->width(), QFontMetrics(w.toolbar.toolbarFont).horizontalAdvance(c.text));
    EXPECT_EQ(w.toolbar.imageInfoButton->isEnabled(), c.enabled);
    EXPECT_EQ(w.toolbar.imageInfoButton->toolTip().isEmpty(), !c.exif);
    EXPECT_TRUE(shown(w.toolbar.rgbWidget, &w.toolbar));
    EXPECT_TRUE(shown(w.toolbar.viewerModeWidget, &w.toolbar));
    w.setTask(nullptr);
  }
}

TEST(ViewerToolbarVisibility, ExifTextIsPlain) {
  Wired w;
  auto task = makeTask(16, 16, kSampleUInt8, false);
  task->source->exifInfo.valid = 1;
  std::snprintf(task->source->exifInfo.make, sizeof task->source->exifInfo.make, "%s", "Cam");
  // A model name that looks like markup. snprintf cuts the text to the size of the field and ends
  // it with a null.
  std::snprintf(task->source->exifInfo.model, sizeof task->source->exifInfo.model, "%s", "<b>x</b><img src=y>");
  w.setTask(task.get());
  // The tool tip is read the way a rich text view reads it. Tags that had not been escaped would
  // be taken as formatting and be missing from the plain text, so finding them there proves the
  // escaping.
  QTextDocument document;
  document.setHtml(w.toolbar.imageInfoButton->toolTip());
  EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("<b>x</b><img src=y>")));
  w.setTask(nullptr);
}

// ---- Wiring

TEST(ViewerToolbarWiring, WindowSignalsAndOutputImage) {
  Wired w;
  auto first = makeTask(16, 16, kSampleUInt8, false);
  auto second = makeTask(20, 10, kSampleUInt8, true);
  w.setTask(first.get());
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("16x16, 8-bit RGB"));
  w.setTask(second.get());
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("20x10, 8-bit Grayscale"));

  // The label is emptied as a probe: text comes back only if a refresh has run.
  w.toolbar.sizeLabel->setText(QString());
  // The first task is no longer current, so a signal from its output must not reach the toolbar;
  // the one from the second task must.
  emit first->output.imageChanged();
  EXPECT_TRUE(w.toolbar.sizeLabel->text().isEmpty());
  emit second->output.imageChanged();
  EXPECT_EQ(w.toolbar.sizeLabel->text(), QStringLiteral("20x10, 8-bit Grayscale"));

  w.toolbar.sizeLabel->setText(QString());
  emit w.window.srcImageChanged(true);
  EXPECT_FALSE(w.toolbar.sizeLabel->text().isEmpty());

  // Hidden by hand, so that its return shows that the editor mode signal led to an update.
  w.toolbar.viewerModeWidget->hide();
  emit w.window.editorModeChanged();
  EXPECT_TRUE(shown(w.toolbar.viewerModeWidget, &w.toolbar));
  // Once the pixels are gone, the same signal has to hide the mode menu, although the task and its
  // source object are still there.
  second->source->release();
  emit w.window.editorModeChanged();
  EXPECT_FALSE(shown(w.toolbar.viewerModeWidget, &w.toolbar));
  w.setTask(nullptr);
}

TEST(ViewerToolbarWiring, EachWindowSignalRefreshesOnce) {
  // A refresh hides the read-out and shows it again: one Show event each on a shown toolbar.
  struct ShowCounter : QObject {
    int shows = 0;
    bool eventFilter(QObject *, QEvent *event) override {
      shows += event->type() == QEvent::Show ? 1 : 0;
      // Returning false passes the event on, so counting does not change what the widget does.
      return false;
    }
  } counter;
  Wired w;
  auto first = makeTask(16, 16, kSampleUInt8, false);
  auto second = makeTask(8, 8, kSampleUInt16, false);
  w.setTask(first.get());
  w.toolbar.show();
  // Installed after the toolbar is shown, so that the first Show event is not counted.
  w.toolbar.rgbWidget->installEventFilter(&counter);
  // The window's task switch sends srcImageChanged and afterTaskChanged: one refresh each.
  w.setTask(second.get());
  EXPECT_EQ(counter.shows, 2);
  counter.shows = 0;
  // Sent alone, this signal must not refresh; the refresh waits for afterTaskChanged. Reacting to
  // both would refresh twice for one switch.
  emit w.window.taskChanged(second.get(), second.get());
  EXPECT_EQ(counter.shows, 0);
  emit w.window.afterTaskChanged();
  EXPECT_EQ(counter.shows, 1);
  counter.shows = 0;
  emit w.window.srcImageChanged(false);
  EXPECT_EQ(counter.shows, 1);
  counter.shows = 0;
  w.toolbar.updateDPI();
  EXPECT_EQ(counter.shows, 1);
  counter.shows = 0;
  w.toolbar.viewerModeWidget->hide();
  // Picks whichever of 0 and 1 is not current, so that the mode really changes.
  w.window.setEditorMode(w.window.editorMode() == 0 ? 1 : 0);
  EXPECT_TRUE(shown(w.toolbar.viewerModeWidget, &w.toolbar));
  w.toolbar.hide();
  w.setTask(nullptr);
}

TEST(ViewerToolbarWiring, ForcedToolTipPassesTheFilter) {
  // Tool hints are switched off, which is the setting under which the window's filter stops
  // ordinary tool tips.
  ScopedOptions options(false);
  Wired w;
  auto task = makeTask(16, 16, kSampleUInt8, false);
  task->source->exifInfo.valid = 1;
  std::snprintf(task->source->exifInfo.make, sizeof task->source->exifInfo.make, "%s", "Cam");
  std::snprintf(task->source->exifInfo.model, sizeof task->source->exifInfo.model, "%s", "One");
  w.setTask(task.get());
  ASSERT_FALSE(w.toolbar.imageInfoButton->toolTip().isEmpty());
  w.toolbar.show();
  // Filters on the application run before those on a widget. An event the window swallows
  // therefore never reaches the recorder on the button.
  qApp->installEventFilter(&w.window);
  struct Recorder : QObject {
    int plain = 0, forced = 0;
    QPoint global;
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::ToolTip) {
        // Both kinds carry the event type ToolTip, so only the class of the event tells them
        // apart.
        ++(dynamic_cast<QForceToolTipEvent *>(event) ? forced : plain);
        global = static_cast<QHelpEvent *>(event)->globalPos();
      }
      return false;
    }
  } recorder;
  w.toolbar.imageInfoButton->installEventFilter(&recorder);
  QHelpEvent plain(QEvent::ToolTip, QPoint(1, 1), w.toolbar.imageInfoButton->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(w.toolbar.imageInfoButton, &plain);
  EXPECT_FALSE(QToolTip::isVisible());
  // The click makes the button send a forced tool tip, which passes the same filter that stopped
  // the plain one.
  w.toolbar.imageInfoButton->click();
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), w.toolbar.imageInfoButton->toolTip());
  QToolTip::hideText();
  qApp->removeEventFilter(&w.window);
  EXPECT_EQ(recorder.plain, 0);
  EXPECT_EQ(recorder.forced, 1);
  // The forced tip is placed at the button's top left corner, wherever the click was.
  EXPECT_EQ(recorder.global, w.toolbar.imageInfoButton->mapToGlobal(QPoint(0, 0)));
  w.toolbar.hide();
  w.setTask(nullptr);
}

TEST(ViewerToolbarWiring, TwoWayExchangesEndAtTheNewValue) {
  ViewerToolbar toolbar;
  ZoomView view(nullptr, true);
  StandInPage page;
  for (int i = 0; i < ZoomView::zoomCount(); ++i)
    toolbar.addZoomItem(i, ZoomView::zoomValue(i) == 1.0, ZoomView::zoomValue(i));
  // The toolbar takes over the view's index before the two are connected, so this call starts no
  // exchange.
  toolbar.setZoomIndex(view.zoomIndex);
  QObject::connect(&toolbar, &ViewerToolbar::zoomIndexChanged, &view, &ZoomView::changeZoom);
  QObject::connect(&view, &ZoomView::zoomIndexChanged, &toolbar, &ViewerToolbar::setZoomIndex);
  QObject::connect(&toolbar, &ViewerToolbar::viewerModeChanged, &page, &StandInPage::setViewerMode);
  QObject::connect(&page, &StandInPage::viewerModeChanged, &toolbar, &ViewerToolbar::setViewerMode);
  QObject::connect(&toolbar, &ViewerToolbar::levelAdjustmentChanged, &page, &StandInPage::setLevelAdjustment);
  QObject::connect(&page, &StandInPage::levelAdjustmentChanged, &toolbar, &ViewerToolbar::setLevelAdjustment);
  // Equal to the page's starting values, so the page ignores it and its change count stays at 0.
  toolbar.setViewerMode(0, 0);

  // A menu choice, then the wheel.
  for (QAction *action : toolbar.zoomButton->actionsMenu->actions())
    if (action->text() == QStringLiteral("200%"))
      action->trigger();
  EXPECT_EQ(view.zoomIndex, 9);
  EXPECT_EQ(toolbar.zoomButton->currentAction(0), 9);
  QWheelEvent away(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  // One notch away from index 9 has to end at 10 on both sides, with the view's answer not pulling
  // the toolbar back.
  QApplication::sendEvent(toolbar.zoomButton, &away);
  EXPECT_EQ(view.zoomIndex, 10);
  EXPECT_EQ(toolbar.zoomButton->text(), QStringLiteral("300% "));
  // The view moves on its own.
  view.changeZoom(3);
  EXPECT_EQ(toolbar.zoomButton->currentAction(0), 3);

  for (QAction *action : toolbar.viewerModeButton->actionsMenu->actions())
    if (action->text() == QStringLiteral("YCrCb - Luminance, Chrominance"))
      action->trigger();
  EXPECT_EQ(page.mode, 3);
  EXPECT_EQ(toolbar.viewerModeButton->currentAction(0), 3);
  // A change that starts at the page. Group 0 of the button holds the mode and group 1 the split,
  // so both numbers are checked.
  page.setViewerMode(5, 2);
  EXPECT_EQ(toolbar.viewerModeButton->currentAction(0), 5);
  EXPECT_EQ(toolbar.viewerModeButton->currentAction(1), 2);
  EXPECT_EQ(toolbar.viewerModeButton->text(), QStringLiteral("Cr Freq"));

  // Step 12 of 20 is sent as level 60.
  toolbar.levelAdjustmentSlider->setValue(12);
  EXPECT_EQ(page.level, 60);
  page.setLevelAdjustment(35);
  EXPECT_EQ(toolbar.levelAdjustmentSlider->preciseValue(), 35);
  // The four are mode 3, mode 5 with split 2, level 60 and level 35. Echoes and the opening call
  // add nothing.
  EXPECT_EQ(page.changes, 4);
}

// ---- Look and screenshots

TEST(ViewerToolbarLook, DarkLookLineAndSeparators) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  ViewerToolbar toolbar;
  stylist->applyDarkStyle(&toolbar, 0.0f);
  // indexOf gives -1 for a widget outside the layout. The dark look thus takes the line out of the
  // layout as well as hiding it, and the system look has to put it back at position 0.
  EXPECT_LT(toolbar.viewerToolbarWidgetLayout->indexOf(toolbar.hLineWidget), 0);
  EXPECT_TRUE(toolbar.hLineWidget->isHidden());
  for (VerticalLine *line : toolbar.viewerControlsWidget->findChildren<VerticalLine *>())
    EXPECT_EQ(line->length, 23);
  // Applied while the toolbar is still alive, so the switch back is tested on the same widgets. It
  // also returns the shared stylist to the system look for the tests that follow.
  stylist->applySystemStyle();
  EXPECT_EQ(toolbar.viewerToolbarWidgetLayout->indexOf(toolbar.hLineWidget), 0);
  EXPECT_FALSE(toolbar.hLineWidget->isHidden());
  for (VerticalLine *line : toolbar.viewerControlsWidget->findChildren<VerticalLine *>())
    EXPECT_EQ(line->length, 22);
}

TEST(ViewerToolbarScreenshots, BothLooksAndMenus) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  for (bool dark : {false, true}) {
    // The look is set before the toolbar is created, so the toolbar has to come up in the right
    // look without a later style change.
    if (dark)
      stylist->applyDarkStyle(nullptr, 0.0f);
    Wired w;
    fillZoomMenu(w.toolbar);
    w.toolbar.setZoomIndex(8);
    w.toolbar.setViewerMode(1, 0);
    w.toolbar.resize(777, 25);
    w.toolbar.show();
    const struct {
      SampleType type;
      const char *name;
    } depths[] = {{kSampleUInt8, "8bit"}, {kSampleUInt16, "16bit"}};
    for (const auto &d : depths) {
      auto task = makeTask(6000, 4000, d.type, false);
      task->source->exifInfo.valid = 1;
      task->source->exifInfo.hasIso = 1;
      task->source->exifInfo.iso = 400;
      w.setTask(task.get());
      const bool deep = d.type != kSampleUInt8;
      // The 16-bit picture gets fractions, to show the wider labels filled; the 8-bit one gets
      // whole numbers.
      w.toolbar.updateCoordsOrSize(Bool(), QPoint(5, 5), QSize(120, 80), deep ? 254.999f : 254.0f, 85.0f,
                                   deep ? 127.456f : 127.0f, 1, QSize(), d.type);
      // Pending layout and style events have to run before the grab, or the picture could show an
      // unfinished state.
      QApplication::processEvents();
      const QString look = dark ? QStringLiteral("dark") : QStringLiteral("system");
      EXPECT_TRUE(w.toolbar.grab().save(screenshotPath(
          QStringLiteral("viewer"), QStringLiteral("toolbar_%1_%2.png").arg(look, QString::fromUtf8(d.name)))));
      w.setTask(nullptr);
    }
    for (MenuButton *button : {w.toolbar.zoomButton, w.toolbar.viewerModeButton}) {
      ActionsMenu *menu = button->actionsMenu;
      // popup returns at once, where exec would wait for a choice and block the test.
      menu->popup(QPoint(0, 0));
      QApplication::processEvents();
      const QString look = dark ? QStringLiteral("dark") : QStringLiteral("system");
      const QString which = button == w.toolbar.zoomButton ? QStringLiteral("zoom") : QStringLiteral("mode");
      EXPECT_TRUE(menu->grab().save(
          screenshotPath(QStringLiteral("viewer"), QStringLiteral("toolbar_%1_%2_menu.png").arg(look, which))));
      menu->hide();
    }
    w.toolbar.hide();
  }
  // The loop ends in the dark look, and the stylist is shared by the whole process, so the system
  // look is restored.
  stylist->applySystemStyle();
}

#include "ViewerToolbarTest.moc"
