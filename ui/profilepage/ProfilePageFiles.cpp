// The profile page's file and matching commands and the small profile edits.
#include "ui/profilepage/ProfilePage.h"

// The commands below are connected to their menu entries already; what they do comes with the page's file
// and matching work, so for now each does nothing.

void ProfilePage::loadProfile() {}

void ProfilePage::loadProfile(QString) {}

void ProfilePage::saveProfile() {}

void ProfilePage::autoMatchProfile() {}

void ProfilePage::newProfile() {}

void ProfilePage::showProfileViewer() {}

void ProfilePage::autoComplete() {}

void ProfilePage::undoLastMeasurement() {}

void ProfilePage::resetEqualizer() {}

void ProfilePage::updateProfileDevNameMode() {}

void ProfilePage::saveProfileEXIFToFile(Bool) {}
