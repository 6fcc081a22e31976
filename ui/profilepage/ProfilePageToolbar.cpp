// The profile page's toolbar.
#include "ui/profilepage/ProfilePageToolbar.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/viewer/ProfilePageView.h"

ProfilePageToolbar::ProfilePageToolbar(QWidget *parent) : CommonToolbar(parent) {
  setupUi(this);
}

QWidget *ProfilePageToolbar::buttonsContainer() {
  return buttonsWidget;
}

void ProfilePageToolbar::connectToEditorForm() {
  CommonToolbar::connectToEditorForm();
  // The page link is the page itself (the base page sets it before this call).
  auto *profilePage = dynamic_cast<ProfilePage *>(page);
  // With no profile page there is nothing to receive the clicks, and the buttons stay unconnected.
  if (profilePage == nullptr)
    return;
  connect(autoProfileButton, &QPushButton::clicked, profilePage, &ProfilePage::autoBuildProfile);
  // ProfilePage::loadProfile is overloaded; the empty qOverload picks the form without arguments,
  // and the button's checked state is dropped.
  connect(loadProfileButton, &QPushButton::clicked, profilePage, qOverload<>(&ProfilePage::loadProfile));
  connect(autoMatchButton, &QPushButton::clicked, profilePage, &ProfilePage::autoMatchProfile);
  connect(autoFineTuneButton, &QPushButton::clicked, profilePage, &ProfilePage::autoFineTune);
}

void ProfilePageToolbar::updateControlsState() {
  ZITask *current = task();
  // Fine-tuning works on an existing profile, so it needs one that is built, not just a profile
  // object.
  autoFineTuneButton->setEnabled(current != nullptr && current->profile != nullptr && current->profile->built != 0);
  // The second area-size breakpoint: the smallest selection Auto Profile builds on.
  const int64_t minSide = kAreaSizeBreakpoints[2];
  // With no view or no selection the button stays enabled; only a selection that is too small
  // turns it off.
  bool autoProfileOn = true;
  auto *profilePage = dynamic_cast<ProfilePage *>(page);
  if (profilePage != nullptr && profilePage->profileView != nullptr && profilePage->profileView->hasSelection()) {
    const QRect rect = profilePage->profileView->selectionRect();
    // Both sides must reach the minimum, so a wide selection one pixel too low still disables the
    // button.
    autoProfileOn = rect.width() >= minSide && rect.height() >= minSide;
  }
  autoProfileButton->setEnabled(autoProfileOn);
}
