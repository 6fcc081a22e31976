// The "Device Noise Profile" page: builds, tunes and inspects the task's working noise profile.
#pragma once

#include "engine/operations/NoiseEngine.h"
#include "task/TaskTypes.h"
#include "ui/editor/CommonEditorPage.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

class Image;
class ProfilePageView;
class SelectionAnalysis;
class ZITask;

/// The profile page of the editor window (page slot 1). Shows the current task's working image in one to
/// four profile views and starts the task's profiling runs on the main view's selection or the whole
/// image; it follows their progress in the window title and the view's progress bar and reacts to the
/// task's completion signals. The page keeps no task pointer: it always works on the window's current
/// task. Owned by the window's tabs; owns its `SelectionAnalysis`, the toolkit the rest. Toolkit thread
/// only; the `Bool&` answer of `onFinishedFindBuildAndTune` needs its direct connection.
class ProfilePage : public CommonEditorPage {
  Q_OBJECT
public:
  /// Corners (0, 0)-(-2, -2): an automatic search started and has no area yet; equals no selection.
  static const QRect kSearchArea;

  explicit ProfilePage(QWidget *parent);
  ~ProfilePage() override;

  ZoomView *createZoomView(bool mainView) override;
  int freqImageMode() override;
  void updateViewerModesState() override;
  void initPage(BaseFiltrationTaskEditorForm *form) override;
  void restoreViewerMode() override;
  void saveViewerMode() override;

  /// The event type of the page's pending automatic steps, registered by the first page.
  static int pendingStepsEventType;

  // Fields, after the base's, in this order.
  ProfilePageView *profileView = nullptr;
  SelectionAnalysis *selectionAnalysis;
  /// The working-image area the working profile was, or is being, built from (inclusive corners); the
  /// null rectangle (0, 0)-(-1, -1) when there is none.
  QRect profileArea;
  /// Brightness-level index 0..8 of the mean of colour planes 0..2 of the analysed selection; -1 without.
  int64_t selectionLevelIndex[3] = {-1, -1, -1};

signals:
  void eqMeasurementsChanged();

private slots:
  void onSelectionChanged(Bool operationInProgress);
  void onSrcImageChanged(bool mainImageChanged) override;
  void loadDefaultProfileOnSetSrcImage();
  void onAfterTaskChanged() override;
  void onCurrentViewIndexChanged() override;
  void onFinishedBuildProfile(ZITask *task, Bool success);
  void onFinishedAutoFineTune(ZITask *task, Bool success);
  void onFinishedFineTune(ZITask *task, Bool success);
  void onFinishedPrepareProfileInBG(ZITask *task);
  void onProfileChanged();
  void onFinishedSmartProfile(ZITask *task, Bool success);
  void onTaskProgressUpdated();
  void onOptionsChanged();

protected slots:
  void onTaskChanged(ZITask *oldTask, ZITask *newTask) override;
  void onEditorModeChanged() override;
  void updateMenuItemsState() override;
  void zoomViewContextMenuRequested(const QPoint &pos) override;

public slots:
  void autoBuildProfile();
  void autoBuildProfileWithCalibrationTarget();
  void loadProfile();
  void loadProfile(QString fileName);
  void saveProfile();
  void autoMatchProfile();
  void newProfile();
  void smartProfile();
  void autoFineTune();
  void showProfileViewer();
  void fineTune();
  void autoComplete();
  void undoLastMeasurement();
  void resetEqualizer();
  void updateProfileDevNameMode();
  void saveProfileEXIFToFile(Bool generateSpecialName);
  void onFinishedFindBuildAndTune(FindFlatAreaError findError, const QRect &APRect, Bool &applyProfile);

protected:
  int availableViewerModeCount() override;
  bool event(QEvent *e) override;

private:
  void autoProfile(bool withCalibrationTarget);
  void buildProfileOnSelection();
  bool checkProfileAreaSize(int width, int height);
  void updateSelectionHints();

  /// The current task's working image, null without a task or frame.
  Image *workingImage() const;
  bool workingImageHasPixels() const;
  bool profileBuilt() const;
  bool isAdvanced() const;
  /// The main view's selection, the null rectangle without one.
  QRect currentSelection() const;
  /// Clears the title's suffix and hides the view's progress bar: the end of every refusal.
  void clearProgressDisplay();
  /// Takes the task's pending area into `profileArea` and selects it when one was pending.
  void restorePendingSelection();
  void connectTask(ZITask *task, bool doConnect);

  /// Where a loaded profile came from: the user's choice, or a Zedi Vuzud hit.
  enum ProfileSource { kFoundProfile = 2, kChosenProfile = 3 };
  /// Loads `path` into the task's working profile and reports a failure.
  void loadProfileFile(const QString &path, int source);
  /// True unless the working profile is built with unsaved changes and the user keeps it.
  bool confirmDiscardProfileChanges();
  /// The Save As start folder: the existing save folder, else the existing open folder, else empty.
  QString profileSaveFolder() const;
  /// The save dialog's answer for `name` in the save folder with `caption`; empty when cancelled.
  QString askProfileSavePath(const QString &caption, const QString &name);
};
