// The profile page's selection feedback: its views, the size text and noise-level hints, the views'
// context menu and the states of the "&Profile" menu entries.
#include "ui/profilepage/ProfilePage.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/ZoltImageOptions.h"
#include "task/SelectionAnalysis.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/viewer/ProfilePageView.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The hints' colours: the light grey line and the yellow-on-red warning box.
const QColor kHintLineColor(220, 220, 220);
const QColor kWarningTextColor(255, 255, 0);
const QColor kWarningBackground(255, 0, 0);

// One row of the table below. Each side but the last is one less than a threshold in sizeText (15
// and 16, 191 and 192, 511 and 512), so a change to one table calls for the same change in the
// other.
struct SizeClassRow {
  int size, penStyle, penWidth;
  QColor frame, outline;
};

// The eight square classes of the profile views, smallest first, with the main view's colours.
const SizeClassRow kSizeClasses[] = {
    {15, Qt::DashLine, 1, QColor(255, 15, 15), QColor(128, 0, 0)},
    {31, Qt::SolidLine, 1, QColor(255, 208, 15), QColor(100, 97, 2)},
    {63, Qt::SolidLine, 2, QColor(255, 208, 15), QColor(100, 97, 2)},
    {127, Qt::SolidLine, 4, QColor(255, 208, 15), QColor(100, 97, 2)},
    {191, Qt::SolidLine, 6, QColor(15, 192, 15), QColor(0, 94, 0)},
    {319, Qt::SolidLine, 8, QColor(15, 192, 15), QColor(0, 94, 0)},
    {511, Qt::SolidLine, 8, QColor(15, 192, 15), QColor(0, 94, 0)},
    {512, Qt::SolidLine, 10, QColor(15, 192, 15), QColor(0, 94, 0)},
};
// The other views of a split layout draw every class in this pair.
const QColor kOtherViewFrame(192, 192, 192);
const QColor kOtherViewOutline(64, 64, 64);
// A placed selection is as large as the views' middle class.
constexpr int kPutSide = 192;

// Smallest sides of building and of fine-tuning from the context menu.
constexpr int kMinBuildSide = 32;
// Matches the text for sides from 16 to 31, "Fine-tuning only": such an area can refine a built
// profile but not start one.
constexpr int kMinFineTuneSide = 16;

} // namespace

// Sizes, pen styles and widths are the same in every view; only the colours depend on isMainView,
// so the main view stands out in a split layout.
ZoomView *ProfilePage::createZoomView(bool isMainView) {
  auto *view = new ProfilePageView(this, isMainView);
  for (const SizeClassRow &row : kSizeClasses) {
    SizeClass c;
    c.size = QSize(row.size, row.size);
    c.penStyle = row.penStyle;
    c.penWidth = row.penWidth;
    c.frameColor = isMainView ? row.frame : kOtherViewFrame;
    c.hasOutline = true;
    c.outlineColor = isMainView ? row.outline : kOtherViewOutline;
    view->addSizeClass(c);
  }
  view->putSize = QSize(kPutSide, kPutSide);
  view->setFrameLightColor(isMainView ? QColor(15, 15, 255) : kOtherViewFrame);
  view->setFrameDarkColor(isMainView ? QColor(15, 15, 128) : kOtherViewOutline);
  return view;
}

// ---- Selection feedback

namespace {

// Picks the text for a selection's side in pixels. The rows run from large to small and the first
// threshold not above the side wins: 200 fails 512 and 320, then meets 192, giving "Size: Good
// (Very Low Freq)" in Advanced mode and "Size: Good" otherwise. Keep the descending order, or a
// small threshold would catch large sides.
QString sizeText(int side, bool advanced) {
  struct Row {
    int from;
    const char *advanced, *beginner;
  };
  static const Row rows[] = {
      {512, QT_TRANSLATE_NOOP("ProfilePage", "Size: Best (Ultra Low Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Best")},
      {320, QT_TRANSLATE_NOOP("ProfilePage", "Size: Good (Ultra Low Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Good")},
      {192, QT_TRANSLATE_NOOP("ProfilePage", "Size: Good (Very Low Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Good")},
      {128, QT_TRANSLATE_NOOP("ProfilePage", "Size: Good (Low Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Good")},
      {64, QT_TRANSLATE_NOOP("ProfilePage", "Size: Small (Mid Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Small")},
      {32, QT_TRANSLATE_NOOP("ProfilePage", "Size: Small (High Freq)"), QT_TRANSLATE_NOOP("ProfilePage", "Size: Small")},
      {16, QT_TRANSLATE_NOOP("ProfilePage", "Size: Fine-tuning only"),
       QT_TRANSLATE_NOOP("ProfilePage", "Size: Too small to profile")},
  };
  for (const Row &row : rows)
    if (side >= row.from)
      return ProfilePage::tr(advanced ? row.advanced : row.beginner);
  // Below 16 there is no text at all.
  return QString();
}

} // namespace

