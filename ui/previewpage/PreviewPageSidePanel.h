// The common part of the filter settings page's side panels: the preset line, the tabs of setting areas,
// control changes into the current preset variant with undo steps, and the speed check.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "previewPageSidePanel" (the generated class lives in Zolt8Space).
inline QString previewPageSidePanelTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("previewPageSidePanel", text, disambiguation);
}

#include "engine/profiles/UserFilterParameters.h"
#include "task/TaskTypes.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui_PreviewPageSidePanel.h"

#include <QMap>
#include <QTimer>

#include <cstdint>

class ActionsMenu;
class Benchmark;
class BenchmarkRunner;
class DraggableScrollArea;
class EditableLabel;
class FileNameEditWithPopup;
class FixedPosSlider;
class PresetVariant;
class PreviewPage;
class QContextMenuEvent;
class QLabel;
class QToolButton;
class SidePanelGroupBox;
class SidePanelScrollArea;
struct GPUSettings;

/// The checksum of the GPU settings that `GPUSettings::operator==` compares; padding and the fields it
/// skips never enter it.
uint32_t gpuSettingsChecksum(const GPUSettings &settings);

/// The key of a speed result: the filter settings as they filter, the GPU settings and the thread count.
uint32_t speedResultKey(const UserFilterParameters &params, const GPUSettings &gpu, int64_t threadCount);

/// The abstract base of the preview page's side panels. Control changes become changes of the task's
/// current `PresetVariant`, each one undo step (a slider drag one step at its release); the derived
/// panels build the rows, put a record's values into the controls (`onPresetChanged`, with `updating`
/// raised) and back (`controlsToParams`), and supply the speed-check widgets and the benchmark. Owned by
/// the page through its toolkit parent; owns the runner, then the benchmark. Toolkit thread only; the
/// measurement runs on the runner's thread and reports through queued signals.
class PreviewPageSidePanel : public CommonSidePanel, public Zolt8Space::Ui::previewPageSidePanel {
  Q_OBJECT
public:
  static constexpr int kSpeedResultCount = 64;
  static constexpr int kMaxHistoryMenuEntries = 19;
  static constexpr int kTemporalPage = 0;
  static constexpr int kSpatialPage = 1;
  static constexpr int kPerformancePage = 2;

  explicit PreviewPageSidePanel(QWidget *parent);
  ~PreviewPageSidePanel() override;

  void connectToEditorForm() override;

  virtual FileNameEditWithPopup *presetNameEdit() const = 0;
  virtual void groupStatesToParams(UserFilterParameters &params) = 0;
  /// Writes the controls into `params` where they differ; true when anything changed.
  virtual bool controlsToParams(UserFilterParameters &params) = 0;

  /// Store and mark changed only when different; unordered floats count as different.
  static void setFloatIfChanged(float &field, bool &changed, float value);
  static void setIntIfChanged(int32_t &field, int32_t value, bool &changed);
  static void setByteIfChanged(uint8_t &field, uint8_t value, bool &changed);

  /// Byte 264 = 2: the Performance page, else the first remaining tab.
  void selectTabOfPreset(const UserFilterParameters &params);
  QString performanceText(bool beginner) const;
  void updateScrollButtons(DraggableScrollArea *area);
  /// Gives the area at least the rows' width by narrowing the margins around it.
  void fitRowsIntoArea(DraggableScrollArea *area);
  static const UserFilterParameters &defaultPreset();
  void updatePresetEditIcon();

  /// The scroll area of the current tab page; null without one.
  SidePanelScrollArea *currentScrollArea() const;
  PresetVariant *currentVariant() const;

  // Members in order.
  QMap<FixedPosSlider *, EditableLabel *> sliderLabels;
  QMap<EditableLabel *, FixedPosSlider *> labelSliders;
  bool dragInProgress = false;
  UserFilterParameters preDragParams;
  QString undoText;
  QString redoText;
  bool updating = false;
  PreviewPage *previewPage = nullptr;
  // The speed check's widgets, made by the derived panels.
  SidePanelGroupBox *speedGroupBox = nullptr;
  QToolButton *measureButton = nullptr;
  QToolButton *optimizeButton = nullptr;
  QLabel *progressLabel = nullptr;
  QLabel *speedLabel = nullptr;
  QTimer measureTimer;
  /// Owned; made by the derived panel and handed to the runner.
  Benchmark *benchmark = nullptr;
  BenchmarkRunner *runner;
  struct SpeedResult {
    uint32_t key = 0;
    QString text;
  };
  SpeedResult speedResults[kSpeedResultCount];
  int speedResultIndex = 0;
  ActionsMenu *undoMenu;
  ActionsMenu *redoMenu;
  /// The key of the running measurement, taken as it started.
  uint32_t measuringKey = 0;

public slots:
  void onSliderValueChanged(int sliderPosition);
  void onLabelValueEdited(int labelValue);
  void onPresetEditBeforeShowMenu(QString &rootFolder);
  void onTabsMenuRequested();
  void onTabIndexChanged();
  virtual void onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                               Bool changedFlagChanged);
  void onPresetHistoryChanged(ZITask *task);
  void onUndoRedoActionHovered();
  void onUndoRedoActionTriggered();
  void onUndoRedoMenuAboutToHide();
  void updateFilterAndControlsState();
  void updateFilterFromControls();
  void onSliderReleased();
  void onScrollAvailabilityMayBeChanged();
  void onGroupBoxCollapsedStateChanged();
  void onGroupResetStarted(SidePanelGroupBox *groupBox);
  void onScrollAreaBeforeShowingContextMenu(Bool &presetDiffersFromDefault, Bool &defaultPresetIsProgramDefault);
  virtual void onStylistStyleChanged();
  void measureButtonClick();
  void optimizeButtonClick();
  void onMeasureTimerTimeout();
  void onBenchmarkMeasured(bool gpuErrorOccurred);
  void onBenchmarkStopped();
  void resetBenchmark();
  virtual void onOptionsChanged();
  virtual void onEditorModeChanged() = 0;

protected slots:
  void onTaskChanged(ZITask *oldTask, ZITask *newTask) override;
  void onAfterTaskChanged() override;
  void updateControlsState() override;

protected:
  /// The two areas the panel wires: the spatial and the performance page's.
  QList<SidePanelScrollArea *> wiredAreas() const;
  /// The key of the current state: the current variant's parameters, live GPU settings, thread count.
  uint32_t currentSpeedKey() const;
  bool isMeasuring() const;
  /// Cuts every connection from the panel's children to it; the first thing each destructor does.
  void disconnectChildren();
};
