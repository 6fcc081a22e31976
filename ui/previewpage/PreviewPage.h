// The "Noise Filter Settings" page as far as the editor window needs it: a plain editor page.
#pragma once

#include "ui/editor/CommonEditorPage.h"

/// The filter settings page of the editor window (page slot 2). Shows the working image with the common
/// page's viewer modes; its own controls are not here yet, so it connects no Filter menu entry. Owned by
/// the window's tabs. Toolkit thread only.
class PreviewPage : public CommonEditorPage {
  Q_OBJECT
public:
  explicit PreviewPage(QWidget *parent);

protected:
  /// Every mode up to Cr Freq in Advanced, Normal and Assist in Beginner.
  int availableViewerModeCount() override;
};
