// The profile page's side panel of the Beginner editor mode.
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel(QWidget *parent) : CommonSidePanel(parent) {
  setObjectName(QStringLiteral("profilePageSimpleSidePanel"));
}
