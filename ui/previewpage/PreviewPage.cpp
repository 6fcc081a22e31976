// The filter settings page: set-up, following the task and the window, and the live preview's runs.
#include "ui/previewpage/PreviewPage.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "task/CustomEventType.h"
#include "task/ZIPreview.h"
#include "task/ZITask.h"
#include "ui/editor/AddPresetVariantMenu.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/previewpage/PreviewPageAdvancedSidePanel.h"
#include "ui/previewpage/PreviewPageSimpleSidePanel.h"
#include "ui/previewpage/PreviewPageToolbar.h"
#include "ui/viewer/PreviewPageView.h"
#include "ui/viewer/ViewerToolbar.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Modes up to Cr Freq in Advanced mode; Normal and the assist mode in Beginner mode.
constexpr int kAdvancedViewerModes = 6;
// `availableViewerModeCount` chooses between the two counts by the window's current mode.
constexpr int kBeginnerViewerModes = 2;

/// The selection size classes every view of the page gets, smallest first.
struct SizeClassRow {
  // Used for both width and height, so each class is a square.
  int side;
  int penStyle;
  int penWidth;
  // Only the main view's frame takes this colour; other views use `kOtherViewFrame` and get an
  // outline.
  QColor mainFrame;
};
const SizeClassRow kSizeClasses[] = {
    {47, Qt::DashLine, 1, QColor(255, 15, 15)},
    {1280, Qt::SolidLine, 2, QColor(15, 15, 255)},
};
const QColor kOtherViewFrame(192, 192, 192);
const QColor kOutline(64, 64, 64);

// Accepts null, so callers can pass an optional image directly.
bool hasPixels(const Image *image) {
  return image != nullptr && image->hasPixels;
}

/// Copies `from` into `to` so that pixel (0, 0) of `to` is `origin` while that of `from` is `at`; `to`
/// covers `size` and holds `from`'s sample type, grey flag and alpha. The rest of `to` is not read: the
/// drawer shows only the part inside the selection rectangle.
void placeImage(const Image &from, const QPoint &at, const QPoint &origin, const QSize &size, Image &to) {
  // Releasing the target keeps an earlier run's pixels from being shown as the new result.
  if (!from.hasPixels || size.isEmpty()) {
    to.release();
    return;
  }
  // The buffer is reused only when size, sample type, grey flag and presence of alpha all match. A
  // mismatch in alpha would make the copy loop skip that plane.
  if (to.width != size.width() || to.height != size.height() || to.sampleType != from.sampleType ||
      to.gray != from.gray || (to.alpha != nullptr) != (from.alpha != nullptr) || !to.hasPixels)
    to.allocate(size.width(), size.height(), from.sampleType, from.gray, from.alpha != nullptr, false);
  // The place of `from`'s first pixel inside `to`: with `at` (120, 50) and `origin` (100, 50),
  // `dx` is 20 and `dy` 0. If `to` is 200 wide, at most 180 columns are copied.
  const int64_t dx = at.x() - origin.x();
  const int64_t dy = at.y() - origin.y();
  const int64_t bps = from.bytesPerSample;
  const int64_t columns = std::min<int64_t>(from.width, to.width - dx);
  const int64_t rows = std::min<int64_t>(from.height, to.height - dy);
  // A source starting left of or above `to` is skipped, not clipped. `takeResultImages` stays
  // clear of this, as its result rectangle lies within the preview rectangle.
  if (dx < 0 || dy < 0 || columns <= 0 || rows <= 0) {
    to.updateChecksum();
    return;
  }
  // A grey image uses plane 0 and alpha only; null entries make the loop skip the colour planes.
  const uint8_t *source[4] = {from.planes[0], from.gray ? nullptr : from.planes[1],
                              from.gray ? nullptr : from.planes[2], from.alpha};
  uint8_t *target[4] = {to.planes[0], to.gray ? nullptr : to.planes[1], to.gray ? nullptr : to.planes[2], to.alpha};
  for (int p = 0; p < 4; ++p) {
    if (source[p] == nullptr || target[p] == nullptr)
      continue;
    // Row offsets are plain width times sample size, so both images must be stored without row
    // padding.
    for (int64_t row = 0; row < rows; ++row)
      std::memcpy(target[p] + ((dy + row) * to.width + dx) * bps, source[p] + row * from.width * bps,
                  static_cast<size_t>(columns * bps));
  }
  to.updateChecksum();
}

} // namespace

