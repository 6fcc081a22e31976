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
  UnattendedHostLocatorStep(sharedDictionary(), bundle(), state->targetVolumePath.toUtf8().constData(),
                            state->targetPath.toUtf8().constData());
  return false;
}