// Works in two phases. While the mouse operation runs, only the hints and control states are
// refreshed; the analysis waits for the final call, which also fills the level indexes and tells
// the equalizer.
void ProfilePage::onSelectionChanged(Bool operationInProgress) {
  if (profileView == nullptr)
    return;
  if (operationInProgress) {
    if (profileView->isSelectionSizeChanging()) {
      const QRect rect = profileView->selectionRect();
      // The shorter side decides: a 300 x 40 selection counts as 40 and reads as small.
      profileView->showHintWarning(kHintLineColor, sizeText(std::min(rect.width(), rect.height()), isAdvanced()));
    } else {
      profileView->hideHintWarning();
    }
    profileView->hideHint();
    if (editorForm != nullptr)
      editorForm->updateControlsState();
    return;
  }
  // Cleared before anything can return, so an empty selection or an analysis without pixels leaves
  // -1 and not the levels of the previous selection.
  std::fill(selectionLevelIndex, selectionLevelIndex + 3, -1);
  if (!profileView->hasSelection()) {
    selectionAnalysis->clear();
    emit eqMeasurementsChanged();
    if (editorForm != nullptr)
      editorForm->updateControlsState();
    return;
  }
  // Has to precede the rest: the channel means come from its area, and updateSelectionHints reads
  // its noise magnitude and channel counts.
  selectionAnalysis->analyze(profileView->selectionRect(), currentTask());
  const Image *area = selectionAnalysis->area.get();
  if (area != nullptr && area->hasPixels) {
    float means[3] = {0.0f, 0.0f, 0.0f};
    area->getMeanValues(&means[0], &means[1], &means[2]);
    for (int i = 0; i < 3; ++i)
      selectionLevelIndex[i] = brightnessLevelIndex(means[i]);
  }
  // Sent only after the three indexes are set, so that receivers find the new selection's levels.
  emit eqMeasurementsChanged();
  updateSelectionHints();
  if (editorForm != nullptr)
    editorForm->updateControlsState();
}

// Shows the results of the last analysis and does not start one. The noise line goes through
// showHintWarning and the coloured warning box through showHint, so the two can be shown or hidden
// independently.
void ProfilePage::updateSelectionHints() {
  if (profileView == nullptr)
    return;
  const QRect rect = profileView->selectionRect();
  if (!profileView->hasSelection() || !selectionAnalysis->valid || areaSizeLevel(rect.width(), rect.height()) < 1.0f) {
    profileView->hideHintWarning();
    profileView->hideHint();
    return;
  }
  const float level = selectionAnalysis->noiseMagnitude;
  QString line = tr("Noise Level: ") + QString::number(static_cast<double>(level), 'f', 1);
  ZITask *task = currentTask();
  const bool building = task != nullptr && !task->threadIdle && task->isBuildingProfile();
  // The comparison with the profile is left out while a build is running and when the selection is
  // exactly the profile's own area.
  if (profileBuilt() && !building && rect != profileArea) {
    float total = 0.0f, base = 0.0f, perFrequency[5], y = 0.0f, cr = 0.0f, cb = 0.0f;
    // Only base is used below; the other values are there because the call fills them all.
    task->profile->noiseLevelSummary(total, base, perFrequency, y, cr, cb);
    // A profile level of 0 (or an engine value that is not finite) has no sound comparison.
    if (base > 0.0f && std::isfinite(base) && std::isfinite(level)) {
      // Signed change against the profile, cut toward zero: level 3 over base 2 gives "(+50%)",
      // and level 2 over base 3 gives -33.3, shown as "(-33%)".
      const double change = std::trunc((static_cast<double>(level) / base - 1.0) * 100.0);
      // The bound keeps the value within int, as converting a larger double would be undefined.
      if (std::isfinite(change) && std::fabs(change) < 1e9)
        line += QString::asprintf(" (%+d%%)", static_cast<int>(change));
    }
  }
  profileView->showHintWarning(kHintLineColor, line);
  // The noise line stays even with profiling warnings switched off; missing options count as
  // switched off.
  if (globalOptions == nullptr || !globalOptions->m_showProfilingWarnings) {
    profileView->hideHint();
    return;
  }
  const int clipped = selectionAnalysis->clippedChannelCount();
  const int nonUniform = selectionAnalysis->nonUniformChannelCount();
  // Spaces around both lines pad the text inside its coloured box, and the ending follows the
  // count: "channel" for one, "channels" for more.
  auto box = [](const QString &kind, const QString &list, int count) {
    return QStringLiteral(" ") + kind + QStringLiteral(" \n ") + list + tr(" channel") +
           (count == 1 ? QStringLiteral(" ") : QStringLiteral("s "));
  };
  // One box at most: clipping takes precedence, and non-uniform channels are named only when none
  // is clipped.
  if (clipped > 0)
    profileView->showHint(kWarningTextColor, kWarningBackground,
                          box(tr("clipping in"), selectionAnalysis->clippedChannels, clipped));
  else if (nonUniform > 0)
    profileView->showHint(kWarningTextColor, kWarningBackground,
                          box(tr("area not uniform in"), selectionAnalysis->nonUniformChannels, nonUniform));
  else
    profileView->hideHint();
}

