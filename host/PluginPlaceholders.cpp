// Seams of the entry to the work of later host-side stages (environment, about box).
#include "host/PluginPlaceholders.h"

#include "host/HostUi.h"
#include "host/PluginEnvironment.h"
#include "host/ZoltImageOptions.h"

#include <QTextCodec>

#include <cstdio>

// The line lets zi-testhost runs see how often and with which default the set-up ran.
void firstCallSetUp(int32_t defaultTheme) {
  std::printf("plugin: first-call set-up default-theme: %d\n", static_cast<int>(defaultTheme));
  std::fflush(stdout);
  // The byte strings handed to the engine are UTF-8 even under LANG=C.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  const int theme = static_cast<int>(defaultTheme);
  globalOptions = new ZoltImageOptions(&theme);
  initPluginEnvironment();
}

void exitTearDown() {
  shutdownPluginEnvironment(true);
  delete globalOptions;
  globalOptions = nullptr;
}

// The about box comes with the preferences; until then the call only builds and tears down the toolkit.
void runAbout() {
  initHostUi(nullptr, 0);
  shutdownHostUi();
}

