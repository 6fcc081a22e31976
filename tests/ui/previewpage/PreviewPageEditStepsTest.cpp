// The filter settings page's edits through its real widgets: every groove click, wheel notch and key press
// one undo step and a drag one at its release, edits during a variant peek, the peek in Beginner mode, the
// reset buttons after a record arrived while the page was disabled, and input events in awkward orders.
#include "tests/ui/previewpage/PreviewPagePanelFixture.h"

#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/previewpage/PreviewPageToolbar.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/EditableLabel.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/Labels.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <string>
#include <vector>

using namespace previewpagetests;

namespace {

/// One wheel notch on `widget`, up or down, with `held` mouse buttons.
void wheelNotch(QWidget *widget, bool up, Qt::MouseButtons held = Qt::NoButton) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, up ? 120 : -120), held,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

/// A left click in the groove, a few pixels inside its right or left end: one page step towards it.
void grooveClick(FixedPosSlider *slider, bool right) {
  const QPoint at(right ? slider->width() - 4 : 3, slider->height() / 2);
  ASSERT_GT(std::abs(at.x() - PanelFixture::handleCentre(slider).x()), 10) << "the click would land on the handle";
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at);
}

/// A click on the handle, as a user gives the slider the keyboard: it changes nothing.
void clickHandle(FixedPosSlider *slider) {
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, PanelFixture::handleCentre(slider));
}

/// A key typed where the keyboard goes: the focus widget, else the window.
void typeKey(QWidget *window, Qt::Key key) {
  QWidget *target = QApplication::focusWidget();
  QTest::keyClick(target != nullptr ? target : window, key);
}

/// The captions of the undo list, newest first.
QStringList undoList(const PresetVariant &variant) {
  QStringList captions;
  for (auto *e = variant.currentHistoryEntry(); e != nullptr; e = e->older)
    captions << e->undoCaption;
  return captions;
}

SquareButton *pairSwitch(PreviewFixture &f, int index) {
  return f.toolbar().variantButtons().at(static_cast<size_t>(index))->switchButton;
}

/// The panel on the shown window with every group expanded and the window active, so that clicks give focus.
struct EditFixture : PanelFixture {
  EditFixture() {
    window->resize(1000, 1000);
    panel->filterArea->expandAll();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(waitForPreview());
  }
  /// Two variants: #1 current with the Luminance amount `own`, #2 with `other`, another Cr amount and edge
  /// smoothing on; the records by number.
  std::vector<UserFilterParameters> twoVariants(float own, float other) {
    page->onAddDefaultPresetVariantTriggered();
    UserFilterParameters p = task->variants[0].params();
    p.channelReductionAmounts[0] = own;
    task->variants[0].setParams(p, false);
    UserFilterParameters q = task->variants[1].params();
    q.channelReductionAmounts[0] = other;
    // A second changed row in the group: its reset button shows.
    q.channelReductionAmounts[1] = 0.5f;
    q.edgeSmoothingOn = 1;
    task->variants[1].setParams(q, false);
    page->activatePresetVariant(0);
    EXPECT_TRUE(waitForPreview());
    return {task->variants[0].params(), task->variants[1].params()};
  }
};

} // namespace

