// The profile viewer on profiles the engine built: clipping, kinds and looks, bars on one scale, the
// sample view, the never-built profile and the placement.
#include "ui/tools/ProfileViewerDialog.h"

#include "engine/foundation/Image.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "task/ZITask.h"
#include "tests/ui/tools/ToolsFixtures.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/HistogramWidget.h"
#include "ui/widgets/NoiseLevelIndicators.h"
#include "ui/widgets/ScreenUtilities.h"

#include <gtest/gtest.h>

#include <QGraphicsTextItem>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace toolstests;

namespace {

// Takes a colour word with red in the low byte and blue in the high one, the reverse of Qt's own
// order: 0x8080FF gives red 255, green 128, blue 128.
QColor bgr(unsigned word) {
  return QColor(int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF));
}

// The ten bars that share one scale: sample and average, the three channels, then the five bands
// from `hfHist` to `ulfHist`. In the band summary the third band, index 2, belongs to `lfHist`.
std::vector<HistogramWidget *> allBars(ProfileViewerDialog &d) {
  return {d.sampleLevelHist, d.allLevelHist, d.xLevelHist, d.yLevelHist, d.zLevelHist,
          d.hfHist,          d.mfHist,       d.lfHist,     d.vlfHist,    d.ulfHist};
}

// Returns the first text item found in the view's scene, or null if it holds none, so it serves
// both to read the notice and to show that there is no notice.
QGraphicsTextItem *sceneText(ZoomView *view) {
  for (QGraphicsItem *item : view->m_scene.items()) {
    if (auto *text = dynamic_cast<QGraphicsTextItem *>(item))
      return text;
  }
  return nullptr;
}

// Halves go up, so 0.5 gives "1%" and 87.5 gives "88%". For -0.4, adding a half and rounding down
// gives 0, printed without a minus sign. Infinity and NaN have no whole number to round to and
// keep their names.
TEST(ProfileViewerPercent, RoundsHalfUpAndPrintsOddFiguresAsGiven) {
  const struct {
    double percent;
    const char *text;
  } cases[] = {{87.5, "88%"},
               {87.49, "87%"},
               {0.0, "0%"},
               {0.5, "1%"},
               {100.0, "100%"},
               {-0.4, "0%"},
               {std::numeric_limits<double>::infinity(), "inf%"},
               {std::nan(""), "nan%"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(profilePercentText(c.percent), QLatin1String(c.text));
  }
}

/// True when some pixel of the widget's picture is plainly red (the dark look's warning red is light, so
/// red is what stands out over green and blue).
bool showsRed(QWidget *widget) {
  // One matching pixel is enough, since thin lettering has few pixels in its full colour. The
  // light red (255, 200, 200) passes with 255 - 200 = 55, above the margin of 40, while white,
  // grey and black have equal parts and give a difference of 0.
  const QImage picture = widget->grab().toImage();
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() > 200 && c.red() - c.green() > 40 && c.red() - c.blue() > 40)
        return true;
    }
  return false;
}

TEST(ProfileViewer, ClippingTextAndColourInBothLooks) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    // The look is set before the dialog is built, since the expected colours depend on it, and it
    // is undone at the end of each pass.
    LookScope look(dark);
    std::unique_ptr<ZITask> task = makeProfiledTask();
    const struct {
      uint8_t flags[3];
      const char *text;
      bool red;
    } cases[] = {{{0, 0, 0}, "not detected", false},
                 {{1, 0, 1}, "in R, B channels!", true},
                 {{0, 1, 0}, "in G channel!", true},
                 {{1, 1, 1}, "in R, G, B channels!", true}};
    for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      // The flags go in before the dialog is constructed, because the text is checked straight
      // after construction without a further refresh.
      std::copy(c.flags, c.flags + 3, task->profile->problemFlags);
      ProfileViewerDialog dialog(nullptr, task.get());
      EXPECT_EQ(dialog.clippingLabel->text(), QLatin1String(c.text));
      const QPalette palette = dialog.clippingLabel->palette();
      // A palette holds separate colours for active, inactive and disabled widgets. Checking one
      // group could miss a warning that loses its red when the window is no longer active.
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor expected = c.red ? (dark ? QColor(255, 200, 200) : QColor(255, 0, 0))
                                      : dialog.clippingCaptionLabel->palette().color(group, QPalette::WindowText);
        EXPECT_EQ(palette.color(group, QPalette::WindowText), expected) << group;
      }
      dialog.show();
      // The palette can be right while a style sheet paints something else, so the label is also
      // drawn and its pixels are examined.
      EXPECT_EQ(showsRed(dialog.clippingLabel), c.red);
    }
  }
}