// 0 means not registered yet. `event` tests for that before comparing, since 0 is also Qt's type
// for "no event".
int PreviewPage::previewRequestEventType = 0;
int PreviewPage::showDescriptionEventType = 0;

// ---- Construction and set-up

PreviewPage::PreviewPage(QWidget *parent)
    : CommonEditorPage(parent), preview(std::make_unique<ZIPreview>(this)), resultImage(std::make_unique<Image>()),
      peekParameters(defaultFilterParameters) {
  setObjectName(QStringLiteral("previewPage"));
  // Registration has to precede the first request, which posts an event of this type.
  registerCustomEventType(&previewRequestEventType);
  registerCustomEventType(&showDescriptionEventType);
}

PreviewPage::~PreviewPage() {
  // Set before anything is torn down: `onReadyToStartPreview` and `onFinishFilterPreview` return
  // at once when they see it.
  closing = true;
  // The views and the window outlive this part of the page a moment: nothing of theirs reaches it now.
  if (previewView != nullptr)
    disconnect(previewView, nullptr, this, nullptr);
  if (editorForm != nullptr)
    disconnect(editorForm, nullptr, this, nullptr);
  componentImage.reset();
  // Ends a running preview; its late answers find the page closing.
  preview.reset();
  // Released after the preview, so no run is left that could still deliver into it.
  resultImage.reset();
}

void PreviewPage::initPage(BaseFiltrationTaskEditorForm *form) {
  // Works once: a set `editorForm` means the page is already built, and a second pass would double
  // each connection.
  if (form == nullptr || editorForm != nullptr)
    return;
  pageToolbar = new PreviewPageToolbar(this);
  simpleSidePanel = new PreviewPageSimpleSidePanel(this);
  advancedSidePanel = new PreviewPageAdvancedSidePanel(this);
  CommonEditorPage::initPage(form);
  // The cast holds because `createZoomView` makes only `PreviewPageView` objects. `mainView` is
  // read after the base set-up, not before.
  previewView = static_cast<PreviewPageView *>(mainView);

  connect(previewView, &PreviewPageView::previewRectChanged, this, &PreviewPage::onPreviewRectChanged);
  connect(previewView, &ZoomView::useAltToggled, this, &PreviewPage::useAltToggled);
  connect(previewView, &PreviewPageView::previewWillNeedToBeRecalculated, this,
          &PreviewPage::onPreviewWillNeedToBeRecalculated);
  // A run passes through these signals: `restart` leads to `readyToStartPreview`, whose slot
  // starts the calculation with the state of that moment, and `finishedFilterPreview` brings the
  // result back.
  connect(preview.get(), &ZIPreview::readyToStartPreview, this, &PreviewPage::onReadyToStartPreview);
  connect(preview.get(), &ZIPreview::finishedFilterPreview, this, &PreviewPage::onFinishFilterPreview);
  connect(preview.get(), &ZIPreview::isRunningChanged, this, &PreviewPage::onBGCalculationStatusChanged);
  connect(preview.get(), &ZIPreview::progressChanged, this, &PreviewPage::onPreviewProgressChanged);
  connect(form, &BaseFiltrationTaskEditorForm::applyFilterStarted, this, &PreviewPage::onApplyFilterStarted);
  connect(form, &BaseFiltrationTaskEditorForm::applyFilterFinished, this, &PreviewPage::onApplyFilterFinished);
  connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &PreviewPage::onOptionsChanged);
  // Direct, so the slot has finished when the emitting code continues.
  connect(form, &BaseFiltrationTaskEditorForm::getTuningAssistUsed, this, &PreviewPage::onGetTuningAssistUsed,
          Qt::DirectConnection);
  // The overload without arguments drops the old picture at once, as it belongs to the previous
  // viewer mode.
  connect(this, &CommonEditorPage::viewerModeChanged, this, qOverload<>(&PreviewPage::requestPreviewImages));

  if (MainMenu *menu = form->mainMenu()) {
    connect(menu->undoLastChangeAction, &QAction::triggered, this, &PreviewPage::undo);
    connect(menu->redoLastChangeAction, &QAction::triggered, this, &PreviewPage::redo);
    connect(menu->resetNoiseFilterAction, &QAction::triggered, this, &PreviewPage::resetFilterSettings);
    connect(menu->resetSharpeningAction, &QAction::triggered, this, &PreviewPage::resetSharpeningSettings);
    connect(menu->resetAllFilterAction, &QAction::triggered, this, &PreviewPage::resetFilter);
    connect(menu->loadFilterPresetAction, &QAction::triggered, this, qOverload<>(&PreviewPage::loadPreset));
    connect(menu->saveFilterPresetAction, &QAction::triggered, this, &PreviewPage::savePreset);
    connect(menu->setDefaultPresetAction, &QAction::triggered, this, &PreviewPage::saveAsDefaultPreset);
    connect(menu->presetDescriptionAction, &QAction::triggered, this, &PreviewPage::showPresetInfoEditDialog);
    connectAddPresetVariantMenu(menu->addPresetVariantMenu);
  }
  if (auto *toolbar = qobject_cast<PreviewPageToolbar *>(pageToolbar)) {
    connectAddPresetVariantMenu(toolbar->addPresetVariantMenu());
    connect(toolbar, &PreviewPageToolbar::putSelectionRequested, this, &PreviewPage::onToolbarPutSelectionRequested);
  }
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &PreviewPage::onStylistStyleChanged);
}

