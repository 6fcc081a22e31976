// Uninstall [--resources DIR]: removes the product with administrator rights, in one window.
#include "UninstallAppDelegate.h"
#include "UninstallWindow.h"

#include "platform/installer/PrivilegedScriptRunner.h"

#include <QApplication>
#include <QDir>

#include <iostream>

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  // The resources beside the program, as the installation leaves them; tests name another folder.
  QString resources = QApplication::applicationDirPath() + QStringLiteral("/Resources");
  const QStringList arguments = QApplication::arguments().mid(1);
  if (arguments.size() == 2 && arguments[0] == QLatin1String("--resources")) {
    resources = QDir(arguments[1]).absolutePath();
  } else if (!arguments.isEmpty()) {
    std::cerr << "usage: Uninstall [--resources DIR]\n";
    return 2;
  }
  QApplication::setQuitOnLastWindowClosed(true); // closing the window ends the program in every state
  const std::unique_ptr<PrivilegedScriptRunner> runner = PrivilegedScriptRunner::createDefault();
  UninstallWindow window;
  UninstallAppDelegate delegate(window, resources, *runner);
  window.setDelegate(&delegate);
  window.show();
  delegate.applicationDidFinishLaunching();
  return QApplication::exec();
}