// Ten changes of four kinds, then ten undos and ten redos: every state comes back in order.
TEST(PreviewPageEditSteps, GrooveWheelKeysAndDragsAreOneStepEachAndUndoRedoReachEveryState) {
  EditFixture f;
  PreviewPageAdvancedSidePanel *p = f.panel;
  QWidget *window = f.window.get();
  const struct {
    const char *name;
    std::function<void()> act;
  } changes[] = {
      {"drag", [p] { PanelFixture::drag(p->channelReduction[0], {-10, -20, -30}); }},
      {"groove", [p] { grooveClick(p->overallLevel, true); }},
      {"wheel", [p] { wheelNotch(p->channelLevel[0], true); }},
      {"key right", [p, window] {
         clickHandle(p->channelLevel[0]);
         typeKey(window, Qt::Key_Right);
       }},
      {"key page down", [window] { typeKey(window, Qt::Key_PageDown); }},
      {"groove left", [p] { grooveClick(p->channelReduction[0], false); }},
      {"wheel down", [p] { wheelNotch(p->overallLevel, false); }},
      {"key home", [p, window] {
         clickHandle(p->channelLevel[1]);
         typeKey(window, Qt::Key_Home);
       }},
      {"key end", [window] { typeKey(window, Qt::Key_End); }},
      {"drag right", [p] { PanelFixture::drag(p->overallLevel, {15, 30}); }},
  };
  std::vector<UserFilterParameters> states{f.params()};
  std::vector<QStringList> lists{undoList(f.variant())};
  for (const auto &change : changes) {
    SCOPED_TRACE(change.name);
    change.act();
    ASSERT_TRUE(f.waitForPreview());
    const QStringList list = undoList(f.variant());
    ASSERT_EQ(list.size(), lists.back().size() + 1);
    EXPECT_EQ(list.mid(1), lists.back());
    EXPECT_TRUE(list.first().startsWith(QStringLiteral("Undo "))) << list.first().toStdString();
    EXPECT_FALSE(sameBytes(f.params(), states.back()));
    EXPECT_TRUE(sameBytes(f.variant().currentHistoryEntry()->params, states.back()));
    states.push_back(f.params());
    lists.push_back(list);
  }
  for (size_t k = states.size() - 1; k > 0; --k) {
    SCOPED_TRACE("undo to state " + std::to_string(k - 1));
    QTest::mouseClick(p->undoButton, Qt::LeftButton);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_TRUE(sameBytes(f.params(), states[k - 1]));
    EXPECT_EQ(undoList(f.variant()), lists[k - 1]);
  }
  EXPECT_FALSE(p->undoButton->isEnabled());
  for (size_t k = 1; k < states.size(); ++k) {
    SCOPED_TRACE("redo to state " + std::to_string(k));
    QTest::mouseClick(p->redoButton, Qt::LeftButton);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_TRUE(sameBytes(f.params(), states[k]));
    EXPECT_EQ(undoList(f.variant()), lists[k]);
  }
  EXPECT_FALSE(p->redoButton->isEnabled());
}

// Every navigation key steps the clicked slider by the mouse's rules: one step, a page step or an end.
TEST(PreviewPageEditSteps, AClickedSliderTakesEveryNavigationKeyAsOneStep) {
  EditFixture f;
  FixedPosSlider *slider = f.panel->channelLevel[2];
  clickHandle(slider);
  ASSERT_EQ(QApplication::focusWidget(), slider);
  const struct {
    Qt::Key key;
    int value;
  } keys[] = {{Qt::Key_Right, 5}, {Qt::Key_Up, 10}, {Qt::Key_Left, 5},     {Qt::Key_Down, 0},
              {Qt::Key_PageUp, 20}, {Qt::Key_PageDown, 0}, {Qt::Key_End, 150}, {Qt::Key_Home, -100}};
  ASSERT_EQ(slider->preciseValue(), 0);
  for (const auto &row : keys) {
    SCOPED_TRACE(QKeySequence(row.key).toString().toStdString());
    const int stepsBefore = f.steps();
    const UserFilterParameters before = f.params();
    typeKey(f.window.get(), row.key);
    EXPECT_EQ(slider->preciseValue(), row.value);
    EXPECT_FLOAT_EQ(f.params().channelNoiseLevels[2], 1.0f + float(row.value) / 100.0f);
    EXPECT_EQ(f.steps(), stepsBefore + 1);
    EXPECT_TRUE(sameBytes(f.variant().currentHistoryEntry()->params, before));
  }
  // A held key's repeats are one gesture: one step at its release.
  const int stepsBefore = f.steps();
  const UserFilterParameters before = f.params();
  QTest::keyPress(slider, Qt::Key_Right);
  QTest::keyPress(slider, Qt::Key_Right, Qt::NoModifier, -1);
  {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(slider, &repeat);
  }
  EXPECT_EQ(slider->preciseValue(), -85);
  EXPECT_EQ(f.steps(), stepsBefore);
  QTest::keyRelease(slider, Qt::Key_Right);
  EXPECT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_TRUE(sameBytes(f.variant().currentHistoryEntry()->params, before));
}

