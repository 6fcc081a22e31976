// The profile page's side panel of the Advanced editor mode.
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"

ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel(QWidget *parent) : CommonSidePanel(parent) {
  setObjectName(QStringLiteral("profilePageAdvancedSidePanel"));
}
