// The host locator's section: shown, or the unattended step when the configuration hides its pane.
#pragma once

#include "platform/installer/InstallerSection.h"

/// Decides once, at load, whether the host locator is shown. Owned by the host; main thread only.
class HostLocatorSection : public InstallerSection {
public:
  QString name() const override { return QStringLiteral("HostLocator"); }
  bool shouldLoad() override;
};