// During a peek the controls show the other variant: an edit there changes neither variant and no undo list.
TEST(PreviewPageEditSteps, AnEditDuringAPeekIsIgnoredAndTheControlsShowThePeekAgain) {
  const struct {
    const char *name;
    std::function<void(EditFixture &)> act;
  } edits[] = {
      {"wheel", [](EditFixture &f) { wheelNotch(f.panel->channelReduction[0], false); }},
      {"key", [](EditFixture &f) { QTest::keyClick(f.panel->channelReduction[0], Qt::Key_Left); }},
      {"row reset", [](EditFixture &f) {
         QAbstractButton *reset = f.panel->filterArea->resetButtonOf(f.panel->channelReduction[0]);
         ASSERT_NE(reset, nullptr);
         ASSERT_TRUE(reset->isVisibleTo(f.window.get()));
         QTest::mouseClick(reset, Qt::LeftButton);
       }},
      {"group reset", [](EditFixture &f) {
         QAbstractButton *reset = f.panel->filterArea->resetButtonOf(f.panel->reductionGroup);
         ASSERT_NE(reset, nullptr);
         ASSERT_TRUE(reset->isVisibleTo(f.window.get()));
         QTest::mouseClick(reset, Qt::LeftButton);
       }},
      {"switch", [](EditFixture &f) { QTest::mouseClick(f.panel->edgeGroup->checkBox(), Qt::LeftButton); }},
  };
  for (const auto &edit : edits) {
    SCOPED_TRACE(edit.name);
    EditFixture f;
    const std::vector<UserFilterParameters> records = f.twoVariants(0.30f, 0.90f);
    const QStringList list = undoList(f.variant());
    QTest::mousePress(pairSwitch(f, 1), Qt::RightButton);
    ASSERT_TRUE(f.page->isPeekRunning());
    ASSERT_EQ(f.panel->channelReduction[0]->preciseValue(), 90);
    edit.act(f);
    EXPECT_TRUE(f.page->isPeekRunning());
    EXPECT_EQ(f.panel->channelReduction[0]->preciseValue(), 90);
    EXPECT_TRUE(f.panel->edgeGroup->isChecked());
    EXPECT_EQ(undoList(f.variant()), list);
    QTest::mouseRelease(pairSwitch(f, 1), Qt::RightButton);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_FALSE(f.page->isPeekRunning());
    EXPECT_TRUE(sameBytes(f.task->variants[0].params(), records[0]));
    EXPECT_TRUE(sameBytes(f.task->variants[1].params(), records[1]));
    EXPECT_EQ(undoList(f.variant()), list);
    EXPECT_EQ(f.panel->channelReduction[0]->preciseValue(), 30);
    // Undo after it takes back the change made before, not one of the peek.
    f.page->undo();
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_EQ(undoList(f.variant()), list.mid(1));
  }
}

// A key held before the peek ends during it: its step holds the variant's own settings on both sides.
TEST(PreviewPageEditSteps, AKeyHeldIntoAPeekMakesItsStepOnTheOwnSettings) {
  EditFixture f;
  f.twoVariants(0.30f, 0.90f);
  FixedPosSlider *slider = f.panel->channelReduction[0];
  const UserFilterParameters before = f.params();
  const int stepsBefore = f.steps();
  QTest::keyPress(slider, Qt::Key_Right);
  const UserFilterParameters changed = f.params();
  EXPECT_FLOAT_EQ(changed.channelReductionAmounts[0], 0.35f);
  QTest::mousePress(pairSwitch(f, 1), Qt::RightButton);
  ASSERT_TRUE(f.page->isPeekRunning());
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(slider, &repeat);
  QTest::keyRelease(slider, Qt::Key_Right);
  QTest::mouseRelease(pairSwitch(f, 1), Qt::RightButton);
  ASSERT_TRUE(f.waitForPreview());
  ASSERT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_TRUE(sameBytes(f.variant().currentHistoryEntry()->params, before));
  EXPECT_TRUE(sameBytes(f.params(), changed));
}

// In Beginner mode a peek at a variant with Advanced settings leaves the editor in Beginner mode.
TEST(PreviewPageEditSteps, APeekInBeginnerModeKeepsBeginnerMode) {
  EditFixture f;
  f.twoVariants(0.30f, 0.90f);
  f.window->setEditorMode(0);
  ASSERT_TRUE(f.waitForPreview());
  ASSERT_EQ(f.window->editorMode(), 0);
  const UserFilterParameters own = f.params();
  const int stepsBefore = f.steps();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QTest::mousePress(pairSwitch(f, 1), Qt::RightButton);
    ASSERT_TRUE(f.page->isPeekRunning());
    EXPECT_EQ(f.window->editorMode(), 0);
    EXPECT_EQ(f.simple->luminanceAmount->preciseValue(), 90);
    // A wheel on the Beginner panel during the peek is ignored as on the Advanced one.
    wheelNotch(f.simple->luminanceAmount, true);
    EXPECT_EQ(f.simple->luminanceAmount->preciseValue(), 90);
    QTest::mouseRelease(pairSwitch(f, 1), Qt::RightButton);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_EQ(f.window->editorMode(), 0);
    EXPECT_TRUE(f.simple->isVisible());
    EXPECT_TRUE(sameBytes(f.params(), own));
    EXPECT_EQ(f.steps(), stepsBefore);
  }
  // Activating the variant makes it current: that switches to Advanced mode.
  QTest::mouseClick(pairSwitch(f, 1), Qt::LeftButton);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.window->editorMode(), 1);
}

