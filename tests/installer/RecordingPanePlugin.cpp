// A stand-in host-locator plug-in with one pane that logs every call the host makes (host tests only).
#include "Utilities.h"

#include "platform/installer/InstallerPlugin.h"

#include <cstdlib>

namespace {

class RecordingSection;

/// Logs each step with its direction; refuses to be left while ZI_RECORDING_PANE_REFUSES is set.
class RecordingPane : public InstallerPane {
public:
  using InstallerPane::InstallerPane;
  QString title() const override { return QStringLiteral("Recording Pane"); }
  void willEnterPane(int direction) override { ZoltLog("willEnterPane %d", direction); }
  void didEnterPane(int direction) override { ZoltLog("didEnterPane %d", direction); }
  bool shouldExitPane(int direction) override {
    ZoltLog("shouldExitPane %d", direction);
    return std::getenv("ZI_RECORDING_PANE_REFUSES") == nullptr;
  }
  // Leaving forward does what the real pane does: the folders found, stored, and the script written.
  void didExitPane(int direction) override {
    ZoltLog("didExitPane %d", direction);
    const InstallerState *state = section()->installerState();
    UnattendedHostLocatorStep(section()->sharedDictionary(), section()->bundle(),
                              state->targetVolumePath.toUtf8().constData(), state->targetPath.toUtf8().constData());
  }
};

class RecordingSection : public InstallerSection {
public:
  QString name() const override { return QStringLiteral("HostLocator"); }
  bool shouldLoad() override {
    InitZoltLogUsingSharedDictionary(sharedDictionary());
    return true;
  }
  int paneCount() const override { return 1; }
  InstallerPane *paneAt(int index) override { return index == 0 ? &m_pane : nullptr; }

private:
  RecordingPane m_pane{this};
};

} // namespace

extern "C" ZI_INSTALLER_EXPORT InstallerSection *InstallerPluginSection(int index, const InstallerServices *services) {
  installInstallerServices(services);
  return index == 0 ? new RecordingSection : nullptr;
}
