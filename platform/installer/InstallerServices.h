// The desktop services the installer sections call, each behind a hook that tests and the host replace.
#pragma once

#include <QString>
#include <QStringList>

/// Alerts and the folder chooser. The default shows modal boxes when a widget application runs on a
/// display (and, in a build with the test hooks, no ZI_HEADLESS is set); otherwise it answers every
/// question with its default button.
class InstallerPrompter {
public:
  enum class Style { information, warning, critical };
  virtual ~InstallerPrompter() = default;
  /// Shows a modal alert with `buttons` (first is the default); returns the chosen button's index.
  virtual int alert(Style style, const QString &message, const QString &informativeText,
                    const QStringList &buttons) = 0;
  /// A folder chosen by the user starting at `startFolder` (folders only, one of them, confirmed with
  /// the button `acceptButton`), or an empty text when cancelled.
  virtual QString chooseFolder(const QString &title, const QString &startFolder, const QString &acceptButton) = 0;
};

/// Names of the running applications, in the system's order.
class RunningApplications {
public:
  virtual ~RunningApplications() = default;
  virtual QStringList names() const = 0;
};

/// Shows files in the desktop's file manager.
class FileRevealer {
public:
  virtual ~FileRevealer() = default;
  /// Selects `paths` in a file-manager window; false when nothing could be shown.
  virtual bool reveal(const QStringList &paths) = 0;
};

/// The hooks a host hands to a plug-in (each copy of this layer keeps its own); null members leave the
/// defaults in place.
struct InstallerServices {
  InstallerPrompter *prompter = nullptr;
  RunningApplications *runningApplications = nullptr;
  FileRevealer *fileRevealer = nullptr;
};

/// Installs the non-null hooks of `services` for this copy of the layer (nullptr: all defaults again).
/// Main thread only.
void installInstallerServices(const InstallerServices *services);

InstallerPrompter &currentPrompter();
RunningApplications &currentRunningApplications();
FileRevealer &currentFileRevealer();

/// The running processes' names: the file name of each program (/proc/<pid>/exe, else the first word
/// of /proc/<pid>/cmdline), /proc/<pid>/comm only where neither can be read.
class ProcRunningApplications : public RunningApplications {
public:
  QStringList names() const override;
  /// The name of the process whose /proc folder is `processFolder`; empty when it has ended.
  static QString nameOf(const QString &processFolder);

private:
  /// The program's path is the first word: a path is at most PATH_MAX (4096) bytes.
  static constexpr qint64 kMaxCommandLineBytes = 4096;
};

/// Writes one message to the system log (user facility, notice level).
void writeSystemLog(const QString &message);
