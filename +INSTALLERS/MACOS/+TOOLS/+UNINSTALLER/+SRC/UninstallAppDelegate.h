// The uninstaller's logic: what must quit, what will be deleted, and the uninstall run.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class PrivilegedScriptRunner;

/// The largest uninstall.log read: an installation lists a few dozen paths, so a larger file is not one
/// it wrote, and reading it whole could take any amount of memory.
constexpr qint64 kMaxUninstallLogBytes = 16 * 1024 * 1024;

/// The paths of uninstall.log (one per line, UTF-8), each of which uninstall.sh removes whole; empty
/// when there are none or when one is not a path an installation can have recorded: not absolute,
/// not clean ("." or ".." parts, doubled or trailing "/"), the root, not valid UTF-8, a folder above the
/// uninstaller's product folder (<product>/Uninstall/Resources is `resourceFolder`), or a folder other
/// than the product folder holding an entry the log does not list.
QStringList uninstallEntries(const QByteArray &log, const QString &resourceFolder);

/// What the delegate shows: the uninstaller's window, or a recording stand-in in tests.
class UninstallView {
public:
  virtual ~UninstallView() = default;
  virtual void setDescription(const QString &text) = 0;
  /// Shows `text` as plain text, replacing the report, and scrolls it to its end.
  virtual void showReport(const QString &text) = 0;
  virtual void setContinueTitle(const QString &title) = 0;
  virtual void setContinueEnabled(bool enabled) = 0;
  virtual void setCancelEnabled(bool enabled) = 0;
  virtual void centre() = 0;
  /// Ends the program.
  virtual void quit() = 0;
};

/// Drives the uninstaller's one window through its states: applications must quit ("Retry"), damaged
/// data, ready ("Continue"), uninstalling, finished ("Quit"). Reads InstallerConf.plist, uninstall.log
/// and uninstall.sh from `resourceFolder`; running applications come from the installer layer's
/// hook. The view and runner stay the caller's. Main thread only.
class UninstallAppDelegate {
public:
  UninstallAppDelegate(UninstallView &view, QString resourceFolder, PrivilegedScriptRunner &runner);

  void applicationDidFinishLaunching();
  void tryLaunchedApplicationsMatching();
  /// The main button's action, by its current title.
  void continueButtonClick();
  /// The running applications' names matching each pattern in order (a name matching two patterns is
  /// listed twice); entries that are not texts are ignored.
  QStringList checkLaunchedApplications(const QVariant &patterns) const;

  const QString &report() const { return m_report; }
  const QString &continueTitle() const { return m_continueTitle; }

private:
  void runUninstall();
  void setContinueTitle(const QString &title);
  QString resource(const char *name) const;

  UninstallView &m_view;
  QString m_resources;
  PrivilegedScriptRunner &m_runner;
  QString m_report;
  QString m_continueTitle;
};