// The main menu and the toolbar each have such a menu; both lead to the same slots, so a variant
// is added the same way from either. Null is accepted.
void PreviewPage::connectAddPresetVariantMenu(AddPresetVariantMenu *add) {
  if (add == nullptr)
    return;
  connect(add, &AddPresetVariantMenu::presetVariantFileQuicklySelected, this,
          &PreviewPage::onPresetVariantFileQuicklySelected);
  connect(add, &AddPresetVariantMenu::addDefaultPresetVariantTriggered, this,
          &PreviewPage::onAddDefaultPresetVariantTriggered);
  connect(add, &AddPresetVariantMenu::addPresetVariantTriggered, this, &PreviewPage::onAddPresetVariantTriggered);
  connect(add, &AddPresetVariantMenu::addPresetVariantFromFileTriggered, this,
          &PreviewPage::onAddPresetVariantFromFileTriggered);
}

void PreviewPage::restoreViewerMode() {
  // Without stored values the mode is 0 and the layout -1.
  const int mode = readSettingInt(userSettings, "ViewerMode_Preview", 0);
  const int layout = readSettingInt(userSettings, "ViewerLayout_Preview", -1);
  setViewerMode(mode, layout, false);
}

void PreviewPage::saveViewerMode() {
  writeSettingInt(userSettings, "ViewerMode_Preview", viewerMode);
  writeSettingInt(userSettings, "ViewerLayout_Preview", viewerLayout);
}

int PreviewPage::availableViewerModeCount() {
  // Before `initPage` has set the window, the page counts as being in Beginner mode.
  return editorForm != nullptr && editorForm->isAdvancedMode() ? kAdvancedViewerModes : kBeginnerViewerModes;
}

void PreviewPage::updateViewerModesState() {
  // The base goes first; the names set below then replace the ones it gave.
  CommonEditorPage::updateViewerModesState();
  if (viewerToolbar == nullptr)
    return;
  const QString normal = tr("Normal (default)");
  const QString assist = tr("Preview Assist");
  viewerToolbar->setViewerModeText(qMakePair(0, 0), normal);
  viewerToolbar->setViewerModeText(qMakePair(1, 0), assist);
  // The main menu is renamed only while this page is the shown one. `isShown` also guarantees that
  // `editorForm` is not null here.
  if (isShown() && editorForm->mainMenu() != nullptr && editorForm->mainMenu()->viewerModeMenu != nullptr) {
    editorForm->mainMenu()->viewerModeMenu->setActionText(qMakePair(0, 0), normal);
    editorForm->mainMenu()->viewerModeMenu->setActionText(qMakePair(1, 0), assist);
  }
}