TEST(ProfileViewer, ChannelRowsFollowTheKindAndTheLook) {
  std::unique_ptr<ZITask> task = makeProfiledTask();
  // One colour kind and what its rows should show. `lumaLike` is the flag passed to
  // noiseLevelScore for each channel: set for the three of kind 0, and for the luminance row alone
  // in the others.
  struct Case {
    int32_t kind;
    const char *names[3];
    unsigned colors[3]; // 0x00BBGGRR
    bool lumaLike[3];
  };
  const Case cases[] = {
      {0, {"Red", "Green", "Blue"}, {0x0000FF, 0x00FF00, 0xFF0000}, {true, true, true}},
      {1, {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}, {true, false, false}},
      {2, {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}, {true, false, false}},
      // Outside the table: shown as kind 1.
      {7, {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}, {true, false, false}},
      {-1, {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}, {true, false, false}},
  };
  for (bool dark : {false, true}) {
    LookScope look(dark);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << (dark ? " dark" : " system"));
      // The kind is changed on one shared task, and a new dialog is built for each case because
      // the rows are filled in at construction.
      task->profile->colorMode = c.kind;
      ProfileViewerDialog dialog(nullptr, task.get());
      QLabel *const names[3] = {dialog.xLevelLabel, dialog.yLevelLabel, dialog.zLevelLabel};
      HistogramWidget *const bars[3] = {dialog.xLevelHist, dialog.yLevelHist, dialog.zLevelHist};
      QLabel *const uniformity[3] = {dialog.uniformityYLabel, dialog.uniformityCrLabel, dialog.uniformityCbLabel};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(names[k]->text(), QLatin1String(c.names[k]));
        const QColor plain = bgr(c.colors[k]);
        const QColor shown = bars[k]->barColor();
        if (!dark) {
          EXPECT_EQ(shown, plain) << k;
        } else {
          // Tested apart from the exact value below: if the dimming returned its input unchanged,
          // the second comparison alone would still pass.
          EXPECT_NE(shown, plain) << k;
          EXPECT_EQ(shown, bgr(unsigned(ApplicationStylist::instance()->dimColorForDarkStyle(int(c.colors[k]))))) << k;
        }
        // The uniformity figures come from noise sets 3 to 5, one for each channel. The percentage
        // is the inverse of the score: a score of 1.25 gives 100 / 1.25 = 80%.
        const float score = noiseLevelScore(task->profile->noiseSets[3 + k], c.lumaLike[k]);
        EXPECT_EQ(uniformity[k]->text(), profilePercentText(100.0 / score)) << k;
      }
      // These captions stay the same for kind 0 as well, although its level rows then read Red,
      // Green and Blue.
      EXPECT_EQ(dialog.uniformityYCaptionLabel->text(), QLatin1String("Luminance"));
      EXPECT_EQ(dialog.uniformityCrCaptionLabel->text(), QLatin1String("Cr"));
      EXPECT_EQ(dialog.uniformityCbCaptionLabel->text(), QLatin1String("Cb"));
      // The profile rows keep their captions in the dimmed teal.
      EXPECT_EQ(dialog.allLevelLabel->text(), QLatin1String("Average"));
      EXPECT_EQ(dialog.sampleLevelLabel->text(), QLatin1String("Main Noise Sample"));
      // In the word's order 0x808000 is blue 128, green 128 and red 0. It goes through the same
      // dimming call in both looks, so one expectation serves for both.
      const QColor teal = bgr(unsigned(ApplicationStylist::instance()->dimColorForDarkStyle(0x808000)));
      EXPECT_EQ(dialog.allLevelHist->barColor(), teal);
      EXPECT_EQ(dialog.sampleLevelHist->barColor(), teal);
    }
  }
}

