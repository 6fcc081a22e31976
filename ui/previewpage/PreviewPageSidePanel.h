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

#include <cstddef>
#include <cstdint>

class ActionsMenu;
class Benchmark;
class DoubleClickableLabel;
class BenchmarkRunner;
class DraggableScrollArea;
class EditableLabel;
class FileNameEditWithPopup;
class FixedPosSlider;
class PresetVariant;
class PreviewPage;
class QContextMenuEvent;
class QLabel;
class QTextEdit;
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

  /// The slider kinds of the derived panels' rows: value range, steps and the float range the preset stores.
  enum SliderKind { Amount, Level, Recovery, Sharpen };
  /// The fixed tails of the rows' long tool tips.
  static constexpr const char *kT1 =
      "\n- high values -> more reduction of detected noise\n- low values  -> less reduction of detected noise";
  static constexpr const char *kT2 = " (relative to noise profile)\n- positive values  -> more image elements are "
                                     "considered noise\n- negative values -> fewer image elements are considered noise";
  static constexpr const char *kT3 = " (relative to noise profile)\n- positive values  -> more dots and lines are "
                                     "considered noise\n- negative values -> fewer dots and lines are considered noise";
  static constexpr const char *kT4 = " (relative to noise profile)\n- positive values  -> more details are "
                                     "recovered\n- negative values -> fewer details are recovered";
  static constexpr const char *kT5 =
      "\n- high values -> more smoothing of edges\n- low values  -> less smoothing, keep edges rough";
  static constexpr const char *kT6 = "\n- high values -> more sharpening\n- low values  -> less sharpening";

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

  /// Another variant's settings are shown in the current variant's record (a toolbar hold).
  bool isPeeking() const;
  /// The variant's own settings: during a peek those the page keeps aside.
  const UserFilterParameters &ownParams(const PresetVariant &variant) const;

  /// The scroll area of the current tab page; null without one.
  SidePanelScrollArea *currentScrollArea() const;
  PresetVariant *currentVariant() const;
  /// The current variant's record; the global default preset without one.
  const UserFilterParameters &currentParams() const;

  /// The record's float at byte `offset`.
  static float &floatAt(UserFilterParameters &params, size_t offset);
  static const float *floatIn(const UserFilterParameters &params, size_t offset);
  /// The switch fields are bytes; the scroll area reads them through a bool pointer.
  static const bool *switchOf(const uint8_t &field);
  /// "Adjust amount of ..." becomes "Amount of ...".
  static QString valueToolTipOf(const QString &adjustText);

  /// The widgets of one slider row; those the row has not are null.
  struct SliderRow {
    FixedPosSlider *slider = nullptr;
    QLabel *caption = nullptr;
    DoubleClickableLabel *icon = nullptr;
    EditableLabel *value = nullptr;
  };
  /// One slider row of `kind` in `area` for the float at `offset`, starting at and reset to that field of
  /// the global default preset; `title` puts the slider in `parent`'s title line. Caption and slider carry
  /// `adjustText`, the value label its `valueToolTipOf`, the icon `example` (empty: the value label's text).
  static SliderRow addKindSlider(SidePanelScrollArea *area, QWidget *parent, const QString &caption,
                                 const QString &icon, const QString &example, SliderKind kind, size_t offset,
                                 const QString &undoName, const QString &adjustText, bool title);
  /// The Noise Level group's title-line slider for `overallNoiseLevel`, with its value label's own text.
  static FixedPosSlider *addOverallLevelSlider(SidePanelScrollArea *area, QWidget *group, const QString &undoName);

  // Members in order.
  QMap<FixedPosSlider *, EditableLabel *> sliderLabels;
  QMap<EditableLabel *, FixedPosSlider *> labelSliders;
  bool dragInProgress = false;
  UserFilterParameters preDragParams;
  /// The held slider's gesture that the drag in progress belongs to.
  uint64_t dragGesture = 0;
  QString undoText;
  QString redoText;
  bool updating = false;
  PreviewPage *previewPage = nullptr;
  /// The Filter and Performance tabs' areas once a derived panel set up its tabs.
  SidePanelScrollArea *filterArea = nullptr;
  SidePanelScrollArea *performanceArea = nullptr;
  // The speed check's widgets, made by the derived panels.
  SidePanelGroupBox *speedGroupBox = nullptr;
  QToolButton *measureButton = nullptr;
  QToolButton *optimizeButton = nullptr;
  QLabel *progressLabel = nullptr;
  QLabel *speedLabel = nullptr;
  /// The speed-relevant settings of the Performance tab.
  QTextEdit *performanceTextArea = nullptr;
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

  // The derived panels' construction, in its order: `setUpTabs`, the Filter tab's rows,
  // `buildPerformanceTab`, then `finishConstruction`. The texts come translated in the derived panel's context.
  /// The panel's program benchmark for it and its runner; tab 1 becomes `filterText` and the temporal tab
  /// goes, so that Filter is tab 0 and Performance tab 1.
  void setUpTabs(const QString &filterText, const QString &filterTitle);
  /// Tab 1's text and area title, then the speed block in a container inside the Performance container.
  void buildPerformanceTab(const QString &text, const QString &title, const QString &innerToolTip,
                           const QString &checkSpeedText, const QString &preferencesText);
  /// The speed buttons' connections, the Beginner-mode notes shown or hidden, drag and scroll buttons of
  /// both areas, the group box's top margin and the fonts.
  void finishConstruction(bool showModeComments);
  /// The Performance tab's text for the panel's mode.
  void showPerformanceText(bool beginner);
};