ZoomView *PreviewPage::createZoomView(bool isMainView) {
  auto *view = new PreviewPageView(this, isMainView);
  // Classes are added smallest first, the order the table keeps; a new row has to respect it.
  for (const SizeClassRow &row : kSizeClasses) {
    SizeClass c;
    c.size = QSize(row.side, row.side);
    c.penStyle = row.penStyle;
    c.penWidth = row.penWidth;
    c.frameColor = isMainView ? row.mainFrame : kOtherViewFrame;
    c.hasOutline = !isMainView;
    c.outlineColor = kOutline;
    view->addSizeClass(c);
  }
  return view;
}

// ---- Small queries

bool PreviewPage::isShown() {
  return editorForm != nullptr && editorForm->isCurrentPage(this);
}

bool PreviewPage::sourceHasPixels() const {
  ZITask *task = currentTask();
  return task != nullptr && hasPixels(task->source.get());
}

bool PreviewPage::profileBuilt() const {
  ZITask *task = currentTask();
  return task != nullptr && task->profile != nullptr && task->profile->built != 0;
}

// The filter needs both: pixels to work on and a noise profile that has been built.
bool PreviewPage::isReady() const {
  return sourceHasPixels() && profileBuilt();
}

PresetVariant *PreviewPage::currentVariant() const {
  ZITask *task = currentTask();
  return task != nullptr ? task->currentVariant : nullptr;
}

const Image *PreviewPage::sourceFrame() const {
  ZITask *task = currentTask();
  // The index may lie outside the slots, which gives null; a slot can be empty as well, so callers
  // check the result either way.
  if (task == nullptr || task->currentFrameIndex < 0 || task->currentFrameIndex >= ZITask::kFrameSlots)
    return nullptr;
  return task->frames[task->currentFrameIndex];
}

QRect PreviewPage::expectedResultRect() const {
  const Image *frame = sourceFrame();
  ZITask *task = currentTask();
  if (previewView == nullptr || frame == nullptr || task == nullptr)
    return QRect();
  // In a 1000 x 800 frame, a 200 x 200 preview at (900, 700) shrinks to 100 x 100. A mask
  // rectangle covering x 950 to 999 over the full height then cuts it to 50 x 100 at (950, 700).
  QRect rect = previewView->previewRect().intersected(
      QRect(0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height)));
  // A mask without pixels doesn't limit the result.
  if (task->maskImage != nullptr && task->maskImage->hasPixels)
    rect = rect.intersected(task->maskRect);
  return rect;
}

bool PreviewPage::mayShowFreqImage() {
  // While a new preview is owed, a frequency image would be paired with an outdated result, so it
  // has to wait.
  return !previewPending;
}

bool PreviewPage::isBGCalculationRunning() {
  // `preview` is checked because the destructor resets it, and `reset` clears the pointer before
  // it deletes the object.
  return CommonEditorPage::isBGCalculationRunning() || (preview != nullptr && preview->isRunning());
}

// ---- Following the task and the window

void PreviewPage::connectTask(ZITask *task, bool doConnect) {
  // This list must mirror the connections below: a signal left out here would let a task that is
  // no longer current keep driving the page.
  if (!doConnect) {
    disconnect(task, &ZITask::profileChanged, this, &PreviewPage::onProfileChanged);
    disconnect(task, &ZITask::presetChanged, this, &PreviewPage::onPresetChanged);
    disconnect(task, &ZITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged);
    disconnect(task, &ZITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated);
    disconnect(task, &ZITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved);
    return;
  }
  connect(task, &ZITask::profileChanged, this, &PreviewPage::onProfileChanged);
  connect(task, &ZITask::presetChanged, this, &PreviewPage::onPresetChanged);
  connect(task, &ZITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged);
  connect(task, &ZITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated);
  connect(task, &ZITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved);
}

void PreviewPage::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  // The window already names the new task: the peek ends on the old one's variant.
  endPeekOn(oldTask != nullptr ? oldTask->currentVariant : nullptr);
  // The selection belongs to the old task's image, so it goes before the base switches over.
  if (previewView != nullptr)
    previewView->clearSelection();
  CommonEditorPage::onTaskChanged(oldTask, newTask);
  if (oldTask != nullptr) {
    // The run reads the old task's images: it ends before the task may go.
    preview->stop(true);
    // Follows the stop, so the old task is let go only when no run is reading it.
    connectTask(oldTask, false);
  }
  if (newTask != nullptr)
    connectTask(newTask, true);
}