TEST(ProfileViewer, AllBarsShareTheLargestValueAndARisingThirdBandIsRed) {
  LookScope look(false);
  std::unique_ptr<ZITask> task = makeProfiledTask();
  // The third band's level factors tripled: its level rises well above 1.2 x the second's.
  for (auto &channel : task->profile->levels.live)
    for (LevelMeasurement &record : channel)
      record.factors[2] *= 3.0f;
  float total, base, bands[5], y, cr, cb;
  task->profile->noiseLevelSummary(total, base, bands, y, cr, cb);
  // Makes sure the tripled factors really produce the rise under test. Without it, a change in the
  // sample profile could leave the red indicator untested or fail it for a misleading reason.
  ASSERT_GT(bands[2], 1.2f * bands[1]);

  ProfileViewerDialog dialog(nullptr, task.get());
  // The maximum is taken from the bars themselves, so the scale is checked against what is shown
  // and not against a second calculation.
  double largest = 0;
  for (HistogramWidget *bar : allBars(dialog))
    largest = std::max(largest, bar->value());
  ASSERT_GT(largest, 0);
  int full = 0;
  for (HistogramWidget *bar : allBars(dialog)) {
    EXPECT_EQ(bar->upperBound(), largest) << bar->objectName().toStdString();
    full += bar->value() == largest ? 1 : 0;
  }
  // With the bounds equal to the largest value, at least one bar has to fill its whole width; a
  // tie may fill more than one.
  EXPECT_GE(full, 1);
  EXPECT_EQ(dialog.lfHist->barColor(), QColor(0xFF, 0x55, 0x55)); // the system look's red indicator
  EXPECT_EQ(dialog.lfHist->helpText(), noiseLevelAbnormalText());
  EXPECT_DOUBLE_EQ(dialog.lfHist->value(), bands[2]);
  EXPECT_EQ(dialog.lfValueLabel->text(), QString::number(double(bands[2]), 'f', 2));
  EXPECT_EQ(dialog.allLevelValueLabel->text(), QString::number(double(total), 'f', 2));
  // Quality and coverage are fractions, turned into percentages before rounding: a quality of
  // 0.875 becomes 87.5 and is shown as "88%".
  EXPECT_EQ(dialog.profileQualityLabel->text(), profilePercentText(double(task->profile->quality()) * 100.0));
  EXPECT_EQ(dialog.fineTuningLabel->text(), profilePercentText(double(task->profile->levels.coverage()) * 100.0));
  EXPECT_TRUE(dialog.exifEdit->toPlainText().startsWith("Device maker: Maker\nDevice model: Cam 5"))
      << dialog.exifEdit->toPlainText().toStdString();
}

TEST(ProfileViewer, NeverBuiltProfileOpensWithEmptyFigures) {
  LookScope look(false);
  ZITask task;
  ProfileViewerDialog dialog(nullptr, &task);
  // A profile without data still has to give readable figures. Uniformity is 100 divided by a
  // score, so the 100% expected below corresponds to a score of 1, not to a division by zero.
  EXPECT_EQ(dialog.profileQualityLabel->text(), QLatin1String("0%"));
  for (QLabel *label : {dialog.uniformityYLabel, dialog.uniformityCrLabel, dialog.uniformityCbLabel})
    EXPECT_EQ(label->text(), QLatin1String("100%"));
  // With every value at 0 the shared maximum is 0 too, so a bar's length cannot come from dividing
  // by it; the bars have to come out empty.
  for (HistogramWidget *bar : allBars(dialog)) {
    SCOPED_TRACE(bar->objectName().toStdString());
    EXPECT_EQ(bar->value(), 0.0);
    EXPECT_TRUE(bar->barRect().isEmpty());
  }
  EXPECT_EQ(dialog.allLevelValueLabel->text(), QLatin1String("0.00"));
  EXPECT_EQ(dialog.hfValueLabel->text(), QLatin1String("0.00"));
  EXPECT_EQ(dialog.clippingLabel->text(), QLatin1String("not detected"));
}

