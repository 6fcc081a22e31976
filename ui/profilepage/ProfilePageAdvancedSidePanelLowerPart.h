// The measurements panel of the profile page's Advanced side panel: indicators, noise levels, the
// equalizer with its buttons, and the frequency icons' viewer-mode menu.
#pragma once

#include "ui/widgets/DPICapable.h"
#include "ui_ProfilePageAdvancedSidePanelLowerPart.h"

#include <QWidget>

class ActionsMenu;
class ProfilePageAdvancedSidePanel;
class QMouseEvent;

/// The lower half of the Advanced side panel. Holds no profile logic: the Advanced panel fills its widgets
/// and wires its buttons; this class keeps the frequency icons in step with the screen density, the reset
/// icon with the look, and switches the page's viewer mode from the icons' menu. Owned by the Advanced
/// panel (its toolkit parent); toolkit thread only.
class ProfilePageAdvancedSidePanelLowerPart : public QWidget,
                                              public Zolt8Space::Ui::profilePageAdvancedSidePanelLowerPart,
                                              public DPICapable {
  Q_OBJECT
public:
  explicit ProfilePageAdvancedSidePanelLowerPart(QWidget *parent);

  void updateDPI() override;
  /// Builds the viewer-mode menu and follows the page's viewer mode; once, from the owner's connections.
  void setupViewerModeMenu();

  /// Null until `setupViewerModeMenu`.
  ActionsMenu *viewerModeMenu = nullptr;

public slots:
  void onIconLabelReleased(QMouseEvent *e);
  void onStylistStyleChanged();

private:
  ProfilePageAdvancedSidePanel *advancedOwner() const;

  QWidget *m_owner;
};
