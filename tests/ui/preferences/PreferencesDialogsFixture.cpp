// The dialog tests' pieces.
#include "tests/ui/preferences/PreferencesDialogsFixture.h"

#include "host/core/PluginEnvironment.h"
#include "ui/widgets/WebLinks.h"

namespace preferencestests {

// Each constructor swaps a process-wide hook or pointer for the object's lifetime. The destructors
// reset the screen and opener hooks to null, while SettingsScope puts the earlier store back.
TwoScreens::TwoScreens() {
  setScreenSeamForTesting(this);
}

TwoScreens::~TwoScreens() {
  setScreenSeamForTesting(nullptr);
}

QVector<ScreenArea> TwoScreens::screens() const {
  return {{first(), first()}, {second(), second()}};
}

RecordingOpener::RecordingOpener() {
  opened().clear();
  setDesktopOpenerForTesting([](const QUrl &url) {
    opened().push_back(url);
    return true;
  });
}

RecordingOpener::~RecordingOpener() {
  setDesktopOpenerForTesting(nullptr);
}

// Static because the opener is a lambda without captures; the list outlives a recorder, so the
// constructor empties it.
std::vector<QUrl> &RecordingOpener::opened() {
  static std::vector<QUrl> urls;
  return urls;
}

SettingsScope::SettingsScope()
    : m_store(std::make_unique<QSettings>(m_folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)),
      m_previous(userSettings) {
  userSettings = m_store.get();
}

SettingsScope::~SettingsScope() {
  userSettings = m_previous;
}

} // namespace preferencestests
