// The Advanced side panel on the real page: rebound indicators, equalizer drags into the level records,
// grey sources, stored factors at and beyond the border, selection feedback, undo and the noise levels.
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"

#include "task/SelectionAnalysis.h"
#include "tests/ui/profilepage/SidePanelFixtures.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanelLowerPart.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/widgets/ApplicationStylist.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace profilepagetests;
using namespace sidepaneltests;

namespace {

// Puts a task on the page and keeps direct pointers to the advanced panel, its measurements part
// and the equalizer. The pointers are borrowed from the page and are set last, once the page has
// taken the task and refreshed its controls.
struct AdvancedFixture : PageFixture {
  explicit AdvancedFixture(bool gray = false, bool built = true) {
    task = makeSourceTask(kCanon400, gray);
    // The profile is filled before setTask, so the first read by the page already meets a built
    // profile and its level records.
    if (built)
      makeBuiltProfile(*task, kCanon400, 7);
    setTask(task.get());
    window->updateControlsState();
    panel = advancedPanel(page);
    lower = panel->measurementsPanel();
    eq = lower->equalizer;
  }
  /// Shows the window so that the equalizer is laid out and painted once.
  void showEqualizer() {
    window->showProfilePage(true);
    window->show();
    QApplication::processEvents();
    eq->grab();
  }
  // Needs a laid-out equalizer, because the point positions are in pixels; run showEqualizer
  // first. Rounding to whole pixels may shift the value slightly, yet the drag tests expect exact
  // multiples of 5.
  QPoint pointAt(int p, double value) const {
    return QPoint(int(std::lround(eq->pointX()[size_t(p)])), int(std::lround(eq->valueToY(value))));
  }
  // Qt's convention for mouse events: a move carries no button of its own and reports held buttons
  // only in `buttons`, while a release no longer lists the released one. sendEvent delivers at
  // once, so results can be checked right after the call.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, eq->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(eq, &event);
  }
  /// Drags point (s, p) from its value through every step to `target`.
  void drag(int s, int p, double target) {
    const double from = eq->value(s, p);
    const QPoint start = pointAt(p, from);
    // A move with no button held goes first, as with a real pointer, so that any hover state is in
    // place before the press.
    mouse(QEvent::MouseMove, start, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Steps only upwards: a target below the start sends no move between press and release. From 0
    // to 35 the loop sends seven moves, at 5, 10 and so on up to 35.
    for (double v = from + 5; v <= target; v += 5)
      mouse(QEvent::MouseMove, pointAt(p, v), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointAt(p, target), Qt::NoButton);
  }
  /// Re-reads the working profile as a load does.
  void reloadProfile() { task->setProfile(*task->profile, task->profileFileName); }

  ProfilePageAdvancedSidePanel *panel;
  ProfilePageAdvancedSidePanelLowerPart *lower;
  EqualizerWidget *eq;
};

// Counts the notifications whose second argument is set, the flag for changed profile data. Other
// notifications may occur without disturbing the count.
int dataChanges(const QSignalSpy &spy) {
  int count = 0;
  for (const QList<QVariant> &args : spy)
    count += args.at(1).value<Bool>() ? 1 : 0;
  return count;
}

} // namespace

TEST(ProfileAdvancedPanel, InheritedIndicatorsWriteIntoTheMeasurementsPanel) {
  AdvancedFixture f;
  runPostedEvents(); // the simple form's indicators are gone by now
  // These compare pointers, not contents: the inherited members have to name the very widgets of
  // the measurements panel, so that code writing through the base class reaches what is visible
  // here.
  EXPECT_EQ(f.panel->qualityLabel, f.lower->qualityLabel);
  EXPECT_EQ(f.panel->matchLabel, f.lower->matchLabel);
  EXPECT_EQ(f.panel->matchCaptionLabel, f.lower->matchCaptionLabel);
  // Quality is a fraction and the label holds whole percent, so 0.734 would show as 73.
  EXPECT_EQ(f.lower->qualityLabel->percent(), qRound(f.task->profile->quality() * 100.0f));
  EXPECT_FALSE(f.lower->isHidden());
  EXPECT_TRUE(f.panel->simpleQualityMatchGroupBox->isHidden());
  EXPECT_TRUE(f.panel->modeCommentLabel->isHidden());
  EXPECT_EQ(f.lower->matchLabel->barColor, f.lower->fineTuningLabel->barColor);
  EXPECT_EQ(f.lower->fineTuningLabel->backgroundColor, QColor(255, 221, 80));
  // A profile that is not built hides the measurements panel.
  f.task->newProfile();
  f.window->updateControlsState();
  EXPECT_TRUE(f.lower->isHidden());
}