// A record that arrives while the page is disabled (the window busy at start-up) leaves live reset buttons
// and labels once the page is enabled again: after a load, an undo and a redo.
TEST(PreviewPageEditSteps, ResetButtonsAndLabelsFollowRecordsThatArriveWhileThePageIsDisabled) {
  EditFixture f;
  UserFilterParameters highest = f.params();
  highest.qualityMode = 2;
  highest.detailRecoveryOn = 1;
  highest.channelReductionAmounts[0] = 1.0f;
  const UserFilterParameters start = f.params();
  QWidget *tabs = f.page->parentWidget();
  while (tabs != nullptr && qobject_cast<QTabWidget *>(tabs) == nullptr)
    tabs = tabs->parentWidget();
  ASSERT_NE(tabs, nullptr);
  const auto whileDisabled = [&](const std::function<void()> &act) {
    tabs->setEnabled(false);
    act();
    ASSERT_TRUE(f.waitForPreview());
    tabs->setEnabled(true);
  };
  const auto expectLive = [&f](bool changed) {
    SidePanelScrollArea *area = f.panel->filterArea;
    for (QWidget *key : std::initializer_list<QWidget *>{f.panel->qualityButton, f.panel->channelReduction[0]}) {
      QAbstractButton *reset = area->resetButtonOf(key);
      ASSERT_NE(reset, nullptr);
      EXPECT_EQ(reset->isVisibleTo(f.window.get()), changed);
      EXPECT_TRUE(reset->isEnabled());
    }
    EXPECT_EQ(f.panel->recoveryGroup->isChecked(), changed);
    EXPECT_EQ(f.panel->recoveryGroup->enableLabel()->isEnabled(), changed);
  };
  whileDisabled([&] {
    f.variant().addHistoryStep(f.params(), QStringLiteral("Undo load"), QStringLiteral("Redo load"));
    f.variant().setParams(highest, false);
  });
  {
    SCOPED_TRACE("load");
    expectLive(true);
  }
  whileDisabled([&] { f.page->undo(); });
  {
    SCOPED_TRACE("undo");
    EXPECT_TRUE(sameBytes(f.params(), start));
    expectLive(false);
  }
  whileDisabled([&] { f.page->redo(); });
  {
    SCOPED_TRACE("redo");
    expectLive(true);
  }
  // The Luminance row's button resets its row as one named step.
  const int stepsBefore = f.steps();
  QTest::mouseClick(f.panel->filterArea->resetButtonOf(f.panel->channelReduction[0]), Qt::LeftButton);
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.params().channelReductionAmounts[0], defaultFilterParameters.channelReductionAmounts[0]);
  EXPECT_EQ(f.steps(), stepsBefore + 1);
  EXPECT_EQ(f.lastUndoCaption(), QStringLiteral("Undo reset Luminance Reduction Amount"));
}

