// The seam through which the action set-up dialog opens the Smart Profile options.
#include "host/ui/SmartProfileOptionsLauncher.h"

namespace {
SmartProfileOptionsLauncher g_launcher = nullptr;
} // namespace

void setSmartProfileOptionsLauncher(SmartProfileOptionsLauncher launcher) {
  g_launcher = launcher;
}

SmartProfileOptionsLauncher smartProfileOptionsLauncher() {
  return g_launcher;
}

void launchSmartProfileOptions(QWidget *parent) {
  if (g_launcher != nullptr)
    g_launcher(parent);
}