TEST(ProfileViewer, NotANumberFiguresArePrintedAsGivenAndRaiseNoBar) {
  LookScope look(false);
  std::unique_ptr<ZITask> task = makeProfiledTask();
  // A single NaN in one level measurement spreads through the sums into the total, but leaves the
  // base level of the sample alone. That gives one dialog with both kinds of figure.
  task->profile->levels.live[0][0].value = std::nanf("");
  float total, base, bands[5], y, cr, cb;
  task->profile->noiseLevelSummary(total, base, bands, y, cr, cb);
  // Confirms that the NaN reached the total; otherwise the label check below would compare
  // ordinary numbers.
  ASSERT_TRUE(std::isnan(total));
  ProfileViewerDialog dialog(nullptr, task.get());
  EXPECT_EQ(dialog.allLevelValueLabel->text(), QString::number(double(total), 'f', 2));
  // The sample's own level stays a number and fills its bar: the NaNs did not become the maximum.
  EXPECT_FALSE(std::isnan(base));
  EXPECT_EQ(dialog.sampleLevelHist->upperBound(), double(base));
  EXPECT_EQ(dialog.sampleLevelHist->value(), double(base));
}

TEST(ProfileViewer, SampleViewShowsTheUnpackedSampleAtFullSizeFromItsCentre) {
  LookScope look(false);
  std::unique_ptr<ZITask> task = makeProfiledTask();
  // A sample larger than the view, so that the centring shows in the scroll bars.
  constexpr int kSide = 480;
  std::vector<uint8_t> ramp(kSide * kSide);
  // A diagonal ramp that stays within a byte: the largest value, at the last pixel, is (479 + 479)
  // / 4 = 239.
  for (int i = 0; i < kSide * kSide; ++i)
    ramp[i] = uint8_t((i % kSide + i / kSide) / 4);
  const uint8_t *const planes[3] = {ramp.data(), ramp.data(), ramp.data()};
  task->profile->setSampleImage(planes, kSide, kSide);
  ASSERT_EQ(task->profile->samplePresent, 1);

  // Declared before the dialog, so the dialog is destroyed first. In the other order the parent
  // would try to delete a child that lives on the stack.
  QWidget parent;
  ProfileViewerDialog dialog(&parent, task.get());
  auto *view = dialog.findChild<ZoomView *>(QStringLiteral("noiseSampleView"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), dialog.noiseSampleWrapperFrame);
  EXPECT_EQ(dialog.noiseSampleWrapperFrame->objectName(), QLatin1String("ProfileSampleViewFrame"));
  dialog.show();
  // Sizing and centring finish in events posted by show, so the geometry is not final until these
  // have run.
  runPostedEvents();
  EXPECT_EQ(view->size(), QSize(326, 326));
  EXPECT_EQ(view->frameShape(), QFrame::NoFrame);
  ASSERT_NE(view->srcImage, nullptr);
  EXPECT_EQ(view->srcImage->width, uint64_t(kSide));
  EXPECT_EQ(view->srcImage->height, uint64_t(kSide));
  EXPECT_EQ(view->zoomIndex, 8);
  // Scrolled before the scroll bars took their room from the viewport: centred within their width (an
  // unscrolled view would show the sample's corner, its centre at 163).
  const QRectF visible = view->visibleImageArea(0);
  // The centre is allowed to be off by a scroll bar's width plus 2 pixels. The sample's centre is
  // at 240 and that of an unscrolled view at 163, a distance of 77, so the tolerance still tells
  // the two apart.
  const double slack = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
  EXPECT_NEAR(visible.center().x(), kSide / 2, slack);
  EXPECT_NEAR(visible.center().y(), kSide / 2, slack);
  // The notice for a missing sample must not lie over a sample that is shown.
  EXPECT_EQ(sceneText(view), nullptr);
}