// ---- Context menu and menu states

void ProfilePage::zoomViewContextMenuRequested(const QPoint &pos) {
  auto *view = qobject_cast<ZoomSelectView *>(sender());
  if (view == nullptr || profileView == nullptr)
    return;
  auto menu = std::make_unique<QMenu>();
  // With the hit code NewSelection the menu offers just the entry that places a selection.
  if (view->hitCode != ZoomSelectView::NewSelection) {
    const QRect rect = currentSelection();
    const bool selected = profileView->hasSelection();
    if (isAdvanced()) {
      QAction *fine = menu->addAction(tr("&Fine-Tune Using Selected Area"));
      connect(fine, &QAction::triggered, this, &ProfilePage::fineTune);
      fine->setEnabled(profileBuilt() && selected && rect.width() >= kMinFineTuneSide &&
                       rect.height() >= kMinFineTuneSide);
    }
    QAction *autoProfileEntry = menu->addAction(tr("&Auto Profile Using Selected Area"));
    connect(autoProfileEntry, &QAction::triggered, this, &ProfilePage::autoBuildProfile);
    // Without a selection the entry stays enabled; the 32-pixel minimum applies only to one that
    // exists, and to both sides.
    autoProfileEntry->setEnabled(!selected || (rect.width() >= kMinBuildSide && rect.height() >= kMinBuildSide));
    menu->addSeparator();
  }
  QAction *put = menu->addAction(tr("&Select Area Here\tDouble Click"));
  // Goes to the view that was clicked, which in a split layout need not be profileView.
  connect(put, &QAction::triggered, view, &ZoomSelectView::onPutSelectionActionTriggered);
  // The clicked point travels with the action, in the viewport's coordinates.
  put->setData(pos);
  // exec returns only once the menu has closed, so the menu can be freed at the end of this
  // function.
  menu->exec(view->viewport()->mapToGlobal(pos));
}

void ProfilePage::updateMenuItemsState() {
  MainMenu *menu = editorForm != nullptr ? editorForm->mainMenu() : nullptr;
  if (menu == nullptr || profileView == nullptr)
    return;
  ZITask *task = currentTask();
  // Short names keep the table readable: i for an image with pixels, p for a built profile, s for
  // a selection, a for Advanced mode.
  const bool i = workingImageHasPixels();
  const bool p = profileBuilt();
  const bool s = profileView->hasSelection();
  const QRect rect = profileView->selectionRect();
  const bool a = isAdvanced();
  const bool undo = task != nullptr && task->profile != nullptr && task->profile->levels.undoAvailable != 0;
  // No selection still allows building but rules out fine-tuning. A 20 x 40 selection is the
  // reverse: fine-tunable, yet too small to build from.
  const bool buildable = !s || (rect.width() >= kMinBuildSide && rect.height() >= kMinBuildSide);
  const bool fineTunable = s && rect.width() >= kMinFineTuneSide && rect.height() >= kMinFineTuneSide;
  const struct {
    QAction *action;
    bool available, enabled;
  } rows[] = {
      {menu->newProfileAction, true, i},
      {menu->loadProfileAction, true, i},
      {menu->autoMatchAction, true, i},
      {menu->smartProfileAction, true, i},
      {menu->saveProfileAction, true, i && p},
      {menu->autoProfileAction, true, i && buildable},
      {menu->autoProfileCalibrationTargetAction, true, i && buildable},
      {menu->autoFineTuneAction, true, i && p},
      {menu->profileViewerAction, true, i && p},
      {menu->fineTuneAction, a, i && p && fineTunable},
      {menu->undoLastFineTuningAction, a, i && p && undo},
      {menu->autoCompleteAction, a, i && p},
      {menu->resetFineTuningAction, a, i && p},
  };
  // Availability follows the mode and enabling follows the current state, so the last four entries
  // are available in Advanced mode only, and even there may be disabled.
  for (const auto &row : rows) {
    menu->setActionAvailable(row.action, row.available);
    row.action->setEnabled(row.enabled);
  }
}
