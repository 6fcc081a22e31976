// The install report plug-in's section factory.
#include "InstallReportSection.h"
#include "Utilities.h"

#include "platform/installer/InstallerPlugin.h"

// Installs the services before building the section, which the host then owns; any index but 0
// gives null.
extern "C" ZI_INSTALLER_EXPORT InstallerSection *InstallerPluginSection(int index, const InstallerServices *services) {
  installInstallerServices(services);
  return index == 0 ? new InstallReportSection : nullptr;
}
