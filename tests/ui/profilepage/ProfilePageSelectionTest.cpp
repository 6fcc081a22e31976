// The profile page's selection feedback: size texts, noise-level hints and warning boxes, the views'
// context menu, the "&Profile" menu states and the measurements signal.
#include "ui/profilepage/ProfilePage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/foundation/Image.h"
#include "task/SelectionAnalysis.h"
#include "task/ZEThread.h"
#include "task/ZITask.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"
#include "ui/viewer/ProfilePageView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace profilepagetests;

namespace {

// Tests on this fixture draw or set a selection on the main view, then read the outcome back from
// the view's hint item, the menu actions or the page's analysis. Both text readers look at the
// visible flag first, so text left over in a hidden hint is not taken for a shown one.
class ProfilePageSelection : public ::testing::Test {
protected:
  // Puts the page on a fresh noise image. The window is given a raw pointer, while ownership goes
  // to the fixture.
  void useTask(int64_t width, int64_t height) {
    // The window lets go of the old task before it is deleted.
    auto next = makeNoiseTask(width, height);
    f.setTask(next.get());
    // This move destroys the task held until now. Done before setTask, it would leave the window
    // pointing at a deleted task.
    f.task = std::move(next);
  }
  ProfilePageHintGraphicsItem *hint() const { return f.view()->hintItem; }
  /// The warning line's text while it is shown, else "(hidden)".
  QString warningLine() const { return hint()->warningVisible ? hint()->warningText : QStringLiteral("(hidden)"); }
  /// The hint box's text while it is shown, else "(hidden)".
  QString hintBox() const { return hint()->textVisible ? hint()->text : QStringLiteral("(hidden)"); }
  /// Redraws the hints as an options change does.
  void refreshHints() { f.window->emitOptionsChanged(); }
  // GoogleTest builds a new fixture object for each test, so the window, page and task do not
  // carry over from one test to the next.
  PageFixture f;
};

/// The selection as the user draws it: a size change in progress on the main view.
void drawSelection(ProfilePageView *view, const QRect &rect, bool resizing) {
  // The fields are written directly, in place of mouse events. They must all be set before the
  // signal, because directly connected slots run inside the emit and read them there.
  view->selection = rect;
  view->m_hasSelection = true;
  view->sizeChanging = resizing;
  emit view->selectionChanged(Bool(true));
}

/// Arranges for the next popup menu: records its entries ("-" for a separator, "text|0" for a disabled
/// entry) and triggers `entry` when it is there and enabled, else closes the menu.
void inspectNextPopup(QStringList &entries, const QString &entry = QString()) {
  // Must be called before the menu opens: the timer fires in the event loop that the open menu
  // runs, and the caller goes on once the menu has closed. The list is captured by reference, so
  // it has to live until then; the entry text is copied.
  QTimer::singleShot(0, [&entries, entry]() {
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // With no menu open the list stays as it was, so the caller's comparison with the expected
    // entries fails instead of the test crashing here.
    if (menu == nullptr)
      return;
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions()) {
      if (!action->isVisible())
        continue;
      if (action->isSeparator()) {
        entries << QStringLiteral("-");
        continue;
      }
      // The text is recorded raw, with its "&" and any part after a tab, so expected lists and the
      // entry to trigger must be written in the same form.
      entries << (action->isEnabled() ? action->text() : action->text() + QStringLiteral("|0"));
      if (action->text() == entry && action->isEnabled())
        chosen = action;
    }
    // A missing or disabled entry still has to end the menu, or its event loop would never hand
    // control back to the test.
    if (chosen == nullptr) {
      menu->close();
      return;
    }
    menu->setActiveAction(chosen);
    // The Return key triggers the active entry and closes the menu, as it does for a user.
    // Triggering the action directly would leave the menu open.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
  });
}

} // namespace

// ---- While the selection is drawn

