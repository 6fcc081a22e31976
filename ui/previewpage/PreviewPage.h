// The "Noise Filter Settings" page: the live preview of the visible area, the preset commands of the Filter
// menu, the preset variants and the preset description.
#pragma once

#include "engine/foundation/PreciseTimer.h"
#include "engine/profiles/UserFilterParameters.h"
#include "task/TaskTypes.h"
#include "ui/editor/CommonEditorPage.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

class AddPresetVariantMenu;
class Image;
class PresetVariant;
class PreviewPageView;
class ZIPreview;
class ZITask;

/// The filter settings page of the editor window (page slot 2). Owns the preview engine of the task core
/// and decides when a run starts, restarts, stops or is thrown away; hands accepted previews to its main
/// view, a `PreviewPageView`. Carries out the Filter menu's preset commands on the window's current task
/// and drives its preset variants. Keeps no task pointer. Owned by the window's tabs; owns its `ZIPreview`
/// and its copies of the last result, the toolkit the rest. Toolkit thread only; the preview's results
/// arrive there through queued signals, and the `Bool&` answer of `onGetTuningAssistUsed` needs its direct
/// connection.
class PreviewPage : public CommonEditorPage {
  Q_OBJECT
public:
  /// The longest description text in bytes: the record's field keeps room for its terminating zero.
  static constexpr int kDescriptionByteLimit = 2047;

  explicit PreviewPage(QWidget *parent);
  ~PreviewPage() override;

  ZoomView *createZoomView(bool mainView) override;
  void onResizeFinished() override;
  /// True while no preview is pending.
  bool mayShowFreqImage() override;
  void updateViewerModesState() override;
  int availableViewerModeCount() override;
  void initPage(BaseFiltrationTaskEditorForm *form) override;
  void restoreViewerMode() override;
  void saveViewerMode() override;

  // For the toolbar and the side panels.
  void addPresetVariant();
  void addPresetVariantFromFile(const QString &fileName);
  /// Shows variant `index` in the current variant's record; a running peek ends first.
  void peekPresetVariant(int index);
  /// Gives the current variant its own record back; nothing while no peek runs.
  void endPresetVariantPeek();
  /// `peekParameters` holds the current variant's own record.
  bool isPeekRunning() const { return m_peekRunning; }
  void activatePresetVariant(int index);
  void removePresetVariant(int index);
  /// Asks for a file and saves the current variant there; false when vetoed, cancelled or not saved.
  /// An empty `folder` or `fileName` is filled in as the save dialog starts from them.
  bool savePresetAs(QString &folder, QString &fileName, bool rememberFolder);

  /// The event types of the page's preview request and description pop-up, registered by the first page.
  static int previewRequestEventType;
  static int showDescriptionEventType;

  // Fields, after the base's, in this order.
  /// The main view; null before `initPage`. The viewer frame owns it.
  PreviewPageView *previewView = nullptr;
  std::unique_ptr<ZIPreview> preview;
  /// The last accepted preview, laid out from the preview rectangle's top-left.
  std::unique_ptr<Image> resultImage;
  /// The last delivered frequency-component image, laid out like `resultImage`; null before one came.
  std::unique_ptr<Image> componentImage;
  PreciseTimer stopwatch;
  /// Set first thing in the destructor: nothing starts and no result is taken from then on.
  bool closing = false;
  /// The preview shown is not current and must be requested when the page can.
  bool previewPending = true;
  /// The current variant's record while another variant is peeked at.
  UserFilterParameters peekParameters;
  /// The current variant's short name while the task has two or more variants, else empty.
  QString caption;

signals:
  void useAltToggled(bool useAlt);

public slots:
  void onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged);
  void onPresetHistoryChanged(ZITask *task);
  void onPresetVariantActivated(ZITask *task, int prevPresetVariantIdx, int presetVariantIdx);
  void onPresetVariantRemoved(ZITask *task, int presetVariantIdx);
  void onFinishFilterPreview(Bool success, Uint32 srcHash);
  void onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice);
  void onPreviewWillNeedToBeRecalculated();
  void onReadyToStartPreview();
  void onPreviewProgressChanged(float progress);
  void onCurrentViewIndexChanged() override;
  void onApplyFilterStarted();
  void onApplyFilterFinished(ZITask *task, Bool success);
  void onOptionsChanged();
  void onProfileChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged,
                        Bool deviceNameModeChanged);
  void onGetTuningAssistUsed(Bool &tuningAssistUsed);
  void onAddDefaultPresetVariantTriggered();
  void onAddPresetVariantFromFileTriggered();
  void onAddPresetVariantTriggered();
  void onPresetVariantFileQuicklySelected(const QString &fileName);
  void onToolbarPutSelectionRequested();
  void requestPreviewImages(bool keepPreviewUntilCalculated);
  void requestPreviewImages();
  void onSrcImageChanged(bool mainImageChanged) override;
  void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode, const ImageWithLevels *freqImg) override;
  void onTaskChanged(ZITask *oldTask, ZITask *newTask) override;
  void onAfterTaskChanged() override;
  void updateMenuItemsState() override;
  void zoomViewContextMenuRequested(const QPoint &pos) override;
  void setAutoPreviewEnabled(bool isEnabled);
  void setAutoPreviewDisabled(bool isDisabled);
  void enableAutoPreview();
  void disableAutoPreview();
  void resetFilter();
  void resetFilterSettings();
  void resetSharpeningSettings();
  void loadPreset();
  void loadPreset(const QString &fileName);
  void savePreset();
  void saveAsDefaultPreset();
  void resetToProgramDefaultPreset();
  void changePresetOptions();
  void autoMatchPreset();
  void undo();
  void redo();
  void showPresetInfoEditDialog();
  void onStylistStyleChanged();

protected:
  bool isBGCalculationRunning() override;
  bool event(QEvent *e) override;

private:
  bool isShown();
  bool sourceHasPixels() const;
  bool profileBuilt() const;
  /// The window has a task whose source holds pixels and whose working profile is built.
  bool isReady() const;
  PresetVariant *currentVariant() const;
  /// The task's current source frame, null without one.
  const Image *sourceFrame() const;
  /// The preview rectangle clipped as the preview engine clips its request: to the source frame, then to
  /// the host's selection rectangle while the selection mask holds pixels.
  QRect expectedResultRect() const;
  /// Posts the request event when the page can ask now, else marks the preview pending.
  void postPreviewRequest();
  /// Takes the finished run's images into the page's own, from the preview rectangle's top-left; true
  /// when a new component image was made.
  bool takeResultImages(const QRect &resultRect);
  void connectTask(ZITask *task, bool doConnect);
  /// The four choices of an add-variant menu to the page's slots; nothing for null.
  void connectAddPresetVariantMenu(AddPresetVariantMenu *menu);
  /// Runs `reset` on the current variant; one history step with the texts when the record changed.
  void resetWithHistory(void (*reset)(PresetVariant &), const QString &undoText, const QString &redoText);
  /// The current variant's description as the record holds it (UTF-8, up to the first zero).
  QString currentDescription() const;
  /// Adds `variant` with the next free number; nothing with four variants.
  void addNumberedVariant(PresetVariant &variant, bool loadedFromFile);
  void showLoadedPresetDescription();
  /// Ends a running peek on `variant`, the variant that was current when it began.
  void endPeekOn(PresetVariant *variant);

  bool m_peekRunning = false;
};
