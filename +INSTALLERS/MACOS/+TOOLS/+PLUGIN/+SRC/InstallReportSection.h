// The install report's section: the last section of the package.
#pragma once

#include "InstallReportPane.h"

#include "platform/installer/InstallerSection.h"

/// Has nothing of its own beyond its one pane, which reports where the product went. Owned by the host;
/// main thread only.
class InstallReportSection : public InstallerSection {
public:
  QString name() const override { return QStringLiteral("InstallReport"); }
  int paneCount() const override { return 1; }
  InstallerPane *paneAt(int index) override { return index == 0 ? &m_pane : nullptr; }

private:
  InstallReportPane m_pane{this};
};
