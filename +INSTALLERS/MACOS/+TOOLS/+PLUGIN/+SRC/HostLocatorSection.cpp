// The host locator section.
#include "HostLocatorSection.h"

#include "Utilities.h"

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
  if (!UnattendedHostLocatorStep(sharedDictionary(), bundle(), state->targetVolumePath.toUtf8().constData(),
                                 state->targetPath.toUtf8().constData())) {
    // As the pane does: without the script nothing would be linked, so nothing is installed.
    installer_utilities::showUnwrittenPostflightScript(
        sharedDictionary()->map().value(QStringLiteral("Configuration")).toMap());
    stopInstallation();
  }
  return false;
}
