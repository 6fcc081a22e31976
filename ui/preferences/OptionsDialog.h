// The plug-in's preferences dialog: the form fitted to the plug-in, its own options, the checks at OK.
#pragma once

#include "ui/preferences/BaseOptionsDialog.h"

/// The one concrete preferences dialog. Created with the editor window as parent and a start code, run
/// modally and destroyed by its caller; toolkit thread only. The controls are the only working copy of
/// the options between the show and OK, which alone stores, applies and saves them.
class OptionsDialog : public BaseOptionsDialog {
  Q_OBJECT
public:
  OptionsDialog(QWidget *parent, int startCode);
  ~OptionsDialog() override;

  void controlsToOptions(BaseOptions &options) override;
  void optionsToControls(const BaseOptions &options) override;

public slots:
  void smartProfileSettingsLinkActivated();
  void resetMatchingProfilesDirClick();
  void matchingDevNameTrBarChange();
  void matchingISOTrBarChange();
  void matchingCompressionTrBarChange();
  void matchingExposureTrBarChange();
  void matchingResolutionTrBarChange();
  void matchingSharpnessTrBarChange();
  void maxPreviewSzSliderChange();
  void maxPreviewLimitSizeChBoxStateChanged();
  void resetTempButtonClick();
  void resetProfileDirButtonClick();
  void resetPresetDirButtonClick();
  void autoSaveOutputChBxStateChanged();
  void jpegQualitySliderChange();
  void pngCompressionSliderChange();
  void alwaysUseTheseSettingsChBxStateChanged();
  void setControlsActive() override;
  void onHelpShortcutActivated() override;
  void okButtonClick() override;

protected:
  void showEvent(QShowEvent *event) override;

private:
  void setUpFolderFields();
  void setUpOutputPage();
  /// Every value label from its slider, and the preview limit's enabled states.
  void refreshValueLabels();
};
