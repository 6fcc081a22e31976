// The side panels' test set-up on the live page: the record of the current variant, its undo steps, and
// slider input by key and by mouse.
#pragma once

#include "task/PresetVariant.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "tests/ui/previewpage/PreviewPageFixtures.h"
#include "ui/previewpage/PreviewPage.h"
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"
#include "ui/widgets/Sliders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <functional>
#include <vector>

namespace previewpagetests {

/// The byte offsets at which two records differ.
inline std::vector<size_t> differingBytes(const UserFilterParameters &a, const UserFilterParameters &b) {
  std::vector<size_t> out;
  const auto *pa = reinterpret_cast<const unsigned char *>(&a);
  const auto *pb = reinterpret_cast<const unsigned char *>(&b);
  for (size_t i = 0; i < sizeof a; ++i)
    if (pa[i] != pb[i])
      out.push_back(i);
  return out;
}

/// The live page with both side panels, in the Advanced mode the window starts in.
struct PanelFixture : PreviewFixture {
  PanelFixture()
      : panel(static_cast<PreviewPageAdvancedSidePanel *>(page->advancedSidePanel)),
        simple(static_cast<PreviewPageSimpleSidePanel *>(page->simpleSidePanel)) {}

  PresetVariant &variant() const { return *task->currentVariant; }
  const UserFilterParameters &params() const { return variant().params(); }
  /// Puts `record` into the variant as a load would, and lets the page's preview settle.
  void load(const UserFilterParameters &record) {
    variant().setParams(record, false);
    EXPECT_TRUE(waitForPreview());
  }
  int steps() const {
    int count = 0;
    for (auto *e = variant().newestHistoryEntry(); e != nullptr; e = e->older)
      ++count;
    return count;
  }
  QString lastUndoCaption() const {
    auto *e = variant().currentHistoryEntry();
    return e != nullptr ? e->undoCaption : QString();
  }
  /// Runs `act`, a user's change, and expects it to have written bytes only in [offset, offset + size) as
  /// one undo step whose caption starts with `caption`, and to have started one preview run.
  void expectOneStepWithin(const std::function<void()> &act, size_t offset, size_t size, const QString &caption) {
    const UserFilterParameters before = params();
    const int stepsBefore = steps();
    const int64_t runsBefore = page->preview->threadStartCount();
    act();
    ASSERT_TRUE(waitForPreview());
    const std::vector<size_t> diff = differingBytes(before, params());
    ASSERT_FALSE(diff.empty());
    for (size_t byte : diff) {
      EXPECT_GE(byte, offset);
      EXPECT_LT(byte, offset + size);
    }
    EXPECT_EQ(steps(), stepsBefore + 1);
    EXPECT_TRUE(lastUndoCaption().startsWith(caption)) << lastUndoCaption().toStdString();
    EXPECT_EQ(page->preview->threadStartCount(), runsBefore + 1);
  }
  /// Highest quality with every switch on: no group holds its sliders.
  void loadWithEveryGroupUsable() {
    UserFilterParameters record = params();
    record.qualityMode = 2;
    record.detailRecoveryOn = record.artifactRemovalOn = record.edgeSmoothingOn = record.sharpeningOn = 1;
    load(record);
  }
  /// One keyboard step up, or down at the top of the range.
  static void keyStep(FixedPosSlider *slider) {
    QTest::keyClick(slider, slider->preciseValue() >= slider->maxValue ? Qt::Key_Left : Qt::Key_Right);
  }
  /// The centre of the slider's handle where it stands now.
  static QPoint handleCentre(QSlider *slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_All;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
  }
  /// Presses the mouse on the handle, moves it by each of `offsets` (pixels from the press) and releases it
  /// there; an unreported release reaches the slider with its signals blocked.
  static void drag(FixedPosSlider *slider, const std::vector<int> &offsets, bool reportRelease = true) {
    const QPoint start = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    QPoint at = start;
    for (int dx : offsets) {
      at = start + QPoint(dx, 0);
      // QTest::mouseMove carries no held button, and a slider drags only with one.
      QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(slider, &move);
    }
    if (reportRelease) {
      QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    } else {
      const QSignalBlocker quiet(slider);
      QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    }
  }

  PreviewPageAdvancedSidePanel *panel;
  PreviewPageSimpleSidePanel *simple;
};

} // namespace previewpagetests
