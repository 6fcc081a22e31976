// The filter settings page's side panel of the Beginner editor mode: five settings of the current preset
// variant on the Filter tab, and the speed check on the Performance tab.
#pragma once

#include "ui/previewpage/PreviewPageSidePanel.h"

class CollapsibleGroupBox;
class ContainerGroupBox;

/// The Beginner mode's side panel: the luminance amount, the overall noise level, the sharpening switch
/// and three sharpening amounts, bound to the same fields as the Advanced panel's controls. In Beginner
/// mode every other filter setting holds the global default preset's value: the switch to Beginner mode
/// converts the current preset in one undo step, and a preset that becomes current with other values
/// switches the editor to Advanced mode. Keeps no values of its own. The toolkit owns the widgets.
/// Toolkit thread only.
class PreviewPageSimpleSidePanel : public PreviewPageSidePanel {
  Q_OBJECT
public:
  explicit PreviewPageSimpleSidePanel(QWidget *parent);

  void connectToEditorForm() override;
  FileNameEditWithPopup *presetNameEdit() const override {
    return Zolt8Space::Ui::previewPageSidePanel::presetNameEdit;
  }
  void groupStatesToParams(UserFilterParameters &params) override;
  bool controlsToParams(UserFilterParameters &params) override;

  /// `record` := the current variant's record with every hidden setting of the conversion list set to
  /// the global default preset's value; `changed` tells whether any field was written. A float counts as
  /// equal only when it compares equal or holds the default's very bits, so NaN in the record is
  /// replaced while a NaN the default preset itself holds is kept.
  void convertToBeginnerSettings(UserFilterParameters &record, bool &changed) const;

  ContainerGroupBox *mainContainer = nullptr;
  CollapsibleGroupBox *reductionGroup = nullptr;
  CollapsibleGroupBox *levelGroup = nullptr;
  CollapsibleGroupBox *sharpeningGroup = nullptr;
  FixedPosSlider *luminanceAmount = nullptr;
  FixedPosSlider *overallLevel = nullptr;
  /// Fine, Medium and Large: `sharpeningFrequencyAmounts` High, Mid and Low.
  FixedPosSlider *sharpeningAmount[3] = {};

public slots:
  void updateControlsState() override;
  void onPresetChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged) override;
  void onEditorModeChanged() override;
  void onOptionsChanged() override;

private:
  void buildFilterTab();
  /// True while the window shows the Beginner mode.
  bool isBeginnerMode() const;
};