// Input in awkward orders: each run leaves the record the controls show and one step per gesture.
TEST(PreviewPageEditSteps, EventsInAnyOrderLeaveOneRecordAndOneUndoList) {
  const struct {
    const char *name;
    std::function<void(EditFixture &, FixedPosSlider *)> act;
    int steps;
  } runs[] = {
      {"wheel during a drag",
       [](EditFixture &, FixedPosSlider *s) {
         const QPoint start = PanelFixture::handleCentre(s);
         QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, start);
         wheelNotch(s, true, Qt::LeftButton);
         QMouseEvent move(QEvent::MouseMove, start + QPoint(20, 0), s->mapToGlobal(start + QPoint(20, 0)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(s, &move);
         wheelNotch(s, false, Qt::LeftButton);
         QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, start + QPoint(20, 0));
       },
       1},
      {"key during a drag",
       [](EditFixture &, FixedPosSlider *s) {
         QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, PanelFixture::handleCentre(s));
         QTest::keyClick(s, Qt::Key_Right);
         QTest::keyClick(s, Qt::Key_Right);
         QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, PanelFixture::handleCentre(s));
       },
       1},
      {"release without a press, then a wheel",
       [](EditFixture &, FixedPosSlider *s) {
         QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, PanelFixture::handleCentre(s));
         wheelNotch(s, true);
       },
       1},
      {"a refused button's press, then a wheel",
       [](EditFixture &, FixedPosSlider *s) {
         QTest::mousePress(s, Qt::RightButton, Qt::NoModifier, QPoint(3, s->height() / 2));
         wheelNotch(s, true);
         wheelNotch(s, true);
         // The application counts the button held until its release comes somewhere.
         QTest::mouseRelease(s->parentWidget(), Qt::RightButton);
       },
       2},
      {"focus lost mid-drag, then moves, the release and a wheel",
       [](EditFixture &f, FixedPosSlider *s) {
         const QPoint start = PanelFixture::handleCentre(s);
         QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, start);
         QMouseEvent move(QEvent::MouseMove, start + QPoint(20, 0), s->mapToGlobal(start + QPoint(20, 0)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(s, &move);
         f.panel->channelLevel[0]->setFocus(Qt::OtherFocusReason);
         QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
         QApplication::sendEvent(s, &out);
         QMouseEvent later(QEvent::MouseMove, start + QPoint(40, 0), s->mapToGlobal(start + QPoint(40, 0)),
                           Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(s, &later);
         QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 0));
         wheelNotch(s, true);
       },
       2},
      {"a key held as the window goes inactive, then a wheel",
       [](EditFixture &, FixedPosSlider *s) {
         QTest::keyPress(s, Qt::Key_Left);
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(s, &deactivate);
         QTest::keyRelease(s, Qt::Key_Left);
         wheelNotch(s, false);
       },
       2},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(run.name);
    EditFixture f;
    FixedPosSlider *slider = f.panel->channelReduction[0];
    const UserFilterParameters before = f.params();
    const int stepsBefore = f.steps();
    run.act(f, slider);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_FALSE(f.panel->filterArea->isSliderDragged());
    EXPECT_FALSE(f.panel->dragInProgress);
    EXPECT_FLOAT_EQ(f.params().channelReductionAmounts[0], slider->floatValue());
    EXPECT_EQ(f.steps(), stepsBefore + run.steps);
    EXPECT_FALSE(sameBytes(f.params(), before));
    // Undoing every step of the run gives the record it started from.
    for (int i = 0; i < run.steps; ++i)
      f.page->undo();
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_TRUE(sameBytes(f.params(), before));
  }
}

// The start-up restore of the last run's settings: the panel shows the preset's name with its changed mark
// as the user left it, the undo list is empty, and the rows' reset buttons work.
TEST(PreviewPageEditSteps, ARestoredPresetShowsTheNameTheUserSawAndMakesNoStep) {
  EditFixture f;
  UserFilterParameters highest = defaultFilterParameters;
  highest.qualityMode = 2;
  highest.channelReductionAmounts[0] = 1.0f;
  const QString preset = f.scope.path(QStringLiteral("myhighest.zpr"));
  ASSERT_TRUE(writePreset(highest, preset));
  UserFilterParameters left = highest;
  left.overallNoiseLevel = 1.2f;
  const QString recentFile = f.scope.path(QStringLiteral("RecentPreset.zpr"));
  ASSERT_TRUE(writePreset(left, recentFile));
  const struct {
    const char *name;
    const UserFilterParameters *kept;
    QString shown;
  } rows[] = {{"changed", &left, QStringLiteral("myhighest *")}, {"as saved", &highest, QStringLiteral("myhighest")}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writePreset(*row.kept, recentFile));
    // As at start-up: the window gets the task once its preset is restored.
    f.window->setTask(nullptr);
    ASSERT_EQ(f.variant().restoreFromFile(recentFile, preset, true), 0);
    f.window->setTask(f.task.get());
    f.window->showTab(2);
    ASSERT_TRUE(f.waitForPreview());
    EXPECT_TRUE(sameBytes(f.params(), *row.kept));
    EXPECT_EQ(f.panel->presetNameEdit()->label()->text(), row.shown);
    EXPECT_EQ(f.steps(), 0);
    EXPECT_FALSE(f.panel->undoButton->isEnabled());
    EXPECT_TRUE(f.panel->undoMenu->actions().isEmpty());
    for (QWidget *key : std::initializer_list<QWidget *>{f.panel->qualityButton, f.panel->channelReduction[0]}) {
      QAbstractButton *reset = f.panel->filterArea->resetButtonOf(key);
      ASSERT_NE(reset, nullptr);
      EXPECT_TRUE(reset->isVisibleTo(f.window.get()));
      EXPECT_TRUE(reset->isEnabled());
    }
  }
  // A file that cannot be read changes nothing.
  const UserFilterParameters kept = f.params();
  EXPECT_NE(f.variant().restoreFromFile(f.scope.path(QStringLiteral("missing.zpr")), preset, true), 0);
  EXPECT_TRUE(sameBytes(f.params(), kept));
  EXPECT_EQ(f.variant().fileName(), preset);
}