TEST(ProfileAdvancedPanel, DragWritesEveryStepAndNotifiesOnceAtTheRelease) {
  AdvancedFixture f;
  f.showEqualizer();
  QTest::mouseClick(f.lower->redButton, Qt::LeftButton);
  ASSERT_EQ(f.eq->currentSeries(), 0);
  std::vector<float> written;
  // Qt calls slots in the order of connection. This one is connected after the panel was built, so
  // it reads the record after the panel has handled the same signal.
  QObject::connect(f.eq, &EqualizerWidget::valueChanged,
                   [&](int, int, double, double, bool) { written.push_back(f.task->profile->levels.live[0][4].value); });
  QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
  f.drag(0, 4, 35);
  ASSERT_FALSE(written.empty());
  std::vector<float> steps;
  // Runs of equal values are folded into one, so a repeated signal for an unchanged value, for
  // instance at the release, does not count as a step.
  for (float v : written)
    if (steps.empty() || steps.back() != v)
      steps.push_back(v);
  ASSERT_EQ(steps.size(), 7u);
  // A record stores a factor where the equalizer shows a percentage offset: 5 becomes 1.05 and 35
  // becomes 1.35.
  for (int i = 0; i < 7; ++i)
    EXPECT_FLOAT_EQ(steps[size_t(i)], 1.0f + 0.05f * float(i + 1));
  // The seven steps write to the record silently; a single data change is announced for the whole
  // drag.
  EXPECT_EQ(dataChanges(changes), 1);
  EXPECT_TRUE(f.task->profileModified);
  EXPECT_DOUBLE_EQ(f.eq->value(0, 4), 35.0);
  const LevelMeasurement &record = f.task->profile->levels.live[0][4];
  // A value set by hand is flagged as assigned and loses any measured count, which also decides
  // the point's fill colour below.
  EXPECT_EQ(record.assigned, 1);
  EXPECT_EQ(record.outOfRange, 0);
  EXPECT_EQ(record.measured, 0u);
  EXPECT_EQ(f.eq->pointStyle(0, 4).fillColor, QColor(255, 255, 0));
  EXPECT_EQ(f.eq->pointStyle(0, 4).outlineColor, QColor(192, 0, 0));
  // The other channels stay as they were.
  EXPECT_FLOAT_EQ(f.task->profile->levels.live[1][4].value, 1.0f);
}

TEST(ProfileAdvancedPanel, GreySourceEditsAllThreeTablesThroughOneSeries) {
  AdvancedFixture f(true);
  // The page is told of the grey source before the controls are refreshed, since the refresh is
  // what hides the channel buttons and the outer series.
  f.window->emitSrcImageChanged(true);
  f.window->updateControlsState();
  f.showEqualizer();
  EXPECT_EQ(f.eq->currentSeries(), 1);
  EXPECT_FALSE(f.eq->seriesStyle(0).visible);
  EXPECT_FALSE(f.eq->seriesStyle(2).visible);
  EXPECT_EQ(f.eq->seriesStyle(1).primaryCurveColor, QColor(Qt::black));
  EXPECT_EQ(f.eq->seriesStyle(1).stripEndColor, QColor(Qt::white));
  EXPECT_TRUE(f.lower->channelButtonsWidget->isHidden());
  EXPECT_TRUE(f.lower->line1Widget->isHidden());
  f.panel->setEqPrimarySeries(-1);
  EXPECT_EQ(f.eq->currentSeries(), 1); // ignored
  // Only series 1 is dragged, but the factor 1 + 20 / 100 = 1.2 has to land in all three tables,
  // and the two hidden series have to follow it.
  f.drag(1, 2, 20);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(f.task->profile->levels.live[k][2].value, 1.2f);
    EXPECT_DOUBLE_EQ(f.eq->value(k, 2), 20.0);
  }
  EXPECT_EQ(f.eq->pointStyle(1, 2).outlineColor, QColor(Qt::black));
}

TEST(ProfileAdvancedPanel, StoredFactorsBeyondTheRangeStayAtTheBorder) {
  AdvancedFixture f;
  // This reference is read again after the reload and after the edit, so setProfile has to fill
  // the existing profile object rather than put another in its place.
  LevelMeasurements &levels = f.task->profile->levels;
  levels.live[0][3].value = 3.5f;
  levels.live[0][3].measured = 1;
  // Same factor as point 3, but with the out-of-range flag instead of a measured count. The pair
  // shows that the grey look follows the flag and not the size of the number.
  levels.live[0][5].value = 3.5f;
  levels.live[0][5].outOfRange = 1;
  levels.live[1][6].value = std::nanf("");
  levels.live[2][7].value = -INFINITY;
  levels.live[1][1].measured = 1;
  levels.live[2][8].excluded = 1;
  // The records were changed behind the panel's back, so nothing is shown until the profile is set
  // again.
  f.reloadProfile();
  EXPECT_DOUBLE_EQ(f.eq->value(0, 3), 250.0); // kept above the maximum, drawn at the top border
  EXPECT_EQ(f.eq->pointStyle(0, 3).fillColor, QColor(255, 96, 96)); // measured
  const QColor grid = f.eq->appearance().gridColor;
  EXPECT_EQ(f.eq->pointStyle(0, 5).fillColor, grid);
  EXPECT_EQ(f.eq->pointStyle(0, 5).outlineColor, grid);
  // Values that are not finite are replaced before they reach the widget: no number reads as 200,
  // minus infinity as -100, which is the offset of factor 0.
  EXPECT_DOUBLE_EQ(f.eq->value(1, 6), 200.0);
  EXPECT_DOUBLE_EQ(f.eq->value(2, 7), -100.0);
  EXPECT_EQ(f.eq->pointStyle(1, 6).fillColor, grid);
  EXPECT_EQ(f.eq->pointStyle(1, 1).fillColor, QColor(64, 220, 64));
  EXPECT_EQ(f.eq->pointStyle(1, 1).outlineColor, QColor(0, 96, 0));
  EXPECT_EQ(f.eq->pointStyle(2, 8).fillColor, QColor(Qt::black));
  EXPECT_EQ(f.eq->pointStyle(2, 8).outlineColor, QColor(Qt::white));
  // An edit beyond the maximum stores the unclamped factor with the third flag.
  f.panel->onEqValueChanged(0, 2, 0, 250, false);
  // The offset 250 is stored as 1 + 250 / 100 = 3.5, without being cut back to the border.
  EXPECT_FLOAT_EQ(levels.live[0][2].value, 3.5f);
  EXPECT_EQ(levels.live[0][2].outOfRange, 1);
  EXPECT_EQ(f.eq->pointStyle(0, 2).fillColor, grid);
}

