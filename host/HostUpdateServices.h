// The entry's own services behind the editor window's update and performance-test hooks.
#pragma once

#include "ui/editor/EditorDialogs.h"

/// What the plug-in installs as the window's update services at its first call: the performance
/// test's frame flag; every other member keeps the default. Toolkit thread only.
class HostUpdateServices : public UpdateServices {
public:
  void clearBenchmarkFrameFlag() override;
};

/// Installs the process's one instance (first call) and puts the default back (exit).
void installHostUpdateServices();
void removeHostUpdateServices();
