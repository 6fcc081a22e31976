// The profile page: set-up, following the task and the source image, the profiling runs and their progress.
#include "ui/profilepage/ProfilePage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "task/CustomEventType.h"
#include "task/SelectionAnalysis.h"
#include "task/SmartProfiler.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"
#include "ui/profilepage/ProfilePageToolbar.h"
#include "ui/viewer/ProfilePageView.h"
#include "ui/viewer/ViewerToolbar.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <cmath>

namespace {

// Modes 0 and 1 only in Beginner mode: "Normal" and the assist mode.
constexpr int kAdvancedViewerModes = 6;
constexpr int kBeginnerViewerModes = 2;
// The smallest working image the automatic search can work on.
constexpr int kMinSearchImageSide = 64;

// Null counts as having no pixels, so callers can hand over the result of workingImage() unchecked
// and use the image once this returns true.
bool hasPixels(const Image *image) {
  return image != nullptr && image->hasPixels;
}

} // namespace

// QRect counts its corners as inside, so both sides here come out as -2 - 0 + 1 = -1. The null
// rectangle QRect() has sides of 0, so comparing profileArea with this value tells a search that
// has started from having no area at all.
const QRect ProfilePage::kSearchArea(QPoint(0, 0), QPoint(-2, -2));
// One id shared by all profile pages. Zero means not registered yet, and event() tests for that
// before comparing types.
int ProfilePage::pendingStepsEventType = 0;

// ---- Construction and set-up

ProfilePage::ProfilePage(QWidget *parent) : CommonEditorPage(parent), selectionAnalysis(new SelectionAnalysis) {
  setObjectName(QStringLiteral("profilePage"));
  // Must run before the page posts or receives a pending-steps event, because the posts in
  // onSrcImageChanged() and loadDefaultProfileOnSetSrcImage() read the id straight from this
  // static.
  registerCustomEventType(&pendingStepsEventType);
}

ProfilePage::~ProfilePage() {
  // The toolbar and side panels are created with the page as parent and go with it through Qt; the
  // analysis object has no parent and is freed by hand.
  delete selectionAnalysis;
}

void ProfilePage::initPage(BaseFiltrationTaskEditorForm *form) {
  // A page that already has its form returns here, so a second call cannot connect the signals
  // twice and make each command run twice.
  if (form == nullptr || editorForm != nullptr)
    return;
  pageToolbar = new ProfilePageToolbar(this);
  simpleSidePanel = new ProfilePageSimpleSidePanel(this);
  advancedSidePanel = new ProfilePageAdvancedSidePanel(this);
  CommonEditorPage::initPage(form);
  // Read after the base set-up, not before. The cast is unchecked, so mainView has to be a
  // ProfilePageView; a null mainView stays null, which is why later code tests profileView.
  profileView = static_cast<ProfilePageView *>(mainView);

  connect(profileView, &ZoomView::selectionChanged, this, &ProfilePage::onSelectionChanged);
  connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &ProfilePage::onOptionsChanged);
  MainMenu *menu = form->mainMenu();
  // A form without a main menu still gets a working page: the selection and option signals are
  // already connected above.
  if (menu == nullptr)
    return;
  connect(menu->newProfileAction, &QAction::triggered, this, &ProfilePage::newProfile);
  // loadProfile is overloaded; the empty qOverload picks the version without a file name, and the
  // action's checked argument is dropped.
  connect(menu->loadProfileAction, &QAction::triggered, this, qOverload<>(&ProfilePage::loadProfile));
  connect(menu->autoMatchAction, &QAction::triggered, this, &ProfilePage::autoMatchProfile);
  connect(menu->saveProfileAction, &QAction::triggered, this, &ProfilePage::saveProfile);
  connect(menu->autoProfileAction, &QAction::triggered, this, &ProfilePage::autoBuildProfile);
  connect(menu->autoProfileCalibrationTargetAction, &QAction::triggered, this,
          &ProfilePage::autoBuildProfileWithCalibrationTarget);
  connect(menu->smartProfileAction, &QAction::triggered, this, &ProfilePage::smartProfile);
  connect(menu->autoFineTuneAction, &QAction::triggered, this, &ProfilePage::autoFineTune);
  connect(menu->fineTuneAction, &QAction::triggered, this, &ProfilePage::fineTune);
  connect(menu->undoLastFineTuningAction, &QAction::triggered, this, &ProfilePage::undoLastMeasurement);
  connect(menu->autoCompleteAction, &QAction::triggered, this, &ProfilePage::autoComplete);
  connect(menu->resetFineTuningAction, &QAction::triggered, this, &ProfilePage::resetEqualizer);
  connect(menu->profileViewerAction, &QAction::triggered, this, &ProfilePage::showProfileViewer);
}

