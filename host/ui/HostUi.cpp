// The toolkit application of one host call (About, Start), the stylist behind it, help and file opening.
#include "host/ui/HostUi.h"

#include "engine/foundation/ErrorLog.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "platform/macos/LogWindow.h"
#include "resources/ResourceBundles.h"
#include "ui/widgets/AlertBox.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QShortcut>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

namespace {

// QApplication keeps references to both for its whole life, so they outlive every instance. Without a
// display the arguments choose the offscreen platform (argv[0] stays empty, as without arguments).
int g_argc = 0;
char g_programName[] = "";
char g_platformOption[] = "-platform";
char g_offscreenPlatform[] = "offscreen";
char *g_argv[] = {g_programName, g_platformOption, g_offscreenPlatform, nullptr};
QApplication *g_application = nullptr;
bool g_withoutDisplay = false;

/// No display named and no platform chosen: the toolkit would find no platform and abort the host.
bool noDisplayForTheToolkit() {
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !hasDisplayEnvironment();
}

// The modal runs of an application without a display, and what they replaced.
bool g_unseenModalHooks = false;
MessageBoxHook g_previousBoxHook;
ModalDialogHook g_previousDialogHook;
FileDialogHook g_previousFileHook;

/// Nobody can see a box or a dialog without a display: a box's text goes to the error log and it takes
/// its automatic answer, dialogs are rejected and file dialogs cancelled, so nothing waits for ever.
/// Hooks that a caller installed first stay.
void installUnseenModalHooks() {
  if (hasMessageBoxHook())
    return;
  g_previousBoxHook = setMessageBoxHook([](OSXMessageBox &box) {
    writeErrorLog(messageBoxLine(box).toLocal8Bit().constData());
    return automaticAnswer(box);
  });
  g_previousDialogHook = setModalDialogHook([](QDialog &dialog) {
    dialog.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  g_previousFileHook = setFileDialogHook([](const FileDialogRequest &) { return QString(); });
  g_unseenModalHooks = true;
}

void removeUnseenModalHooks() {
  if (!g_unseenModalHooks)
    return;
  setMessageBoxHook(g_previousBoxHook);
  setModalDialogHook(g_previousDialogHook);
  setFileDialogHook(g_previousFileHook);
  g_previousBoxHook = nullptr;
  g_previousDialogHook = nullptr;
  g_previousFileHook = nullptr;
  g_unseenModalHooks = false;
}

} // namespace

void initHostUi(QWidget * /*parent*/, int /*flag*/) {
  if (QCoreApplication::instance() != nullptr)
    return;
  // Loading registered them too; a second registration of a bundle is a no-op.
  registerResourceBundles();
  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  g_withoutDisplay = noDisplayForTheToolkit();
  // The toolkit takes the platform option out of the list: it is laid out anew for every application.
  g_argv[0] = g_programName;
  g_argv[1] = g_platformOption;
  g_argv[2] = g_offscreenPlatform;
  g_argc = g_withoutDisplay ? 3 : 0;
  g_application = new QApplication(g_argc, g_argv, QT_VERSION);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  if (isMainScreenRetina())
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
  // The module is linked with -z nodelete, which stands for the extra reference on the bundle.
  // Published as ApplicationStylist::instance() until the application deletes it.
  new ApplicationStylist(g_application);
  auto *translator = new QTranslator(g_application);
  // No translation ships yet; the failed load is quiet and the program stays English.
  if (translator->load(QStringLiteral(":/translations/zi_en")))
    QCoreApplication::installTranslator(translator);
  // The look of the first window follows the options; the stylist's handler takes the density part.
  DPICapableWidget<QWidget, QWidget *> sample;
  applyColorTheme(static_cast<DPICapable *>(&sample));
  // While the application exists, internal-failure alerts of this thread are modal boxes.
  installWindowedAlertSink();
  if (g_withoutDisplay)
    installUnseenModalHooks();
}

void shutdownHostUi() {
  if (g_application == nullptr)
    return;
  removeWindowedAlertSink();
  removeUnseenModalHooks();
  // Posted events (queued signals from worker threads) would be dropped with the application.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->flush();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applySystemStyle();
  delete g_application;
  g_application = nullptr;
  g_withoutDisplay = false;
  unregisterResourceBundles();
}

bool hostUiWithoutDisplay() {
  return g_application != nullptr && g_withoutDisplay;
}

void openFileUrl(const QString &path) {
  (void)openWithDesktop(QUrl::fromLocalFile(path));
}

void openHelpFile() {
  if (helpFileExists()) {
    openFileUrl(helpFilePath());
    return;
  }
  showError(QStringLiteral("Help file is missing:\n ") + helpFilePath() +
            QStringLiteral("\n\nRe-installing Zolt Image may help to resolve this issue."));
}

QShortcut *createHelpShortcut(QWidget *window) {
  if (!helpFileExists())
    return nullptr;
  auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("F1")), window);
  shortcut->setContext(Qt::WindowShortcut);
  return shortcut;
}
