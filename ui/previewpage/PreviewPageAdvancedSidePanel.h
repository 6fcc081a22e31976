// The filter settings page's side panel of the Advanced editor mode: every filter setting of the current
// preset variant on the Filter tab, and the speed check on the Performance tab.
#pragma once

#include "ui/previewpage/PreviewPageSidePanel.h"

#include <QHash>
#include <QList>

#include <cstddef>

class ActionsMenu;
class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class MenuButton;
class QCheckBox;
class QMouseEvent;
class QTextEdit;
template <class T> class ParamTranslator;

/// The Advanced mode's side panel. Keeps no values of its own: the controls mirror the current record
/// between `onPresetChanged` calls, and every change goes back through the base's `controlsToParams`.
/// Owns the Quality Mode translator; the toolkit owns the widgets and menus. Toolkit thread only.
class PreviewPageAdvancedSidePanel : public PreviewPageSidePanel {
  Q_OBJECT
public:
  explicit PreviewPageAdvancedSidePanel(QWidget *parent);
  ~PreviewPageAdvancedSidePanel() override;

  void connectToEditorForm() override;
  FileNameEditWithPopup *presetNameEdit() const override { return Zolt8Space::Ui::previewPageSidePanel::presetNameEdit; }
  void groupStatesToParams(UserFilterParameters &params) override;
  bool controlsToParams(UserFilterParameters &params) override;
  void paramsToGroupStates(const UserFilterParameters &params);
  void setTuningHighlight(bool on, bool force);

  /// A slider bound to the float at `offset` of the record.
  struct BoundSlider {
    FixedPosSlider *slider;
    size_t offset;
  };
  /// A group and its byte of `panelStates` (the record's byte 172 + index).
  struct GroupByte {
    CollapsibleGroupBox *group;
    int index;
  };

  ContainerGroupBox *mainContainer = nullptr;
  ContainerGroupBox *qualityContainer = nullptr;
  MenuButton *qualityButton = nullptr;
  ParamTranslator<int> *qualityTranslator = nullptr;
  CollapsibleGroupBox *reductionGroup = nullptr;
  CollapsibleGroupBox *chrominanceGroup = nullptr;
  CollapsibleGroupBox *reductionFrequenciesGroup = nullptr;
  CollapsibleGroupBox *tuningGroup = nullptr;
  CollapsibleGroupBox *levelGroup = nullptr;
  CollapsibleGroupBox *levelFrequenciesGroup = nullptr;
  CollapsibleGroupBox *artifactGroup = nullptr;
  CollapsibleGroupBox *artifactFrequenciesGroup = nullptr;
  CollapsibleGroupBox *recoveryGroup = nullptr;
  ContainerGroupBox *recoveryNoteContainer = nullptr;
  QLabel *recoveryNoteLabel = nullptr;
  CollapsibleGroupBox *sensitivityGroup = nullptr;
  CollapsibleGroupBox *edgeGroup = nullptr;
  CollapsibleGroupBox *sharpeningGroup = nullptr;
  CollapsibleGroupBox *sharpeningChannelsGroup = nullptr;
  QCheckBox *preventOverSharpeningBox = nullptr;
  QLabel *tuningNoteLabel = nullptr;

  FixedPosSlider *channelReduction[3] = {};
  FixedPosSlider *frequencyReduction[5] = {};
  FixedPosSlider *tuningAmount = nullptr;
  FixedPosSlider *overallLevel = nullptr;
  FixedPosSlider *channelLevel[3] = {};
  FixedPosSlider *frequencyLevel[5] = {};
  FixedPosSlider *dotsThreshold = nullptr;
  FixedPosSlider *linesThreshold = nullptr;
  FixedPosSlider *frequencyArtifact[3] = {};
  FixedPosSlider *sensitivity = nullptr;
  FixedPosSlider *frequencySensitivity[3] = {};
  FixedPosSlider *recoveryAmount = nullptr;
  FixedPosSlider *edgeSmoothing[3] = {};
  FixedPosSlider *sharpeningFrequency[3] = {};
  FixedPosSlider *sharpeningChannel[3] = {};

  /// Every slider with its field, in panel order.
  QList<BoundSlider> boundSliders;
  /// The thirteen groups with their collapse bytes.
  QList<GroupByte> groupBytes;
  /// The Cr and Cb rows (label, icon, slider, value label) of Noise Level and of Sharpening / Channels.
  QList<QWidget *> levelChromaRows;
  QList<QWidget *> sharpeningChromaRows;

  ActionsMenu *frequencyMenu = nullptr;
  ActionsMenu *luminanceMenu = nullptr;
  ActionsMenu *crMenu = nullptr;
  ActionsMenu *cbMenu = nullptr;
  /// The icons that open a viewer-mode menu.
  QHash<DoubleClickableLabel *, ActionsMenu *> iconMenus;

public slots:
  void onIconLabelReleased(DoubleClickableLabel *label, QMouseEvent *event);
  void onQualityLinkActivated();
  void updateControlsState() override;
  void onEditorModeChanged() override;
  void onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged) override;
  void onOptionsChanged() override;
  void onStylistStyleChanged() override;

private:
  /// One slider row; `title` puts the slider in `parent`'s title line. `example` is the icon's tool tip
  /// (empty: the value label's text).
  FixedPosSlider *addRow(QWidget *parent, const QString &caption, const QString &icon, const QString &example,
                         SliderKind kind, size_t offset, const QString &undoName, const QString &adjustText,
                         bool title = false, QList<QWidget *> *rowWidgets = nullptr);
  CollapsibleGroupBox *addGroup(QWidget *parent, const QString &title, const QString &toolTip, int byteIndex,
                                const uint8_t *switchField, bool tuningToggle = false);
  ActionsMenu *makeViewerMenu(const QString &title, const QList<QPair<int, QString>> &entries);
  void buildFilterTab();
  void buildViewerMenus();
  bool sourceIsGray() const;
  void showSlider(FixedPosSlider *slider, float value);
  void showSliderAt(const UserFilterParameters &params, FixedPosSlider *slider);
  QList<DoubleClickableLabel *> m_menuIcons[4];
};