void ProfilePage::restoreViewerMode() {
  // Mode 1 is the assist mode, the one captioned as the default in updateViewerModesState(). The
  // keys must stay the same as in saveViewerMode(), or a saved choice is not found again.
  const int mode = readSettingInt(userSettings, "ViewerMode_Profile", 1);
  const int layout = readSettingInt(userSettings, "ViewerLayout_Profile", 1);
  setViewerMode(mode, layout, false);
}

void ProfilePage::saveViewerMode() {
  writeSettingInt(userSettings, "ViewerMode_Profile", viewerMode);
  writeSettingInt(userSettings, "ViewerLayout_Profile", viewerLayout);
}

int ProfilePage::availableViewerModeCount() {
  // Modes are numbered from 0, so Advanced allows 0 to 5 and Beginner 0 and 1. A page without a
  // form counts as Beginner, see isAdvanced().
  return isAdvanced() ? kAdvancedViewerModes : kBeginnerViewerModes;
}

int ProfilePage::freqImageMode() {
  return FreqImage::ProfilePageMode;
}

void ProfilePage::updateViewerModesState() {
  // The base goes first so that the two captions set below are the ones that remain.
  CommonEditorPage::updateViewerModesState();
  if (viewerToolbar == nullptr)
    return;
  const QString normal = tr("Normal");
  const QString assist = tr("Profile Assist (default)");
  viewerToolbar->setViewerModeText(qMakePair(0, 0), normal);
  viewerToolbar->setViewerModeText(qMakePair(1, 0), assist);
  // The main menu belongs to the window, so its entries are renamed only while this page is the
  // current one.
  if (editorForm->isCurrentPage(this) && editorForm->mainMenu() != nullptr &&
      editorForm->mainMenu()->viewerModeMenu != nullptr) {
    editorForm->mainMenu()->viewerModeMenu->setActionText(qMakePair(0, 0), normal);
    editorForm->mainMenu()->viewerModeMenu->setActionText(qMakePair(1, 0), assist);
  }
}

// ---- Small queries

Image *ProfilePage::workingImage() const {
  ZITask *task = currentTask();
  // The index is checked before it is used: valid slots run from 0 to kFrameSlots - 1. A slot in
  // range may still hold null, so the result needs a test as well.
  if (task == nullptr || task->currentFrameIndex < 0 || task->currentFrameIndex >= ZITask::kFrameSlots)
    return nullptr;
  return task->frames[task->currentFrameIndex];
}

bool ProfilePage::workingImageHasPixels() const {
  return hasPixels(workingImage());
}

bool ProfilePage::profileBuilt() const {
  ZITask *task = currentTask();
  // A task can hold a profile object that has not been built yet, so existence alone is not
  // enough.
  return task != nullptr && task->profile != nullptr && task->profile->built != 0;
}

bool ProfilePage::isAdvanced() const {
  // Editor mode 0 is Beginner; every other value is treated as Advanced.
  return editorForm != nullptr && editorForm->editorMode() != 0;
}

QRect ProfilePage::currentSelection() const {
  // The view keeps its last rectangle after a clear; without a selection every gate sees 0 x 0.
  if (profileView == nullptr || !profileView->hasSelection())
    return QRect();
  return profileView->selectionRect();
}

void ProfilePage::clearProgressDisplay() {
  if (editorForm != nullptr)
    editorForm->updateWindowTitle(QString(), -1);
  if (profileView != nullptr)
    profileView->setProgress(-1);
}

