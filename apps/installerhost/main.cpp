// zi-installer --package DIR --target ROOT [--volume ROOT] [--auto [--click BUTTON]...]
#include "apps/installerhost/InstallerHost.h"

#include <QApplication>

#include <iostream>

// Parses the command line into options and runs the installer with standard output for its
// messages; bad arguments end with 2 and a usage line, otherwise the run's own result is returned.
int main(int argc, char **argv) {
  QApplication application(argc, argv);
  InstallerHostOptions options;
  QString error;
  if (!parseInstallerHostArguments(QApplication::arguments().mid(1), options, error)) {
    std::cerr << "zi-installer: " << error.toUtf8().constData()
              << "\nusage: zi-installer --package DIR --target ROOT [--volume ROOT] [--auto [--click BUTTON]...]\n";
    return 2;
  }
  return runInstallerHost(options, std::cout);
}