void PreviewPage::onAfterTaskChanged() {
  ZITask *task = currentTask();
  // The name is shown only when there is a choice: with a single variant the caption stays empty.
  caption = task != nullptr && task->variantCount >= 2 && task->currentVariant != nullptr
                ? task->currentVariant->shortName()
                : QString();
  if (previewView != nullptr)
    previewView->setVariantName(caption);
}

void PreviewPage::onCurrentViewIndexChanged() {
  CommonEditorPage::onCurrentViewIndexChanged();
  if (!isShown()) {
    // A hidden page does no work: the peek ends, the run is stopped and the progress display is
    // cleared with -1.
    endPresetVariantPeek();
    preview->stop(false);
    if (previewView != nullptr)
      previewView->setProgress(-1);
    return;
  }
  if (MainMenu *menu = editorForm->mainMenu())
    menu->exchangeShortcuts(menu->undoLastFineTuningAction, menu->undoLastChangeAction);
  // Makes up for requests that `postPreviewRequest` only noted while the page was hidden, and for
  // runs that failed.
  if (previewPending)
    requestPreviewImages(false);
}

void PreviewPage::onResizeFinished() {
  CommonEditorPage::onResizeFinished();
  requestPreviewImages(false);
}

void PreviewPage::onApplyFilterStarted() {
  preview->stop(false);
}

void PreviewPage::onApplyFilterFinished(ZITask *task, Bool success) {
  // `onApplyFilterStarted` stopped the preview; after a failed apply the current task still needs
  // one, so it is asked for again.
  if (!success && task != nullptr && task == currentTask())
    requestPreviewImages(false);
}

void PreviewPage::onOptionsChanged() {
  // Posts without clearing the view, so the old preview stays visible until the new one is ready.
  postPreviewRequest();
}

void PreviewPage::onProfileChanged(ZITask *, Bool dataChanged, Bool, Bool, Bool, Bool) {
  if (dataChanged)
    requestPreviewImages(false);
}

void PreviewPage::onSrcImageChanged(bool mainImageChanged) {
  CommonEditorPage::onSrcImageChanged(mainImageChanged);
  // Also holds back frequency images, through `mayShowFreqImage`, until a run has delivered for
  // the new source.
  previewPending = true;
  if (!mainImageChanged)
    postPreviewRequest();
}

void PreviewPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                        const ImageWithLevels *freqImg) {
  CommonEditorPage::onSrcFreqImageChanged(channel, mode, freqImg);
  ZITask *task = currentTask();
  // Covers the case where the preview was finished first: `onFinishFilterPreview` held the result
  // back for want of this frequency image, and it is shown now.
  if (previewView == nullptr || task == nullptr || !mayShowFreqImage() || !hasPixels(resultImage.get()))
    return;
  const FreqImage::Channel wanted = freqImageChannelOfViewerMode(viewerMode);
  // The image that arrived may be of another channel or mode, so the one the current viewer mode
  // needs is looked up again.
  if (wanted != FreqImage::NoChannel &&
      (task->freqImage == nullptr ||
       task->freqImage->freqImage(wanted, static_cast<FreqImage::Mode>(freqImageMode())) == nullptr))
    return;
  previewView->setPreviewImage(previewView->previewRect(), resultImage.get(), componentImage.get(), caption);
  previewView->setImageUpdating(false);
}

// ---- Requests and runs

void PreviewPage::postPreviewRequest() {
  // Posting lets the caller finish its changes before the run is prepared. If the page is hidden
  // or has no source, the request is only noted in `previewPending`.
  if (sourceHasPixels() && isShown())
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(previewRequestEventType)));
  else
    previewPending = true;
}

void PreviewPage::requestPreviewImages(bool keepPreviewUntilCalculated) {
  // Null images take the outdated preview off the view at once; with `keepPreviewUntilCalculated`
  // it stays until the new result replaces it.
  if (!keepPreviewUntilCalculated && sourceHasPixels() && isShown() && previewView != nullptr)
    previewView->setPreviewImage(previewView->previewRect(), nullptr, nullptr, caption);
  postPreviewRequest();
}

void PreviewPage::requestPreviewImages() {
  requestPreviewImages(false);
}