// ---- Following the current task

void ProfilePage::connectTask(ZITask *task, bool doConnect) {
  // This list and the one below must name the same signals. One that is connected but not
  // disconnected would let a task that is no longer current keep driving the page.
  if (!doConnect) {
    disconnect(task, &ZITask::finishedFindBuildAndTune, this, &ProfilePage::onFinishedFindBuildAndTune);
    disconnect(task, &ZITask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
    disconnect(task, &ZITask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
    disconnect(task, &ZITask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
    disconnect(task, &ZITask::finishedPrepareProfileInBG, this, &ProfilePage::onFinishedPrepareProfileInBG);
    disconnect(task, &ZITask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
    disconnect(task, &ZITask::profileChanged, this, &ProfilePage::onProfileChanged);
    disconnect(task, &ZITask::finishedSmartProfile, this, &ProfilePage::onFinishedSmartProfile);
    return;
  }
  // The default connection type calls the slot directly when the signal is emitted in the page's
  // own thread. This one depends on it, because the slot answers through a Bool reference; a
  // queued call would come too late for the emitter.
  connect(task, &ZITask::finishedFindBuildAndTune, this, &ProfilePage::onFinishedFindBuildAndTune);
  connect(task, &ZITask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
  connect(task, &ZITask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
  connect(task, &ZITask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
  connect(task, &ZITask::finishedPrepareProfileInBG, this, &ProfilePage::onFinishedPrepareProfileInBG);
  connect(task, &ZITask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
  connect(task, &ZITask::profileChanged, this, &ProfilePage::onProfileChanged);
  connect(task, &ZITask::finishedSmartProfile, this, &ProfilePage::onFinishedSmartProfile);
}

void ProfilePage::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  CommonEditorPage::onTaskChanged(oldTask, newTask);
  if (oldTask != nullptr) {
    connectTask(oldTask, false);
    // The window already answers the new task; the old one's own image decides.
    const Image *oldImage = nullptr;
    if (oldTask->currentFrameIndex >= 0 && oldTask->currentFrameIndex < ZITask::kFrameSlots)
      oldImage = oldTask->frames[oldTask->currentFrameIndex];
    // The selection is parked in the task being left, and restorePendingSelection() takes it back
    // when that task is current again. The auto-placed flag travels with it, so a found area does
    // not return as one drawn by hand.
    if (hasPixels(oldImage) && profileView != nullptr && profileView->hasSelection())
      oldTask->setPendingSelection(profileView->selectionRect(), profileView->isSelectionAutoPlaced());
    if (profileView != nullptr)
      profileView->setProgress(-1);
  }
  if (newTask != nullptr)
    connectTask(newTask, true);
}

void ProfilePage::restorePendingSelection() {
  ZITask *task = currentTask();
  bool autoPlaced = false;
  QRect pending;
  const bool wasPending = task != nullptr && task->takePendingSelection(pending, autoPlaced);
  // With nothing pending, profileArea falls back to the null rectangle, while the view's own
  // selection is left as it is.
  profileArea = wasPending ? pending : QRect();
  if (wasPending && profileView != nullptr)
    profileView->setSelection(profileArea, autoPlaced);
}

void ProfilePage::onAfterTaskChanged() {
  restorePendingSelection();
}

void ProfilePage::onFinishedPrepareProfileInBG(ZITask *task) {
  // Background work can finish for a task that is no longer shown; restoring then would overwrite
  // the area that belongs to the current one.
  if (task != nullptr && task == currentTask())
    restorePendingSelection();
}

void ProfilePage::onProfileChanged() {
  if (editorForm != nullptr)
    editorForm->updateControlsState();
  updateSelectionHints();
}

void ProfilePage::onOptionsChanged() {
  updateSelectionHints();
}

void ProfilePage::onEditorModeChanged() {
  updateSelectionHints();
  CommonEditorPage::onEditorModeChanged();
}

void ProfilePage::onCurrentViewIndexChanged() {
  if (editorForm != nullptr && editorForm->isCurrentPage(this)) {
    MainMenu *menu = editorForm->mainMenu();
    // The two undo commands trade shortcuts when this page comes to the front. Leaving the page
    // takes the other branch, which just hides the progress bar.
    if (menu != nullptr)
      menu->exchangeShortcuts(menu->undoLastChangeAction, menu->undoLastFineTuningAction);
  } else if (profileView != nullptr) {
    profileView->setProgress(-1);
  }
  CommonEditorPage::onCurrentViewIndexChanged();
}

// ---- Source image changes and the pending steps

void ProfilePage::onSrcImageChanged(bool mainImageChanged) {
  CommonEditorPage::onSrcImageChanged(mainImageChanged);
  if (mainImageChanged) {
    // Whatever area was known referred to the previous image, so it is dropped before the
    // automatic steps are queued.
    profileArea = kSearchArea;
    // Posted instead of called, so that the steps start from the event loop after the image change
    // has been fully handled. The event must come from the heap because Qt's queue takes ownership
    // and deletes it.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(pendingStepsEventType)),
                                Qt::NormalEventPriority);
  } else if (profileView != nullptr && profileView->hasSelection()) {
    // The same rectangle now covers different pixels, so the selection is handled again as if it
    // had just been completed.
    onSelectionChanged(false);
  }
}

void ProfilePage::loadDefaultProfileOnSetSrcImage() {
  // Leaves profileArea alone, unlike the main-image case. An extra event does no harm: event()
  // looks at the task's flags on delivery and does nothing when none is set.
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(pendingStepsEventType)),
                              Qt::NormalEventPriority);
}

bool ProfilePage::event(QEvent *e) {
  // Without the test for 0, an unregistered id would match events of type 0 and swallow them.
  if (pendingStepsEventType == 0 || e->type() != static_cast<QEvent::Type>(pendingStepsEventType))
    return CommonEditorPage::event(e);
  ZITask *task = currentTask();
  Image *image = workingImage();
  // The event is the page's own, so it counts as handled even when there is nothing to work on; it
  // is not posted again.
  if (task == nullptr || editorForm == nullptr || !hasPixels(image))
    return true;
  // At most one step starts per event, in this order of priority. A pending fine-tune needs a
  // built profile; without one the test falls through to Smart Profile. Fine-tuning also starts
  // without bringing page 1, this page's slot, to the front.
  if (task->pendingAutoProfile) {
    editorForm->setCurrentPage(1);
    autoProfile(false);
  } else if (task->pendingAutoFineTune && profileBuilt()) {
    task->startAutoFineTune(image);
  } else if (task->pendingSmartProfile) {
    editorForm->setCurrentPage(1);
    task->startSmartProfile();
  }
  return true;
}

// ---- Auto Profile

void ProfilePage::autoBuildProfile() {
  autoProfile(false);
}

void ProfilePage::autoBuildProfileWithCalibrationTarget() {
  autoProfile(true);
}

void ProfilePage::autoProfile(bool withCalibrationTarget) {
  ZITask *task = currentTask();
  Image *image = workingImage();
  if (task == nullptr || profileView == nullptr)
    return;
  // An existing selection wins over the search, and then withCalibrationTarget has no effect. This
  // also holds for the automatic step started from event().
  if (profileView->hasSelection()) {
    buildProfileOnSelection();
  } else {
    // The commands are disabled without pixels; a search over none has nothing to find.
    if (!hasPixels(image))
      return;
    // Both sides must reach the minimum: 63 x 4000 is refused, 64 x 64 passes.
    if (image->width < kMinSearchImageSide || image->height < kMinSearchImageSide) {
      showInformation(tr("Image is too small to find a uniform area automatically.\n"
                         "Please prepare a larger photo or scan."));
      return;
    }
    // The search reports its area later, through onFinishedFindBuildAndTune(); until then this
    // marker shows that one is under way.
    profileArea = kSearchArea;
    task->startAutoProfile(image, withCalibrationTarget);
  }
  // Reached even when buildProfileOnSelection() refused, because profileArea has changed by then.
  // The early returns above leave it untouched and need no refresh.
  updateSelectionHints();
}

void ProfilePage::buildProfileOnSelection() {
  ZITask *task = currentTask();
  Image *image = workingImage();
  const QRect rect = currentSelection();
  // Stored before the size check, so it holds the selection even when the build is refused.
  // Without a selection it becomes the null rectangle.
  profileArea = rect;
  if (!checkProfileAreaSize(rect.width(), rect.height()))
    return;
  // An image without pixels has nothing to copy the area from.
  if (task == nullptr || !hasPixels(image))
    return;
  // Corners are inclusive but the task takes a size: a selection from (10, 20) to (137, 147) is
  // passed as 10, 20, 128, 128.
  task->startBuildProfile(image, rect.left(), rect.top(), rect.width(), rect.height(), true);
}

bool ProfilePage::checkProfileAreaSize(int width, int height) {
  // The fraction is cut off, not rounded, so a step counts only when fully reached: 1.9 becomes 1
  // and is refused, 2.0 passes with a question, 3.99 still asks, and 4.0 is accepted silently. The
  // messages quote breakpoints 2 and 4, the sides that belong to these limits.
  const auto level = static_cast<int>(std::trunc(areaSizeLevel(width, height)));
  if (level <= 1) {
    const QString n = QString::number(kAreaSizeBreakpoints[2]);
    showError(tr("Too small area to build a noise profile.\n\nThe selected area should be at least ") + n +
              QLatin1Char('x') + n + tr(" pixels large."));
    clearProgressDisplay();
    return false;
  }
  // Missing options count like warnings switched off: the area is accepted without asking.
  if (level >= 4 || globalOptions == nullptr || !globalOptions->m_showProfilingWarnings)
    return true;
  const QString m = QString::number(kAreaSizeBreakpoints[4]);
  const QString question =
      tr("The selected area is small.\n\nUsing a larger area may produce a more accurate noise profile.\n"
         "The recommended size is ") +
      m + QLatin1Char('x') + m +
      tr(" (or more) pixels.\n\nYou can:\n1) Manually select a larger area, if possible\n"
         "2) Continue building profile using the currently-selected area\n"
         "3) Try to use Generic profiles (see Profiles folder)\n\nContinue building profile?");
  // Any answer but Yes, such as closing the box, counts as a refusal.
  if (askConfirmation(question) == QMessageBox::Yes)
    return true;
  clearProgressDisplay();
  return false;
}

void ProfilePage::onFinishedFindBuildAndTune(FindFlatAreaError findError, const QRect &APRect, Bool &applyProfile) {
  // Runs inside the task's completion handler: only the boxes below may run a nested loop.
  applyProfile = false;
  if (findError == kFlatAreaNone) {
    showInformation(tr("Zolt Image cannot automatically find a uniform area.\n"
                       "Please select a uniform area manually and re-apply Auto Profile.\n"
                       "You can also try to use Generic profiles (see Profiles folder)."));
    clearProgressDisplay();
    return;
  }
  if (profileView == nullptr)
    return;
  profileView->setSelection(APRect, true);
  // The zoom changes only when the found area would be out of sight; otherwise the user's view is
  // kept.
  if (!profileView->isSelectionCentreVisible())
    profileView->zoomFit(true);
  // A weak find needs the user's consent. If the area is also small, checkProfileAreaSize() below
  // asks a second question.
  if (findError == kFlatAreaNotNoiseLike || findError == kFlatAreaClipped) {
    const int answer = askConfirmation(
        tr("Zolt Image cannot automatically find a large uniform area.\n\n"
           "You can continue building profile using the selected area,\nbut resulting profile quality may be low.\n\n"
           "You can also try to use Generic profiles (see Profiles folder).\n\nContinue building profile?"));
    if (answer != QMessageBox::Yes) {
      clearProgressDisplay();
      return;
    }
  }
  // Taken back from the view and not from APRect, so the size check and profileArea use the
  // rectangle that is really selected.
  const QRect rect = profileView->selectionRect();
  if (!checkProfileAreaSize(rect.width(), rect.height()))
    return;
  // Changed only once everything is accepted; a refusal leaves the earlier value, such as the
  // search marker.
  profileArea = rect;
  applyProfile = true;
}

// ---- Fine-tuning and Smart Profile

void ProfilePage::fineTune() {
  ZITask *task = currentTask();
  Image *image = workingImage();
  const QRect rect = currentSelection();
  // Fine-tuning is content with level 1, while building a profile needs level 2, so a selection
  // can be large enough here and still be refused there.
  if (static_cast<int>(std::trunc(areaSizeLevel(rect.width(), rect.height()))) >= 1) {
    // A large enough selection without a task or pixels ends quietly; the error box below is about
    // size alone.
    if (task != nullptr && hasPixels(image))
      task->startFineTune(image, rect.left(), rect.top(), rect.width(), rect.height());
    return;
  }
  const QString n = QString::number(kAreaSizeBreakpoints[1]);
  showError(tr("Too small area for fine-tuning.\n\nThe selected area should be at least ") + n + QLatin1Char('x') +
            n + tr(" pixels large."));
}

void ProfilePage::autoFineTune() {
  ZITask *task = currentTask();
  Image *image = workingImage();
  // Works on the whole image, so neither a selection nor a size check is involved.
  if (task != nullptr && hasPixels(image))
    task->startAutoFineTune(image);
}

void ProfilePage::smartProfile() {
  ZITask *task = currentTask();
  if (task == nullptr || globalOptions == nullptr)
    return;
  const QString folder = globalOptions->m_matchingProfileDir;
  // With matching in the image's folder switched on, the run starts without looking into the
  // configured folder; otherwise that folder must hold at least one profile.
  if (globalOptions->m_matchInImageFolder || hasProfilesInFolder(folder)) {
    task->startSmartProfile();
    return;
  }
  showInformation(tr("Zolt Image found no noise profiles in the folder used for matching:\n ") +
                  QDir::toNativeSeparators(folder) +
                  tr("\n\nPlease either put some noise profiles to that folder or adjust its location\n"
                     "(you can adjust its location in the Matching section \nin Zolt Image Preferences)."));
}

// ---- Progress and completion

void ProfilePage::onTaskProgressUpdated() {
  ZITask *task = currentTask();
  if (task == nullptr || editorForm == nullptr || profileView == nullptr)
    return;
  // The task may be busy with something other than profiling, and its progress must not appear in
  // this bar. The title is left alone here; the completion handlers clear it.
  if (task->threadIdle || !task->isProfiling()) {
    profileView->setProgress(-1);
    return;
  }
  const double p = static_cast<double>(task->profilingProgress()) * 100.0;
  // Adding 0.5 before cutting off rounds to the nearest percent: 0.426 gives 42.6, then 43.1, and
  // shows 43.
  const int percent = static_cast<int>(std::trunc(p + 0.5));
  QString text;
  // Stopping takes precedence over the percentage. With no current function the text stays empty,
  // which clears the title's suffix while the bar still moves.
  if (task->terminating)
    text = QStringLiteral("Terminating");
  else if (task->currentFunction() != 0)
    text = QStringLiteral("Profiling: ") + QString::number(percent) + QLatin1Char('%');
  editorForm->updateWindowTitle(text, -1);
  profileView->setProgress(percent);
}

void ProfilePage::onFinishedBuildProfile(ZITask *, Bool) {
  // The arguments are ignored because the title has to be cleared after success and failure alike.
  if (editorForm != nullptr)
    editorForm->updateWindowTitle(QString(), -1);
}

void ProfilePage::onFinishedAutoFineTune(ZITask *, Bool) {
  if (editorForm != nullptr)
    editorForm->updateWindowTitle(QString(), -1);
}

void ProfilePage::onFinishedFineTune(ZITask *, Bool) {
  if (editorForm != nullptr)
    editorForm->updateWindowTitle(QString(), -1);
}

void ProfilePage::onFinishedSmartProfile(ZITask *task, Bool success) {
  // A successful run may have left an area in the task, and it is selected here. A failed run, or
  // one of another task, keeps the present area and selection.
  if (success && task != nullptr && task == currentTask())
    restorePendingSelection();
  if (editorForm != nullptr)
    editorForm->updateWindowTitle(QString(), -1);
}
