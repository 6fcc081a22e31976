// The host locator's section: shown, or the unattended step when the configuration hides its pane.
#pragma once

#include "HostLocatorPane.h"

#include "platform/installer/InstallerSection.h"

/// Decides once, at load, whether the host locator is shown; owns its one pane. Owned by the host;
/// main thread only.
class HostLocatorSection : public InstallerSection {
public:
  QString name() const override { return QStringLiteral("HostLocator"); }
  bool shouldLoad() override;
  int paneCount() const override { return 1; }
  InstallerPane *paneAt(int index) override { return index == 0 ? &m_pane : nullptr; }

private:
  HostLocatorPane m_pane{this};
};