bool PreviewPage::event(QEvent *e) {
  const int type = e->type();
  // The release of a held variant button goes to another window now, or never comes.
  if (type == QEvent::WindowDeactivate)
    endPresetVariantPeek();
  // No run starts here: the view refreshes its rectangle, and its `previewRectChanged` signal
  // leads to `preview->restart()`. The conditions are tested again because the page may have been
  // hidden since the event was posted.
  if (previewRequestEventType != 0 && type == previewRequestEventType) {
    if (sourceHasPixels() && isShown() && previewView != nullptr)
      previewView->refreshPreviewRect();
    return true;
  }
  if (showDescriptionEventType != 0 && type == showDescriptionEventType) {
    showLoadedPresetDescription();
    return true;
  }
  return CommonEditorPage::event(e);
}

void PreviewPage::onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice) {
  // While the view asks for a delay, nothing is restarted; a later signal without the flag does
  // it.
  if (!delayPreviewUntilFurtherNotice && isShown())
    preview->restart();
}

void PreviewPage::onPreviewWillNeedToBeRecalculated() {
  preview->stop(false);
}

void PreviewPage::onReadyToStartPreview() {
  ZITask *task = currentTask();
  if (closing || task == nullptr || editorForm == nullptr || previewView == nullptr)
    return;
  const QRect rect = previewView->previewRect();
  // Checked here and not only at the request, because page, source or profile may have changed in
  // between. An empty `QRect` has its right edge left of its left one, which the last comparisons
  // catch.
  if (editorForm->currentPageIndex() != 2 || !sourceHasPixels() || !profileBuilt() || rect.left() > rect.right() ||
      rect.top() > rect.bottom() || isResizing())
    return;
  // Read again in `onFinishFilterPreview` for the operation time, so it must start just before the
  // run.
  stopwatch.start();
  preview->startPreview(task, rect, freqImageChannelOfViewerMode(viewerMode));
}

void PreviewPage::onPreviewProgressChanged(float progress) {
  // Rounds to the nearest whole percent: 0.254 gives 25 and 0.496 gives 50.
  if (previewView != nullptr)
    previewView->setProgress(static_cast<int>(std::floor(progress * 100.0f + 0.5f)));
}

bool PreviewPage::takeResultImages(const QRect &resultRect) {
  // The stored images always cover the whole preview rectangle, even when the run calculated only
  // a part of it.
  const QRect target = previewView->previewRect();
  const Image &filtered = preview->filteredResult();
  // The view draws the preview from the preview rectangle's top-left; the run's image starts at its own
  // rectangle's, which the host's selection may cut further in.
  if (resultRect.topLeft() == target.topLeft() && filtered.width == target.width() &&
      filtered.height == target.height())
    resultImage->copyFrom(filtered);
  else
    placeImage(filtered, resultRect.topLeft(), target.topLeft(), target.size(), *resultImage);
  resultImage->updateChecksum();

  const Image &component = preview->componentResult();
  if (!component.hasPixels)
    return false;
  // A new object is made when none exists or the size differs. The caller is told, because the
  // view may still have been given the old one.
  const bool created =
      componentImage == nullptr || componentImage->width != target.width() || componentImage->height != target.height();
  if (created)
    componentImage = std::make_unique<Image>();
  // Placed with the same offsets as the filtered image, so the two match pixel for pixel in the
  // view.
  placeImage(component, resultRect.topLeft(), target.topLeft(), target.size(), *componentImage);
  return created;
}

