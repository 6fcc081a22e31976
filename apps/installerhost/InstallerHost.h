// zi-installer: the stand-in installer host that runs a package's sections and panes in order.
#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>

/// What one run of the host is told.
struct InstallerHostOptions {
  QString package;        ///< the package folder: Plugins/, Resources/, Payload/
  QString target;         ///< the folder the payload is installed into
  QString volume;         ///< the target volume (the target when not given)
  bool automatic = false; ///< Continue on every pane, the default answer to every alert
  QStringList clicks;     ///< automatic run: object names of the pane buttons pressed before Continue
};

/// Parses the command line; false (with `error` set) for a usage error.
bool parseInstallerHostArguments(const QStringList &arguments, InstallerHostOptions &options, QString &error);

/// Runs the installation: introduction, host locator, payload, post-install step, install report.
/// A damaged package stops it before anything is written; a failure of the payload or post-install
/// step undoes what the run wrote (the install report pane then shows why). Prints one "key: value"
/// line per step to `out`; returns the process exit status (0 installed, 1 nothing installed).
/// Needs a QApplication; main thread only.
int runInstallerHost(const InstallerHostOptions &options, std::ostream &out);
