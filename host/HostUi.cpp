// The toolkit application of one host call (About, Start), the stylist behind it, help and file opening.
#include "host/HostUi.h"

#include "host/PluginEnvironment.h"
#include "host/ZoltImageOptions.h"
#include "resources/ResourceBundles.h"
#include "ui/widgets/AlertBox.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MessageBoxes.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

namespace {

// QApplication keeps references to both for its whole life, so they outlive every instance.
int g_argc = 0;
char *g_argv[] = {nullptr};
QApplication *g_application = nullptr;

} // namespace

void initHostUi(QWidget * /*parent*/, int /*flag*/) {
  if (QCoreApplication::instance() != nullptr)
    return;
  // Loading registered them too; a second registration of a bundle is a no-op.
  registerResourceBundles();
  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  g_argc = 0;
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
}

void shutdownHostUi() {
  if (g_application == nullptr)
    return;
  removeWindowedAlertSink();
  // Posted events (queued signals from worker threads) would be dropped with the application.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->flush();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applySystemStyle();
  delete g_application;
  g_application = nullptr;
  unregisterResourceBundles();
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
