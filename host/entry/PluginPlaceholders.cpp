// Seams of the entry to the work of later host-side stages (environment, about box).
#include "host/entry/PluginPlaceholders.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "host/entry/EntryDialogs.h"
#include "host/entry/HostUpdateServices.h"
#include "host/ui/HostUi.h"
#include "host/ui/SmartProfileOptionsLauncher.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/preferences/AboutDialog.h"
#include "ui/widgets/ModalHooks.h"

#include <QTextCodec>
#include <QtGlobal>

#include <cstdio>

namespace {

// A test switch: zi-testhost --report-set-up sets it so that its runs can count the set-ups. Without it
// the plug-in writes nothing to the host's output but the error log.
#ifdef ZI_TEST_HOOKS
constexpr const char *kReportSetUpVariable = "ZI_TEST_REPORT_SET_UP";
#endif

} // namespace

void firstCallSetUp(int32_t defaultTheme) {
#ifdef ZI_TEST_HOOKS
  if (qEnvironmentVariableIsSet(kReportSetUpVariable)) {
    std::printf("plugin: first-call set-up default-theme: %d\n", static_cast<int>(defaultTheme));
    std::fflush(stdout);
  }
#endif
  // The byte strings handed to the engine are UTF-8 even under LANG=C.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  const int theme = static_cast<int>(defaultTheme);
  globalOptions = new ZoltImageOptions(&theme);
  initPluginEnvironment();
  installRealDialogs();
  installHostUpdateServices();
}

void exitTearDown() {
  removeHostUpdateServices();
  // The launchers' defaults open nothing, as before the first call.
  setEditorDialogs(nullptr);
  setSmartProfileOptionsLauncher(nullptr);
  setEditorWindowLink(EditorWindowLink());
  shutdownPluginEnvironment(true);
  delete globalOptions;
  globalOptions = nullptr;
}

// The host's About command: the toolkit lives for the call only.
void runAbout() {
  initHostUi(nullptr, 0);
  {
    AboutDialog dialog(nullptr);
    execModalDialog(dialog);
  }
  shutdownHostUi();
}

