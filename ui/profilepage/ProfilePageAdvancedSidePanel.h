// The profile page's side panel of the Advanced editor mode: the simple panel with the measurements panel
// and its noise equalizer in place of the quality and match group.
#pragma once

#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

class ProfilePageAdvancedSidePanelLowerPart;
class QActionGroup;
class QToolButton;
struct EqualizerPointStyle;
struct LevelMeasurement;

/// The Advanced mode's side panel of the profile page. Shows and edits, through the equalizer of its
/// measurements panel, the nine level factors of each channel table of the working profile (shown value =
/// (factor - 1) x 100), with the fine-tuning coverage, the noise levels of the profile and the selection
/// and the fine-tuning buttons. Edits go straight into the task's working profile. Owned by the page
/// through its toolkit parent; toolkit thread only.
class ProfilePageAdvancedSidePanel : public ProfilePageSimpleSidePanel {
  Q_OBJECT
public:
  static constexpr int kSeriesCount = 3;
  static constexpr int kPointCount = 9;
  /// The shown percentages; values from the profile beyond them stay (drawn at the border).
  static constexpr double kMinimumValue = -100.0;
  static constexpr double kMaximumValue = 200.0;

  explicit ProfilePageAdvancedSidePanel(QWidget *parent);
  ~ProfilePageAdvancedSidePanel() override;

  void connectToEditorForm() override;

  ProfilePageAdvancedSidePanelLowerPart *measurementsPanel() const { return m_measurements; }
  /// In the order rgb, red, green, blue (series -1, 0, 1, 2).
  QToolButton *channelButton(int index) const { return m_channelButtons[index]; }

public slots:
  void setEqPrimarySeries(int seriesIndex);
  void onEqValueChanged(int seriesIndex, int index, double oldValue, double newValue, bool changeInProgress);
  void onEqMeasurementsChanged();

protected slots:
  void updateControlsState() override;

public slots:
  void onSrcImageChanged() override;
  void onProfileChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                        Bool changedFlagChanged, Bool deviceNameModeChanged) override;
  void onStylistStyleChanged() override;

protected:
  void showModeComment(bool show) override;
  /// Draws a noise level that does not fit its column elided, never cut to other digits.
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void updateEqualizerAppearance();
  void updateNoiseLevels();
  /// The point's mark: 2, one more on the current series, one more at the selection's level.
  int pointMark(int seriesIndex, int index) const;
  /// Colours and mark of one point from its level record.
  void updateEqPointStyle(int seriesIndex, int index, const LevelMeasurement &record);
  void updatePointMarks();
  void updateCoverage();

  ProfilePageAdvancedSidePanelLowerPart *m_measurements;
  QActionGroup *m_channelActions;
  QToolButton *m_channelButtons[4];
  bool m_updatingGuard = false;
};