TEST(ProfileAdvancedPanel, SelectionSizeDecidesTheLevelTextAndManualFineTune) {
  const struct {
    // The two areas share position and width and differ only in height: 12 rows are too few for a
    // measurement, 16 are enough.
    QRect area;
    bool measured;
  } cases[] = {{QRect(8, 8, 40, 12), false}, {QRect(8, 8, 40, 16), true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.area.height());
    // A fresh page for each case, so that the first selection leaves nothing behind for the
    // second.
    AdvancedFixture f;
    f.select(c.area);
    f.window->updateControlsState();
    const QString text = f.lower->noiseLevelSelectionLabel->text();
    EXPECT_EQ(f.lower->manualFineTuneButton->isEnabled(), c.measured);
    if (!c.measured) {
      EXPECT_EQ(text, QStringLiteral("-"));
      continue;
    }
    EXPECT_EQ(text, QString::number(double(f.page->selectionAnalysis->noiseMagnitude), 'f', 1));
    // The selection's brightness level is one size larger, again on the current series.
    const int level = int(f.page->selectionLevelIndex[0]);
    // A negative index would mean that the selection has no level, and the lookups below would
    // then ask for a point that does not exist.
    ASSERT_GE(level, 0);
    EXPECT_EQ(f.eq->pointStyle(0, level).mark, 3);
    // Adding 4 modulo 9 picks another of the nine points for any level, for example 7 gives 2. It
    // serves as the unselected neighbour.
    EXPECT_EQ(f.eq->pointStyle(0, (level + 4) % 9).mark, 2);
    f.panel->setEqPrimarySeries(0);
    // The sizes add up: 2 for a plain point, one more for the selection's level and one more on
    // the current series, hence 4 here and 3 for the other point.
    EXPECT_EQ(f.eq->pointStyle(0, level).mark, 4);
    EXPECT_EQ(f.eq->pointStyle(0, (level + 4) % 9).mark, 3);
    EXPECT_TRUE(f.lower->redButton->defaultAction()->isChecked());
  }
}

TEST(ProfileAdvancedPanel, UndoFollowsTheUndoCopy) {
  AdvancedFixture f;
  EXPECT_FALSE(f.lower->undoButton->isEnabled());
  // Saving the copy directly on the table tells the page nothing. The reload and the control
  // refresh after it bring the button up to date, and the same pair is needed after the reset.
  f.task->profile->levels.saveUndoCopy();
  f.reloadProfile();
  f.window->updateControlsState();
  EXPECT_TRUE(f.lower->undoButton->isEnabled());
  // A reset of the whole level table drops the copy.
  f.task->profile->levels.reset();
  f.reloadProfile();
  f.window->updateControlsState();
  EXPECT_EQ(f.task->profile->levels.undoAvailable, 0);
  EXPECT_FALSE(f.lower->undoButton->isEnabled());
}

TEST(ProfileAdvancedPanel, NoiseLevelsShowCoverageMainSampleAndTheFiveBands) {
  AdvancedFixture f;
  const DeviceNoiseProfile &profile = *f.task->profile;
  EXPECT_EQ(f.lower->fineTuningLabel->percent(), qRound(profile.levels.coverage() * 100.0f));
  float total = 0, base = 0, bands[5] = {}, y = 0, cr = 0, cb = 0;
  // The summary returns its results through the reference arguments; only the base value and the
  // five bands are used here.
  profile.noiseLevelSummary(total, base, bands, y, cr, cb);
  EXPECT_EQ(f.lower->noiseLevelLabel->text(), QString::number(double(base), 'f', 1));
  // Zero takes part so that the bound cannot be negative. All five bars share this one bound,
  // which keeps their lengths comparable with each other.
  const float maximum = std::max({0.0f, bands[0], bands[1], bands[2], bands[3], bands[4]});
  const HistogramWidget *bars[5] = {f.lower->hfHist, f.lower->mfHist, f.lower->lfHist, f.lower->vlfHist,
                                    f.lower->ulfHist};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(float(bars[i]->upperBound()), maximum);
  }
}
