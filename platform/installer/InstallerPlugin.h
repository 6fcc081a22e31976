// The factory every installer plug-in exports: how the host gets a plug-in's sections.
#pragma once

#include "platform/installer/InstallerSection.h"
#include "platform/installer/InstallerServices.h"

/// The section at `index` (0 first) made with `new`, or null past the last; the host deletes it. The
/// plug-in installs `services` (may be null) into its own copy of this layer before answering.
using InstallerSectionFactory = InstallerSection *(*)(int index, const InstallerServices *services);

/// The exported name of the factory.
constexpr const char kInstallerSectionFactoryName[] = "InstallerPluginSection";
