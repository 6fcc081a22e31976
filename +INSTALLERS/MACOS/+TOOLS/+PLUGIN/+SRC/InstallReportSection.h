// The install report's section: the last section of the package.
#pragma once

#include "platform/installer/InstallerSection.h"

/// Has nothing of its own; its pane reports where the product went. Owned by the host; main thread only.
class InstallReportSection : public InstallerSection {
public:
  QString name() const override { return QStringLiteral("InstallReport"); }
};