TEST(ProfileViewer, WithoutSampleTheViewSaysSoInTheLooksColour) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "system");
    LookScope look(dark);
    std::unique_ptr<ZITask> task = makeProfiledTask();
    // The sample is dropped after the build, so the profile still has its noise figures and
    // differs from a normal one in the missing picture alone.
    task->profile->dropSampleImage();
    ASSERT_EQ(task->profile->samplePresent, 0);
    ProfileViewerDialog dialog(nullptr, task.get());
    auto *view = dialog.findChild<ZoomView *>(QStringLiteral("noiseSampleView"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->srcImage, nullptr);
    QGraphicsTextItem *text = sceneText(view);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QLatin1String("Not saved in profile"));
    // The dark look sets white explicitly. In the system look the colour is compared with that of
    // a newly made item, so the test does not depend on a particular default.
    if (dark)
      EXPECT_EQ(text->defaultTextColor(), QColor(Qt::white));
    else
      EXPECT_EQ(text->defaultTextColor(), QGraphicsTextItem().defaultTextColor());
  }
}

TEST(ProfileViewer, FixedSizeAndCentredOnTheParentsScreenAfterShow) {
  LookScope look(false);
  // Two screens side by side, the second starting at x = 1280. The parent at x = 1400 lies on the
  // second, so a dialog centred on the first screen would be found at once: its centre would be
  // near x = 639 instead of 2239.
  FakeScreens screens({QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)});
  std::unique_ptr<ZITask> task = makeProfiledTask();
  QWidget parent;
  parent.setGeometry(1400, 100, 400, 300);
  ProfileViewerDialog dialog(&parent, task.get());
  EXPECT_EQ(dialog.parentWidget(), &parent);
  EXPECT_EQ(dialog.windowTitle(), QLatin1String("Profile Viewer"));
  EXPECT_TRUE(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  dialog.show();
  // The placement happens after the show, so the posted events have to run before the frame's
  // position is read.
  runPostedEvents();
  // Minimum and maximum both equal to the size hint leave no room for resizing, whatever the
  // window flags achieve on a given platform.
  EXPECT_EQ(dialog.minimumSize(), dialog.sizeHint());
  EXPECT_EQ(dialog.maximumSize(), dialog.sizeHint());
  // Within the offscreen platform's two-pixel frame margins.
  const QPoint centre = dialog.frameGeometry().center();
  const QPoint second = QRect(1280, 0, 1920, 1080).center();
  EXPECT_LE(std::abs(centre.x() - second.x()), 3) << centre.x();
  EXPECT_LE(std::abs(centre.y() - second.y()), 3) << centre.y();
  EXPECT_EQ(dialog.qt_metacast("ProfileViewerDialog"), static_cast<void *>(&dialog));
  // The pointer is compared after a cast to DPICapable, because a further base class can lie at
  // another address within the object than the dialog itself.
  EXPECT_EQ(dialog.qt_metacast("DPICapable"), static_cast<void *>(static_cast<DPICapable *>(&dialog)));
}

TEST(ProfileViewer, KeepsItsPositionRecord) {
  LookScope look(false);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSettings store(dir.path() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
  QSettings *previous = userSettings;
  // The global settings pointer is redirected to a file in the temporary folder, so the test
  // neither reads nor changes the user's own settings.
  userSettings = &store;
  ZITask task;
  {
    // The inner block ends the dialog's life before the record is read, so whatever it saves on
    // destruction is already in the store.
    ProfileViewerDialog dialog(nullptr, &task);
    dialog.move(120, 80);
  }
  // Larger than the four expected from the read, so the buffer itself does not limit the result to
  // 4.
  unsigned char record[8];
  EXPECT_EQ(readSettingBinary(&store, "ProfileViewWin", record, sizeof record), 4);
  // Put back before `store` goes out of scope; otherwise the global pointer would refer to a
  // destroyed object in later tests.
  userSettings = previous;
}

} // namespace