TEST_F(ProfilePageSelection, SizeTextsWhileDrawing) {
  // Large enough for the biggest case: 512 x 600 placed at (5, 5) ends within 700 x 700.
  useTask(700, 700);
  struct Case {
    QSize size;
    const char *beginner, *advanced;
  };
  // The rows fit a rule by the shorter side: 15 x 300 gets no text in spite of its length, and 320
  // x 511 stays "Good" while 512 x 600 is "Best". Several sizes sit right on a step, such as 32,
  // 128, 320 and 512.
  const Case cases[] = {
      {{15, 300}, "", ""},
      {{20, 40}, "Size: Too small to profile", "Size: Fine-tuning only"},
      {{40, 32}, "Size: Small", "Size: Small (High Freq)"},
      {{100, 100}, "Size: Small", "Size: Small (Mid Freq)"},
      {{128, 191}, "Size: Good", "Size: Good (Low Freq)"},
      {{300, 400}, "Size: Good", "Size: Good (Very Low Freq)"},
      {{320, 511}, "Size: Good", "Size: Good (Ultra Low Freq)"},
      {{512, 600}, "Size: Best", "Size: Best (Ultra Low Freq)"},
  };
  for (const Case &c : cases) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(QString("%1x%2 mode %3").arg(c.size.width()).arg(c.size.height()).arg(mode).toStdString());
      f.window->setEditorMode(mode);
      // Puts a box up first, so the check below that no box is visible shows that drawing took it
      // down, not merely that none was there.
      f.view()->showHint(Qt::yellow, Qt::red, "box");
      drawSelection(f.view(), QRect(QPoint(5, 5), c.size), true);
      // This holds for the 15-pixel case too: the line counts as visible there, with an empty
      // text.
      EXPECT_TRUE(hint()->warningVisible);
      EXPECT_EQ(hint()->warningText, QString::fromLatin1(mode == 0 ? c.beginner : c.advanced));
      EXPECT_EQ(hint()->warningColor, QColor(220, 220, 220));
      EXPECT_FALSE(hint()->textVisible);
    }
  }
  // Moving the selection hides the line until the move ends.
  drawSelection(f.view(), QRect(50, 50, 100, 100), false);
  // The last pass of the loop left the line visible, so this sees it being taken down.
  EXPECT_FALSE(hint()->warningVisible);
}

// ---- After a change

TEST_F(ProfilePageSelection, AnalysisLevelsAndTheMeasurementsSignal) {
  useTask(300, 300);
  // The spy is attached before the first selection, so that selection's signal is counted.
  QSignalSpy spy(f.page, &ProfilePage::eqMeasurementsChanged);
  f.select(QRect(10, 10, 64, 64));
  // Exactly one: a change announced twice fails just like one not announced.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(f.page->selectionAnalysis->valid);
  // Noise around 128: level index (16 + 128) / 32 = 4 in every plane.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(f.page->selectionLevelIndex[i], 4);
  // Counting restarts here, so that the signal for clearing the selection is judged on its own.
  spy.clear();
  f.view()->clearSelection();
  EXPECT_EQ(spy.count(), 1);
  // -1 stands for "no level". It cannot be mistaken for a measured one, as the formula above gives
  // 0 for the darkest mean.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(f.page->selectionLevelIndex[i], -1);
  EXPECT_FALSE(f.page->selectionAnalysis->valid);
}

