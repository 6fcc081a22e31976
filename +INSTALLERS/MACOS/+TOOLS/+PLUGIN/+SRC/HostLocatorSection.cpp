// The host locator section and the plug-in's section factory.
#include "HostLocatorSection.h"

#include "Utilities.h"
#include "platform/installer/InstallerPlugin.h"

bool HostLocatorSection::shouldLoad() {
  InitZoltLogUsingSharedDictionary(sharedDictionary());
  const QVariant shown = sharedDictionary()
                             ->map()
                             .value(QStringLiteral("Configuration"))
                             .toMap()
                             .value(QStringLiteral("ShowHostLocatorPane"));
  if (shown.type() != QVariant::Bool || shown.toBool()) {
    return true;
  }
  const InstallerState *state = installerState();
  UnattendedHostLocatorStep(sharedDictionary(), bundle(), state->targetVolumePath.toUtf8().constData(),
                            state->targetPath.toUtf8().constData());
  return false;
}

extern "C" ZI_INSTALLER_EXPORT InstallerSection *InstallerPluginSection(int index, const InstallerServices *services) {
  installInstallerServices(services);
  return index == 0 ? new HostLocatorSection : nullptr;
}