void PreviewPage::onFinishFilterPreview(Bool success, Uint32 srcHash) {
  if (closing)
    return;
  // A failed run leaves the request open; showing the page again repeats it.
  if (!success) {
    previewPending = true;
    return;
  }
  ZITask *task = currentTask();
  const Image *frame = sourceFrame();
  // The stamp ties the result to the frame's content: if the pixels changed during the run, the
  // result is dropped.
  if (task == nullptr || previewView == nullptr || !hasPixels(frame) || frame->contentStamp != srcHash)
    return;
  const QRect resultRect = preview->resultRect();
  // A result for another rectangle is out of date, for instance after the selection was moved
  // while the run went on.
  if (resultRect != expectedResultRect() || isResizing())
    return;

  // Must be cleared before `mayShowFreqImage` is asked below, which refuses as long as it is set.
  previewPending = false;
  const bool newComponent = takeResultImages(resultRect);
  const Image *shown = hasPixels(resultImage.get()) ? resultImage.get() : nullptr;
  const FreqImage::Channel channel = freqImageChannelOfViewerMode(viewerMode);
  const ImageWithLevels *freq = channel != FreqImage::NoChannel && task->freqImage != nullptr
                                    ? task->freqImage->freqImage(channel, static_cast<FreqImage::Mode>(freqImageMode()))
                                    : nullptr;
  // In a frequency mode the result is shown only together with its frequency image; if that is
  // still missing, `onSrcFreqImageChanged` shows both later.
  if (mayShowFreqImage() && (channel == FreqImage::NoChannel || freq != nullptr)) {
    if (channel != FreqImage::NoChannel)
      previewView->setFreqImage(freqImageCopy.hasPixels ? &freqImageCopy : freq);
    previewView->setPreviewImage(previewView->previewRect(), shown, componentImage.get(), caption);
    previewView->setImageUpdating(false);
  } else if (newComponent) {
    // The old component image was deleted when the new one took its place, so the view is handed
    // null instead of keeping a pointer to it.
    previewView->setPreviewImage(previewView->previewRect(), shown, nullptr, caption);
  }
  editorForm->setLastOperationTime(QStringLiteral("Preview"), static_cast<int>(stopwatch.elapsedMs()));
  // Comes last: the page has its own copies by now, and the references from `filteredResult` and
  // `componentResult` are no longer used.
  preview->releaseImages(true, true);
}

// ---- Filtered or unfiltered view, selection placement, style

void PreviewPage::setAutoPreviewEnabled(bool isEnabled) {
  // Nothing happens when the view is already in the wanted state, so a repeated call doesn't stop
  // a run.
  if (previewView == nullptr || previewView->isFilteredPreviewShown() == isEnabled)
    return;
  if (isEnabled) {
    previewView->showFilteredPreview();
  } else {
    // The run is stopped before the view hides its result, as nobody would see it.
    preview->stop(false);
    previewView->hideFilteredPreview();
  }
}

void PreviewPage::setAutoPreviewDisabled(bool isDisabled) {
  // The inverse form, for callers that report "disabled" instead of "enabled".
  setAutoPreviewEnabled(!isDisabled);
}

void PreviewPage::enableAutoPreview() {
  setAutoPreviewEnabled(true);
}

void PreviewPage::disableAutoPreview() {
  setAutoPreviewEnabled(false);
}

void PreviewPage::zoomViewContextMenuRequested(const QPoint &pos) {
  // The menu acts on the view that sent the request; a direct call, which has no sender, falls
  // back to the main view.
  auto *view = qobject_cast<ZoomSelectView *>(sender());
  if (view == nullptr)
    view = previewView;
  if (view == nullptr)
    return;
  QMenu menu(this);
  QAction *put = menu.addAction(tr("&Select Preview Area Here\tDouble Click"));
  // The position travels with the action, still in the viewport's coordinates; only the menu
  // itself is placed in screen coordinates.
  put->setData(pos);
  connect(put, &QAction::triggered, view, &ZoomSelectView::onPutSelectionActionTriggered);
  // `exec` blocks until a choice is made, so the menu can live on the stack.
  menu.exec(view->viewport()->mapToGlobal(pos));
}

void PreviewPage::onToolbarPutSelectionRequested() {
  if (previewView == nullptr)
    return;
  const QRectF area = previewView->visibleImageArea(0);
  // An area starting at x 100 and 400 wide has its centre at 300. The point is in scene
  // coordinates and is mapped to the view's before the selection is placed.
  const QPointF centre(area.x() + area.width() / 2, area.y() + area.height() / 2);
  previewView->putSelection(previewView->mapFromScene(centre));
}

void PreviewPage::onStylistStyleChanged() {
  // Either panel may be null here, when the style changes before `initPage` has made them.
  for (CommonSidePanel *panel : {advancedSidePanel, simpleSidePanel}) {
    if (panel == nullptr)
      continue;
    // A new parent makes the panel take the new style sheet.
    panel->hide();
    panel->setParent(nullptr);
    panel->setParent(this);
  }
  // Changing the parent leaves a widget hidden, so the panel that fits the current editor mode has
  // to be put back in place.
  embedSidePanelAccordingToEditorMode();
}
