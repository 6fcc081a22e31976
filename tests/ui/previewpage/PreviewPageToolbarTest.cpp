// The filter settings page's toolbar on the real page: its pairs mirror the task's variants, its clicks,
// holds and digit keys, the peek that every other change ends, and input that finds nothing to act on.
#include "ui/previewpage/PreviewPageToolbar.h"

#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ScreenshotPath.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/DPICapable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <map>
#include <random>

using namespace previewpagetests;

namespace {

SquareButton *pairSwitch(PreviewFixture &f, int index) {
  return f.toolbar().variantButtons().at(static_cast<size_t>(index))->switchButton;
}

/// Makes the window the active one, which window shortcuts need, and types digit `n`.
void typeVariantDigit(PreviewFixture &f, int n) {
  QApplication::setActiveWindow(f.window.get());
  QTest::keyClick(f.window.get(), static_cast<Qt::Key>(Qt::Key_0 + n));
}

/// Three variants with distinct records, the first current; the records by variant number.
std::map<int, UserFilterParameters> threeDistinctVariants(PreviewFixture &f) {
  f.page->onAddDefaultPresetVariantTriggered();
  f.page->onAddDefaultPresetVariantTriggered();
  const float levels[] = {0.8f, 1.15f, 1.6f};
  std::map<int, UserFilterParameters> records;
  for (int k = 0; k < 3; ++k) {
    UserFilterParameters p = f.task->variants[k].params();
    p.overallNoiseLevel = levels[k];
    p.channelReductionAmounts[0] = 0.1f * static_cast<float>(k + 2);
    f.task->variants[k].setParams(p, true);
    records[f.task->variants[k].number()] = f.task->variants[k].params();
  }
  f.page->activatePresetVariant(0);
  runPostedEvents();
  return records;
}

/// Every variant of the map that is left still holds its record byte for byte.
void expectVariantRecordsKept(PreviewFixture &f, const std::map<int, UserFilterParameters> &records) {
  for (const auto &entry : records) {
    for (int k = 0; k < f.task->variantCount; ++k) {
      if (f.task->variants[k].number() == entry.first) {
        EXPECT_TRUE(sameBytes(f.task->variants[k].params(), entry.second)) << "variant #" << entry.first;
      }
    }
  }
}

/// The pairs stand for the task's variants: texts, one check, remove and add states, the 8-pixel gaps.
void expectPairsMirrorVariants(PreviewFixture &f) {
  PreviewPageToolbar &toolbar = f.toolbar();
  const auto &pairs = toolbar.variantButtons();
  ASSERT_EQ(static_cast<int>(pairs.size()), f.task->variantCount);
  // The deferred deletions have run: no container of a removed pair is left.
  EXPECT_EQ(toolbar.comparisonButtons->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(),
            f.task->variantCount);
  int checked = 0;
  int right = 0;
  for (int k = 0; k < f.task->variantCount; ++k) {
    const PreviewPageToolbar::VariantButtons &pair = *pairs[static_cast<size_t>(k)];
    EXPECT_EQ(pair.switchButton->text(), QStringLiteral("Variant #%1").arg(f.task->variants[k].number()));
    if (pair.switchButton->isChecked()) {
      ++checked;
      EXPECT_EQ(k, f.task->currentVariantIndex);
    }
    EXPECT_EQ(pair.removeButton->isEnabled(), f.task->variantCount > 1);
    EXPECT_EQ(pair.container->x(), k == 0 ? 0 : right + 8);
    EXPECT_EQ(pair.removeButton->geometry().right() + 1, pair.container->width());
    EXPECT_TRUE(pair.container->isVisible());
    right = pair.container->geometry().right() + 1;
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(toolbar.comparisonButtons->width(), right);
  EXPECT_EQ(toolbar.snapshotButton->x(), toolbar.comparisonButtons->geometry().right() + 1 + 8);
  const bool full = f.task->variantCount == 4;
  EXPECT_EQ(toolbar.snapshotButton->isEnabled(), !full);
  EXPECT_EQ(toolbar.snapshotButton->toolTip(),
            full ? QStringLiteral("Maximum number of variants exceeded - remove one or more to make a new variant")
                 : QStringLiteral("Make a new variant of filtration (press and hold for options)"));
}

/// Holds the right button on the switch button of variant `index`; the caller releases it.
void holdRightOn(QWidget *button) {
  QTest::mousePress(button, Qt::RightButton);
}

} // namespace

TEST(PreviewPageToolbar, TheFormAndOnePairForTheTasksOnlyVariant) {
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  EXPECT_EQ(toolbar.putSelectionWidget->size(), QSize(46, 32));
  EXPECT_EQ(toolbar.putSelectionButton->geometry(), QRect(0, 4, 32, 24));
  EXPECT_EQ(toolbar.putSelectionButton->iconSize(), QSize(20, 13));
  EXPECT_EQ(toolbar.putSelectionButton->toolTip(),
            QStringLiteral("Select a preview area in the center of the viewer.\nYou can also double-click any part of "
                           "the image to select a preview area there."));
  EXPECT_EQ(toolbar.frame->geometry(), QRect(37, 5, 3, 22));
  EXPECT_EQ(toolbar.originalButton->geometry(), QRect(0, 4, 85, 24));
  EXPECT_EQ(toolbar.originalButton->text(), QStringLiteral("Original"));
  EXPECT_TRUE(toolbar.originalButton->isCheckable());
  EXPECT_EQ(toolbar.comparisonButtons->pos(), QPoint(93, 4));
  EXPECT_GE(toolbar.snapshotButton->width(), 33);
  EXPECT_EQ(toolbar.snapshotButton->menu(), toolbar.addPresetVariantMenu());
  EXPECT_EQ(toolbar.snapshotButton->popupMode(), QToolButton::DelayedPopup);
  EXPECT_EQ(toolbar.variantShortcuts().size(), 9u);
  ASSERT_EQ(toolbar.variantButtons().size(), 1u);
  const PreviewPageToolbar::VariantButtons &pair = *toolbar.variantButtons()[0];
  EXPECT_EQ(pair.removeButton->iconSize(), QSize(7, 6));
  EXPECT_EQ(pair.removeButton->width(), 16);
  EXPECT_TRUE(pair.switchButton->toolTip().isEmpty());
  EXPECT_EQ(pair.removeButton->toolTip(), QStringLiteral("Click to remove this variant from comparison"));
  expectPairsMirrorVariants(f);

  // The put-selection button reaches the page through the toolbar's signal.
  f.view()->clearSelection();
  QTest::mouseClick(toolbar.putSelectionButton, Qt::LeftButton);
  EXPECT_TRUE(f.view()->hasSelection());
}

// Adds, removals and activations, through the task and through the toolbar's buttons and keys, in a fixed
// random order: after each the pairs stand for the task's variants.
TEST(PreviewPageToolbar, PairsMirrorTheVariantsThroughASeededScript) {
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  std::mt19937 random(20251219);
  for (int step = 0; step < 50; ++step) {
    const int count = f.task->variantCount;
    const int index = std::uniform_int_distribution<int>(0, count - 1)(random);
    const int kind = std::uniform_int_distribution<int>(0, 5)(random);
    SCOPED_TRACE(testing::Message() << "step " << step << " kind " << kind << " index " << index);
    QWidget *removeButton = toolbar.variantButtons()[static_cast<size_t>(index)]->removeButton;
    switch (kind) {
    case 0: // the task adds
      f.page->onAddDefaultPresetVariantTriggered();
      break;
    case 1: // the add button
      QTest::mouseClick(toolbar.snapshotButton, Qt::LeftButton);
      break;
    case 2: // the task removes
      f.task->removePresetVariant(index);
      break;
    case 3: // the pair's remove button
      QTest::mouseClick(removeButton, Qt::LeftButton);
      break;
    case 4: // a left click on a switch button
      QTest::mouseClick(pairSwitch(f, index), Qt::LeftButton);
      break;
    default: // the digit key of a variant, or the task
      if (step % 2 == 0)
        typeVariantDigit(f, f.task->variants[index].number());
      else
        f.task->activatePresetVariant(index, false);
      break;
    }
    runPostedEvents();
    expectPairsMirrorVariants(f);
    if (HasFailure())
      return;
  }
}

TEST(PreviewPageToolbar, LeftClicksOnTheCurrentVariantFlipOrActivateItAgain) {
  PreviewFixture f;
  threeDistinctVariants(f);
  f.page->activatePresetVariant(2);
  ASSERT_EQ(f.task->previousVariantIndex, 0);
  ASSERT_TRUE(f.view()->isFilteredPreviewShown());

  // Filtered preview shown: the current variant's button flips to the previous one and back.
  QTest::mouseClick(pairSwitch(f, 2), Qt::LeftButton);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  QTest::mouseClick(pairSwitch(f, 0), Qt::LeftButton);
  EXPECT_EQ(f.task->currentVariantIndex, 2);
  expectPairsMirrorVariants(f);
  // Another variant's button activates it.
  QTest::mouseClick(pairSwitch(f, 1), Qt::LeftButton);
  EXPECT_EQ(f.task->currentVariantIndex, 1);
  expectPairsMirrorVariants(f);

  // Original shown: the current one is activated again.
  PreviewPageToolbar &toolbar = f.toolbar();
  QTest::mouseClick(toolbar.originalButton, Qt::LeftButton);
  ASSERT_FALSE(f.view()->isFilteredPreviewShown());
  EXPECT_FALSE(pairSwitch(f, 1)->isChecked());
  QTest::mouseClick(pairSwitch(f, 1), Qt::LeftButton);
  EXPECT_EQ(f.task->currentVariantIndex, 1);
  EXPECT_EQ(f.task->previousVariantIndex, 1);
  // The activation's preset change shows the filtered preview again.
  EXPECT_TRUE(f.view()->isFilteredPreviewShown());
  EXPECT_FALSE(toolbar.originalButton->isChecked());
  expectPairsMirrorVariants(f);

  // A press dragged off the button before its release is no click.
  QTest::mousePress(pairSwitch(f, 0), Qt::LeftButton);
  QTest::mouseRelease(pairSwitch(f, 0), Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
  EXPECT_EQ(f.task->currentVariantIndex, 1);
}

TEST(PreviewPageToolbar, ARightHoldPeeksAndItsReleaseRestoresTheRecordAndTheChecks) {
  PreviewFixture f;
  const auto records = threeDistinctVariants(f);
  holdRightOn(pairSwitch(f, 2));
  EXPECT_TRUE(f.page->isPeekRunning());
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  EXPECT_EQ(f.task->currentVariant->params().overallNoiseLevel, records.at(3).overallNoiseLevel);
  EXPECT_EQ(f.page->caption, QStringLiteral("#3"));
  EXPECT_TRUE(pairSwitch(f, 2)->isChecked());
  EXPECT_FALSE(pairSwitch(f, 0)->isChecked());
  ASSERT_TRUE(f.waitForPreview());
  EXPECT_EQ(f.view()->variantName, QStringLiteral("#3"));

  QTest::mouseRelease(pairSwitch(f, 2), Qt::RightButton);
  EXPECT_FALSE(f.page->isPeekRunning());
  expectVariantRecordsKept(f, records);
  EXPECT_EQ(f.page->caption, QStringLiteral("#1"));
  expectPairsMirrorVariants(f);

  // On the current variant's own button a right hold does nothing.
  holdRightOn(pairSwitch(f, 0));
  EXPECT_FALSE(f.page->isPeekRunning());
  QTest::mouseRelease(pairSwitch(f, 0), Qt::RightButton);
  expectVariantRecordsKept(f, records);
  expectPairsMirrorVariants(f);
}

// A digit key, an addition or a removal during a right hold: the variant that was current keeps its own
// settings, every other variant too, and the late release changes nothing.
TEST(PreviewPageToolbar, ChangesDuringAHoldEndThePeekFirst) {
  struct Case {
    const char *name;
    std::function<void(PreviewFixture &)> change;
    int count;
    int current;
  };
  const Case cases[] = {
      {"digit", [](PreviewFixture &f) { typeVariantDigit(f, 2); }, 3, 1},
      {"add", [](PreviewFixture &f) { QTest::mouseClick(f.toolbar().snapshotButton, Qt::LeftButton); }, 4, 3},
      {"remove current",
       [](PreviewFixture &f) { QTest::mouseClick(f.toolbar().variantButtons()[0]->removeButton, Qt::LeftButton); }, 2,
       0},
      {"remove peeked",
       [](PreviewFixture &f) { QTest::mouseClick(f.toolbar().variantButtons()[2]->removeButton, Qt::LeftButton); }, 2,
       0},
      {"undo", [](PreviewFixture &f) { f.page->undo(); }, 3, 0},
      {"task switch",
       [](PreviewFixture &f) {
         f.window->setTask(nullptr);
         f.window->setTask(f.task.get());
         f.window->showTab(2);
       },
       3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreviewFixture f;
    auto records = threeDistinctVariants(f);
    QPointer<SquareButton> held = pairSwitch(f, 2);
    holdRightOn(held);
    ASSERT_TRUE(f.page->isPeekRunning());
    c.change(f);
    EXPECT_FALSE(f.page->isPeekRunning());
    EXPECT_EQ(f.task->variantCount, c.count);
    EXPECT_EQ(f.task->currentVariantIndex, c.current);
    // The release comes in any case: the application counts the button held until then, and the page's
    // resize watch waits for no button held.
    if (held != nullptr)
      QTest::mouseRelease(held, Qt::RightButton);
    else
      QTest::mouseRelease(f.window.get(), Qt::RightButton);
    runPostedEvents();
    expectVariantRecordsKept(f, records);
    if (c.count == 4) { // the new variant is a copy of the current one's own settings
      EXPECT_TRUE(sameBytes(f.task->variants[3].params(), records.at(1)));
    }
    expectPairsMirrorVariants(f);
  }
}

// The release never comes to the button: the window loses the focus while the button is held.
TEST(PreviewPageToolbar, DeactivatingTheWindowEndsAPeek) {
  PreviewFixture f;
  const auto records = threeDistinctVariants(f);
  QApplication::setActiveWindow(f.window.get());
  holdRightOn(pairSwitch(f, 1));
  ASSERT_TRUE(f.page->isPeekRunning());
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  EXPECT_FALSE(f.page->isPeekRunning());
  expectVariantRecordsKept(f, records);
  expectPairsMirrorVariants(f);
  // A release that comes after all finds no peek.
  QTest::mouseRelease(pairSwitch(f, 1), Qt::RightButton);
  expectVariantRecordsKept(f, records);
  expectPairsMirrorVariants(f);
}

TEST(PreviewPageToolbar, OriginalButtonHoldClickAndTheViewsState) {
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  f.page->onAddDefaultPresetVariantTriggered();
  runPostedEvents();
  ASSERT_TRUE(f.view()->isFilteredPreviewShown());

  holdRightOn(toolbar.originalButton);
  EXPECT_FALSE(f.view()->isFilteredPreviewShown());
  EXPECT_TRUE(toolbar.originalButton->isChecked());
  QTest::mouseRelease(toolbar.originalButton, Qt::RightButton);
  EXPECT_TRUE(f.view()->isFilteredPreviewShown());
  EXPECT_FALSE(toolbar.originalButton->isChecked());

  QTest::mouseClick(toolbar.originalButton, Qt::LeftButton);
  EXPECT_FALSE(f.view()->isFilteredPreviewShown());
  EXPECT_TRUE(toolbar.originalButton->isChecked());
  // No variant shows selected while the original is shown.
  EXPECT_FALSE(pairSwitch(f, 1)->isChecked());
  QTest::mouseClick(toolbar.originalButton, Qt::LeftButton);
  EXPECT_TRUE(f.view()->isFilteredPreviewShown());
  EXPECT_TRUE(pairSwitch(f, 1)->isChecked());

  // The view's own report does not come back to the page as a request.
  emit f.view()->useAltToggled(false);
  EXPECT_TRUE(toolbar.originalButton->isChecked());
  EXPECT_FALSE(pairSwitch(f, 1)->isChecked());
  EXPECT_TRUE(f.view()->isFilteredPreviewShown());
  emit f.view()->useAltToggled(true);
  EXPECT_FALSE(toolbar.originalButton->isChecked());
  EXPECT_TRUE(pairSwitch(f, 1)->isChecked());
}

TEST(PreviewPageToolbar, DigitKeysPickVariantsByNumber) {
  PreviewFixture f;
  threeDistinctVariants(f);
  typeVariantDigit(f, 3);
  EXPECT_EQ(f.task->currentVariantIndex, 2);
  // The current variant's digit goes back to the previous one.
  typeVariantDigit(f, 3);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  // No variant carries 7.
  typeVariantDigit(f, 7);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  EXPECT_EQ(f.task->previousVariantIndex, 2);
  expectPairsMirrorVariants(f);

  // After a removal the numbers stay: 1 and 3 are left, 2 finds nothing.
  f.page->removePresetVariant(1);
  runPostedEvents();
  typeVariantDigit(f, 2);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  typeVariantDigit(f, 3);
  EXPECT_EQ(f.task->currentVariantIndex, 1);
  expectPairsMirrorVariants(f);
}

TEST(PreviewPageToolbar, HoldingTheAddButtonOpensTheAddMenu) {
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  PopupDriver driver;
  QString title;
  AddPresetVariantMenu *menu = toolbar.addPresetVariantMenu();
  QObject::connect(menu, &QMenu::aboutToShow, [&] {
    // The title row is a label, not an entry with a text.
    if (auto *label = menu->findChild<QLabel *>())
      title = label->text();
    driver.chooseNext(QStringLiteral("Default Preset"));
  });
  QTest::mousePress(toolbar.snapshotButton, Qt::LeftButton);
  QElapsedTimer guard;
  guard.start();
  while (!driver.seen && guard.elapsed() < kHangGuardMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QTest::mouseRelease(toolbar.snapshotButton, Qt::LeftButton);
  ASSERT_TRUE(driver.seen);
  EXPECT_EQ(title, QStringLiteral("Add New Variant"));
  EXPECT_TRUE(driver.entries.contains(QStringLiteral("Duplicate")));
  // The menu's choice reached the page: one default variant, and the hold itself added nothing.
  ASSERT_EQ(f.task->variantCount, 2);
  EXPECT_TRUE(sameBytes(f.task->variants[1].params(), builtInDefaultPresets[1]));
  runPostedEvents();
  expectPairsMirrorVariants(f);
}

// Buttons no longer in the list, digits without a variant, and a window without a task do nothing.
TEST(PreviewPageToolbar, StaleButtonsMissingNumbersAndNoTaskDoNothing) {
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  threeDistinctVariants(f);
  QPointer<SquareButton> gone = pairSwitch(f, 2);
  QPointer<QToolButton> goneRemove = toolbar.variantButtons()[2]->removeButton;
  f.page->removePresetVariant(2);
  ASSERT_NE(gone, nullptr); // deleted by the event loop only
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(4, 4), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  emit gone->mousePressed(&right);
  EXPECT_FALSE(f.page->isPeekRunning());
  QMouseEvent left(QEvent::MouseButtonRelease, QPointF(4, 4), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  emit gone->mouseReleased(&left);
  emit goneRemove->clicked();
  EXPECT_EQ(f.task->variantCount, 2);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  runPostedEvents();
  EXPECT_EQ(gone, nullptr);
  typeVariantDigit(f, 5);
  EXPECT_EQ(f.task->currentVariantIndex, 0);
  expectPairsMirrorVariants(f);

  f.window->setTask(nullptr);
  runPostedEvents();
  EXPECT_TRUE(toolbar.variantButtons().empty());
  EXPECT_FALSE(toolbar.snapshotButton->isEnabled());
  typeVariantDigit(f, 1);
  toolbar.onAddPresetVariantClicked();
  holdRightOn(toolbar.originalButton);
  QTest::mouseRelease(toolbar.originalButton, Qt::RightButton);
  EXPECT_EQ(f.task->variantCount, 2);
  // The task comes back with its pairs (the window shows the task's own page first).
  f.window->setTask(f.task.get());
  f.window->showTab(2);
  runPostedEvents();
  expectPairsMirrorVariants(f);
}

// Run by its own ctest entry on a double-density screen; skipped in a run of the binary on a plain one.
TEST(HighDensityPreviewPageToolbar, SmallerIconsAndAnAddButtonOfFixedWidth) {
  if (!isHighDensityScreen()) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) << "the scaled screen counts as plain";
    GTEST_SKIP() << "needs a double-density screen (QT_SCALE_FACTOR=2)";
  }
  PreviewFixture f;
  PreviewPageToolbar &toolbar = f.toolbar();
  toolbar.updateDPI();
  EXPECT_EQ(toolbar.snapshotButton->iconSize(), QSize(12, 12));
  EXPECT_EQ(toolbar.snapshotButton->minimumWidth(), toolbar.snapshotButton->maximumWidth());
  EXPECT_GE(toolbar.snapshotButton->width(), 33);
  EXPECT_EQ(toolbar.putSelectionButton->iconSize(), QSize(17, 15));
  f.page->onAddDefaultPresetVariantTriggered();
  runPostedEvents();
  expectPairsMirrorVariants(f);
  EXPECT_TRUE(toolbar.grab().toImage().save(screenshotPath(
      QStringLiteral("previewpage"), QStringLiteral("preview-page-toolbar-two-variants-light-192.png"))));
}
