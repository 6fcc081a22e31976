// The profile page's toolbar.
#include "ui/profilepage/ProfilePageToolbar.h"

ProfilePageToolbar::ProfilePageToolbar(QWidget *parent) : CommonToolbar(parent) {
  setObjectName(QStringLiteral("profilePageToolbar"));
}