// The measured level is overwritten by hand and the hints are redrawn. This works because a redraw
// uses the stored analysis and does not measure the selection again.
TEST_F(ProfilePageSelection, NoiseLevelLineAndItsComparison) {
  useTask(300, 300);
  ASSERT_TRUE(buildProfileOn(*f.task, QRect(0, 0, 160, 160)));
  float total = 0, base = 0, perFrequency[5], y = 0, cr = 0, cb = 0;
  // The call fills all of its arguments; the tests below use only the base level, which the
  // percentages refer to.
  f.task->profile->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  ASSERT_GT(base, 0.0f);

  const QRect selection(100, 100, 120, 120);
  f.select(selection);
  // Set after the selection and different from it, because equal areas suppress the comparison, as
  // shown further down.
  f.page->profileArea = QRect(0, 0, 160, 160);
  // A reference, so that levels written below land in the object the page reads from.
  SelectionAnalysis &analysis = *f.page->selectionAnalysis;
  ASSERT_TRUE(analysis.valid);
  struct Case {
    float level;
    const char *line;
  };
  // Percentages are cut toward zero, not rounded: 1.009 times the base is 0.9% above it and shows
  // +0%, while 0.745 times is 25.5% below and shows -25%.
  const Case cases[] = {{base, "(+0%)"}, {base * 1.505f, "(+50%)"}, {base * 0.745f, "(-25%)"}, {base * 1.009f, "(+0%)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    analysis.noiseMagnitude = c.level;
    refreshHints();
    EXPECT_EQ(warningLine(), "Noise Level: " + QString::number(double(c.level), 'f', 1) + " " + c.line);
  }
  // Shown with one decimal, 3.74 becomes 3.7. The percentage depends on the built profile, so just
  // the start of the line is compared.
  analysis.noiseMagnitude = 3.74f;
  refreshHints();
  EXPECT_TRUE(warningLine().startsWith("Noise Level: 3.7 ("));

  // No comparison on the profile's own area, against a level of 0 or an engine value that is not finite.
  f.page->profileArea = selection;
  refreshHints();
  EXPECT_EQ(warningLine(), "Noise Level: 3.7");
  // A null area equals no selection, so from here on the area no longer explains a missing
  // comparison; the value under test does.
  f.page->profileArea = QRect();
  analysis.noiseMagnitude = std::numeric_limits<float>::infinity();
  refreshHints();
  EXPECT_EQ(warningLine(), "Noise Level: inf");
  analysis.noiseMagnitude = 3.74f;
  // Kept so that the flag can be put back after the unbuilt case.
  const uint8_t built = f.task->profile->built;
  f.task->profile->built = 0;
  refreshHints();
  EXPECT_EQ(warningLine(), "Noise Level: 3.7");
  // Restored so that the next result comes from the zero levels and not from a profile that counts
  // as unbuilt.
  f.task->profile->built = built;

  // A built profile whose measured levels are all 0.
  for (NoiseParameters &set : f.task->profile->noiseSets)
    for (int level = 0; level < 5; ++level)
      set.levelMeanRms(level) = 0.0f;
  f.task->profile->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
  // Confirms the setup before the check: with a base of 0, a percentage would mean dividing by
  // zero.
  ASSERT_EQ(base, 0.0f);
  refreshHints();
  EXPECT_EQ(warningLine(), "Noise Level: 3.7");
}

TEST_F(ProfilePageSelection, NoComparisonWhileAutoProfileRuns) {
  useTask(300, 300);
  ASSERT_TRUE(buildProfileOn(*f.task, QRect(0, 0, 160, 160)));
  f.select(QRect(100, 100, 120, 120));
  f.page->profileArea = QRect();
  refreshHints();
  // The comparison is seen first, so its absence after the start can be put down to the running
  // Auto Profile.
  EXPECT_TRUE(warningLine().contains('%')) << warningLine().toStdString();
  f.task->startAutoProfile(f.task->source.get(), false);
  refreshHints();
  EXPECT_FALSE(warningLine().contains('%')) << warningLine().toStdString();
  EXPECT_TRUE(warningLine().startsWith("Noise Level: "));
  // The run works on this task's image, so it is ended before the fixture destroys the task.
  f.task->terminateThread(true);
}

TEST_F(ProfilePageSelection, WarningBoxes) {
  useTask(300, 300);
  f.select(QRect(10, 10, 100, 100));
  SelectionAnalysis &analysis = *f.page->selectionAnalysis;
  ASSERT_TRUE(analysis.valid);
  struct Case {
    int clipped, nonUniform;
    bool warnings;
    const char *box;
  };
  // Clipping takes precedence over an uneven area: one clipped channel with two uneven ones still
  // gives the clipping box alone. With warnings switched off, the first row's values give no box.
  const Case cases[] = {
      {2, 1, true, " clipping in \n R, G channels "},
      {1, 0, true, " clipping in \n R channel "},
      {1, 2, true, " clipping in \n R channel "},
      {0, 1, true, " area not uniform in \n Cb channel "},
      {0, 2, true, " area not uniform in \n Cr, Cb channels "},
      {0, 0, true, "(hidden)"},
      {2, 1, false, "(hidden)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.box);
    f.scope.options.m_showProfilingWarnings = c.warnings;
    // Clipped channels are counted from the front and uneven ones from the back. With 2 and 1,
    // channels 0 and 1 are clipped and channel 2 is not uniform.
    for (int i = 0; i < 3; ++i) {
      analysis.clipping[i] = i < c.clipped ? 0.5f : 0.0f;
      analysis.uniform[i] = i < 3 - c.nonUniform;
    }
    // The name lists are filled even when a count is 0, so the hidden-box row also shows that the
    // per-channel values decide, not a leftover name.
    analysis.clippedChannels = c.clipped == 2 ? "R, G" : "R";
    analysis.nonUniformChannels = c.nonUniform == 2 ? "Cr, Cb" : "Cb";
    refreshHints();
    EXPECT_EQ(hintBox(), QString::fromLatin1(c.box));
    if (hint()->textVisible) {
      EXPECT_EQ(hint()->textColor, QColor(255, 255, 0));
      EXPECT_EQ(hint()->textBackground.color(), QColor(255, 0, 0));
    }
    // The noise-level line stands either way.
    EXPECT_TRUE(warningLine().startsWith("Noise Level: "));
  }
}

TEST_F(ProfilePageSelection, NoHintsBelowSixteenPixels) {
  useTask(300, 300);
  // One short side is enough to suppress the hints: 15 x 100 shows nothing, while 16 x 100 below
  // is the first width that gets a line.
  f.select(QRect(10, 10, 15, 100));
  EXPECT_EQ(warningLine(), "(hidden)");
  EXPECT_EQ(hintBox(), "(hidden)");
  f.select(QRect(10, 10, 16, 100));
  EXPECT_TRUE(warningLine().startsWith("Noise Level: ")) << warningLine().toStdString();
}

// ---- The "&Profile" menu

TEST_F(ProfilePageSelection, MenuStates) {
  MainMenu *m = f.window->menu;
  // The position here is the position in each row's digit string, and the first nine are the
  // entries that stay visible in Beginner mode. Moving or adding an entry means changing the
  // strings and the bounds 13 and 9 in the loop.
  QAction *const entries[] = {m->newProfileAction,   m->loadProfileAction,
                              m->autoMatchAction,    m->smartProfileAction,
                              m->saveProfileAction,  m->autoProfileAction,
                              m->autoProfileCalibrationTargetAction,
                              m->autoFineTuneAction, m->profileViewerAction,
                              m->fineTuneAction,     m->undoLastFineTuningAction,
                              m->autoCompleteAction, m->resetFineTuningAction};
  struct Case {
    bool image, built, undo;
    QRect selection; // null: none
    bool advanced;
    // Enabled per entry in the order above; the last four are shown in Advanced mode only.
    const char *enabled;
  };
  // The size rules can be read off the digits. The two Auto Profile entries are on with no
  // selection and at 32 x 32, but off at 32 x 31. Fine-tuning needs a selection and is on at 20 x
  // 20, off at 15 x 200. Undo needs a built profile as well as its own flag, and without an image
  // everything is off.
  const Case cases[] = {
      {false, true, true, QRect(), true, "0000000000000"},
      {true, false, false, QRect(), true, "1111011000000"},
      {true, false, true, QRect(5, 5, 40, 40), true, "1111011000000"},
      {true, true, false, QRect(), true, "1111111110011"},
      {true, true, false, QRect(5, 5, 20, 20), true, "1111100111011"},
      {true, true, false, QRect(5, 5, 15, 200), true, "1111100110011"},
      {true, true, false, QRect(5, 5, 32, 31), true, "1111100111011"},
      {true, true, true, QRect(5, 5, 32, 32), true, "1111111111111"},
      // Hidden entries count as disabled too.
      {true, true, true, QRect(5, 5, 32, 32), false, "1111111110000"},
  };
  auto withImage = makeNoiseTask(200, 200);
  // A task with no pixels: the window still has a task, which is a different state from having
  // none.
  auto withoutImage = makeNoiseTask(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.enabled);
    ZITask *task = c.image ? withImage.get() : withoutImage.get();
    if (f.window->task() != task)
      f.setTask(task);
    // Flags are written straight into the profile, with no engine run, so they can be combined
    // freely. Such writes announce nothing, which is why the controls are updated by hand after
    // the mode and selection are set.
    task->profile->built = c.built ? 1 : 0;
    task->profile->levels.undoAvailable = c.undo ? 1 : 0;
    f.window->setEditorMode(c.advanced ? 1 : 0);
    if (c.selection.isNull())
      f.view()->clearSelection();
    else
      f.select(c.selection);
    f.window->updateControlsState();
    for (int i = 0; i < 13; ++i) {
      SCOPED_TRACE(entries[i]->text().toStdString());
      EXPECT_EQ(entries[i]->isEnabled(), c.enabled[i] == '1');
      EXPECT_EQ(entries[i]->isVisible(), i < 9 || c.advanced);
    }
  }
  // Both tasks are locals and die before the fixture does, so the window must let go of them here.
  f.setTask(nullptr);
}

TEST_F(ProfilePageSelection, BeginnerModeParksTheFineTuningKeys) {
  useTask(200, 200);
  f.task->profile->built = 1;
  f.task->profile->levels.undoAvailable = 1;
  f.select(QRect(5, 5, 50, 50));
  f.window->showProfilePage(true);
  MainMenu *m = f.window->menu;
  // Two enabled actions sharing a shortcut are ambiguous in Qt and neither is triggered, so Ctrl+Z
  // may sit on one undo action at a time. If the list is empty, value(0) yields an empty sequence
  // and the check fails cleanly.
  EXPECT_EQ(m->undoLastFineTuningAction->shortcuts().value(0), QKeySequence("Ctrl+Z"));
  EXPECT_TRUE(m->undoLastChangeAction->shortcuts().isEmpty());
  // Lists the actions a key press could reach at this moment: visible, enabled and carrying the
  // key. More than one result would mean an ambiguous shortcut.
  const auto actingOn = [&](const QKeySequence &keys) {
    QStringList acting;
    for (QAction *action : f.window->findChildren<QAction *>())
      if (action->isVisible() && action->isEnabled() && action->shortcuts().contains(keys))
        acting << action->text();
    return acting;
  };
  EXPECT_EQ(actingOn(QKeySequence("Ctrl+T")), QStringList{m->fineTuneAction->text()});
  f.window->setEditorMode(0);
  f.window->updateControlsState();
  EXPECT_TRUE(actingOn(QKeySequence("Ctrl+T")).isEmpty());
  // Ctrl+Z does not fall back to the other undo action in Beginner mode; the key does nothing
  // there.
  EXPECT_TRUE(actingOn(QKeySequence("Ctrl+Z")).isEmpty());
  f.window->setEditorMode(1);
  f.window->updateControlsState();
  EXPECT_EQ(actingOn(QKeySequence("Ctrl+Z")), QStringList{m->undoLastFineTuningAction->text()});
}

// ---- The views' context menu

TEST_F(ProfilePageSelection, ContextMenuEntries) {
  useTask(400, 300);
  f.window->show();
  ProfilePageView *view = f.view();
  const QString select = "&Select Area Here\tDouble Click";
  const QString autoProfile = "&Auto Profile Using Selected Area";
  const QString fine = "&Fine-Tune Using Selected Area";
  struct Case {
    const char *name;
    int mode;
    bool built;
    QRect selection;
    int hitCode;
    QStringList entries;
  };
  // The hit code tells whether the pointer is on the selection: an edge counts just like the
  // inside, while NewSelection leaves the select entry alone. Beginner mode omits the fine-tune
  // entry, whereas Advanced mode lists it disabled when the area is too small or no profile is
  // built.
  const Case cases[] = {
      {"outside", 1, true, QRect(10, 10, 100, 100), ZoomSelectView::NewSelection, {select}},
      {"no selection", 1, true, QRect(), ZoomSelectView::NewSelection, {select}},
      {"beginner on it", 0, true, QRect(10, 10, 100, 100), ZoomSelectView::MoveSelection, {autoProfile, "-", select}},
      {"advanced on it", 1, true, QRect(10, 10, 100, 100), ZoomSelectView::MoveSelection,
       {fine, autoProfile, "-", select}},
      {"advanced 20 x 20", 1, true, QRect(10, 10, 20, 20), ZoomSelectView::MoveSelection,
       {fine, autoProfile + "|0", "-", select}},
      {"advanced 20 x 20 unbuilt", 1, false, QRect(10, 10, 20, 20), ZoomSelectView::BottomEdge,
       {fine + "|0", autoProfile + "|0", "-", select}},
      {"advanced 15 x 100", 1, true, QRect(10, 10, 15, 100), ZoomSelectView::LeftEdge,
       {fine + "|0", autoProfile + "|0", "-", select}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    f.window->setEditorMode(c.mode);
    f.task->profile->built = c.built ? 1 : 0;
    if (c.selection.isNull())
      view->clearSelection();
    else
      f.select(c.selection);
    // Set by hand in place of a mouse move, so the menu takes the pointer to be on that part
    // whatever lies under (40, 40).
    view->hitCode = c.hitCode;
    QStringList entries;
    inspectNextPopup(entries);
    emit view->customContextMenuRequested(QPoint(40, 40));
    EXPECT_EQ(entries, c.entries);
  }
}

TEST_F(ProfilePageSelection, ContextMenuCommandsActOnTheMainView) {
  useTask(400, 300);
  f.window->show();
  f.window->setEditorMode(1);
  f.task->profile->built = 1;
  ProfilePageView *view = f.view();
  // 20 x 20 is enough for fine-tuning but too small for Auto Profile, so the menu has one command
  // of each state.
  f.select(QRect(10, 10, 20, 20));
  view->hitCode = ZoomSelectView::MoveSelection;
  QStringList entries;
  inspectNextPopup(entries, "&Fine-Tune Using Selected Area");
  emit view->customContextMenuRequested(QPoint(40, 40));
  EXPECT_EQ(runningFunction(*f.task), ZEThread::FineTune);
  f.task->terminateThread(true);
  // Events still queued from the ended run are handled before the layout changes.
  runPostedEvents();

  // Another view of a split layout offers the same commands on the main view's selection.
  f.page->setViewerMode(2, 1);
  ASSERT_EQ(f.page->views.size(), 4);
  auto *other = qobject_cast<ProfilePageView *>(f.page->views[2]);
  ASSERT_NE(other, nullptr);
  // The hit code belongs to the view, so it has to be set on this one as well.
  other->hitCode = ZoomSelectView::MoveSelection;
  // The popup helper appends to the list, so it is emptied before each reuse.
  entries.clear();
  inspectNextPopup(entries, "&Fine-Tune Using Selected Area");
  emit other->customContextMenuRequested(QPoint(20, 20));
  EXPECT_EQ(entries, (QStringList{"&Fine-Tune Using Selected Area", "&Auto Profile Using Selected Area|0", "-",
                                  "&Select Area Here\tDouble Click"}));
  EXPECT_EQ(runningFunction(*f.task), ZEThread::FineTune);
  f.task->terminateThread(true);
  runPostedEvents();
  // The main view's pointer is used again below, which relies on that view surviving both layout
  // changes.
  f.page->setViewerMode(0, 1);

  // The select entry puts the 192 x 192 area centred at the pointer (clamped into the image).
  const QPoint at(200, 150);
  // Worked out before the command runs, so it is the image position under the pointer as the view
  // stood at the click.
  const QPointF centre = view->mapToScene(at);
  entries.clear();
  view->hitCode = ZoomSelectView::NewSelection;
  inspectNextPopup(entries, "&Select Area Here\tDouble Click");
  emit view->customContextMenuRequested(at);
  EXPECT_EQ(view->selectionRect().size(), QSize(192, 192));
  // One pixel of tolerance: an even width of 192 has no middle pixel, and the scene position is
  // cut to a whole number.
  EXPECT_LE(std::abs(view->selectionRect().center().x() - int(centre.x())), 1);
  EXPECT_TRUE(f.boxes.boxes.empty());
}

// ---- Unusual working images

TEST_F(ProfilePageSelection, GreyFloatAndTinyImagesReachTheTaskUnchanged) {
  struct Case {
    const char *name;
    int64_t width, height;
    SampleType type;
    bool grey;
  };
  const Case cases[] = {{"1 x 1", 1, 1, kSampleUInt8, false},
                        {"grey", 96, 80, kSampleUInt8, true},
                        {"float", 96, 80, kSampleFloat, false},
                        {"16-bit grey", 80, 96, kSampleUInt16, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto next = std::make_unique<ZITask>();
    ASSERT_TRUE(next->source->allocate(c.width, c.height, c.type, c.grey, false, false));
    const int planes = c.grey ? 1 : 3;
    // Bytes per plane for rows without padding: 96 x 80 floats take 30720 bytes, 80 x 96 16-bit
    // samples 15360.
    const int64_t bytes = c.width * c.height * (c.type == kSampleFloat ? 4 : c.type == kSampleUInt16 ? 2 : 1);
    // Filling by bytes gives a valid sample in every type: 0x40 in 8 bits, 0x4040 in 16, and about
    // 3.004 as a float, which is finite but above 1.
    for (int p = 0; p < planes; ++p)
      std::fill(next->source->planes[p], next->source->planes[p] + bytes, uint8_t(0x40));
    // The pixels were written directly, so the checksum is brought up to date afterwards.
    next->source->updateChecksum();
    f.setTask(next.get());
    f.task = std::move(next);
    // Boxes are counted per case, so those of the case before are dropped.
    f.boxes.boxes.clear();
    // Limited to the image: the 1 x 1 case selects its single pixel, the others 40 x 40.
    const QRect area(0, 0, int(std::min<int64_t>(c.width, 40)), int(std::min<int64_t>(c.height, 40)));
    f.select(area);
    EXPECT_EQ(f.view()->selectionRect(), area);
    f.window->updateControlsState();
    f.page->fineTune();
    f.page->autoBuildProfile();
    // On the 1 x 1 image each of the two commands ends in a message box and starts nothing. For
    // the larger images the commands are called without a check on their outcome.
    if (c.width < 16) {
      EXPECT_EQ(runningFunction(*f.task), -1);
      EXPECT_EQ(f.boxes.boxes.size(), 2u);
    }
    f.task->terminateThread(true);
    runPostedEvents();
  }
}
