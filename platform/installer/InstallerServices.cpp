// Default desktop services of the installer layer: modal boxes, /proc, the file manager, syslog.
#include "platform/installer/InstallerServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include <cstdlib>
#include <syslog.h>

namespace {

/// A box needs a widget application on a display (DISPLAY or WAYLAND_DISPLAY named): without one a
/// modal box would wait for an answer nobody can give.
bool personCanAnswer() {
#ifdef ZI_TEST_HOOKS
  const char *headless = std::getenv("ZI_HEADLESS");
  if (headless && *headless)
    return false;
#endif
  const char *display = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  // The cast gives null both when no application object exists and when it is a plain
  // QCoreApplication, which cannot show widgets.
  return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr &&
         ((display && *display) || (wayland && *wayland));
}

class DefaultPrompter : public InstallerPrompter {
public:
  int alert(Style style, const QString &message, const QString &informativeText, const QStringList &buttons) override {
    // Index 0 is the default button, so this is the default answer. Returning on an empty list
    // also keeps added.first() below from being called on nothing.
    if (!personCanAnswer() || buttons.isEmpty()) {
      return 0;
    }
    QMessageBox box(style == Style::information ? QMessageBox::Information
                    : style == Style::warning   ? QMessageBox::Warning
                                                : QMessageBox::Critical,
                    QString(), message);
    box.setInformativeText(informativeText);
    QList<QAbstractButton *> added;
    // All buttons share one role, so the role cannot tell them apart. The answer is the position
    // of the clicked button in `added`, which follows the order of `buttons`.
    for (const QString &text : buttons) {
      added.append(box.addButton(text, QMessageBox::AcceptRole));
    }
    box.setDefaultButton(static_cast<QPushButton *>(added.first()));
    box.exec();
    // A clicked button that is not in the list, null included, gives -1 and is answered as the
    // default, 0.
    const int chosen = added.indexOf(box.clickedButton());
    return chosen < 0 ? 0 : chosen;
  }

  QString chooseFolder(const QString &title, const QString &startFolder, const QString &acceptButton) override {
    if (!personCanAnswer()) {
      return QString();
    }
    QFileDialog dialog(nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!acceptButton.isEmpty()) {
      dialog.setLabelText(QFileDialog::Accept, acceptButton);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return QString();
    }
    return dialog.selectedFiles().first();
  }
};

class DefaultFileRevealer : public FileRevealer {
public:
  // Tries the D-Bus call first and opens a folder only when that call fails. The calling thread
  // waits up to five seconds for the first attempt.
  bool reveal(const QStringList &paths) override {
    if (paths.isEmpty()) {
      return false;
    }
    // The freedesktop file-manager interface selects the items; without it the folder is opened.
    QStringList uris;
    // The file manager is another process with its own working folder, so each path is made
    // absolute. The encoding turns a space into %20.
    for (const QString &path : paths) {
      uris.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
    }
    // With --print-reply, dbus-send waits for the answer, so its exit status tells whether the
    // call succeeded and not merely whether it was sent.
    const QStringList arguments = {QStringLiteral("--session"),
                                   QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=org.freedesktop.FileManager1"),
                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                   QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                   QStringLiteral("array:string:") + uris.join(QLatin1Char(',')),
                                   QStringLiteral("string:")};
    QProcess dbus;
    dbus.start(QStringLiteral("dbus-send"), arguments);
    // The wait also returns false when dbus-send cannot be started or takes longer than 5000 ms;
    // both cases go on to the fallback.
    if (dbus.waitForFinished(5000) && dbus.exitStatus() == QProcess::NormalExit && dbus.exitCode() == 0) {
      return true;
    }
    // The fallback opens only the folder that holds the first path, and selects nothing in it.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
  }
};

DefaultPrompter g_defaultPrompter;
DefaultFileRevealer g_defaultRevealer;
ProcRunningApplications g_procApplications;
// These pointers own nothing: an object installed here must stay alive until it is replaced or the
// defaults are restored.
InstallerPrompter *g_prompter = &g_defaultPrompter;
RunningApplications *g_applications = &g_procApplications;
FileRevealer *g_revealer = &g_defaultRevealer;

} // namespace

// A null member keeps the hook that is set at that moment, which may come from an earlier call.
// Only a null `services` brings the defaults back.
void installInstallerServices(const InstallerServices *services) {
  if (!services) {
    g_prompter = &g_defaultPrompter;
    g_applications = &g_procApplications;
    g_revealer = &g_defaultRevealer;
    return;
  }
  if (services->prompter) {
    g_prompter = services->prompter;
  }
  if (services->runningApplications) {
    g_applications = services->runningApplications;
  }
  if (services->fileRevealer) {
    g_revealer = services->fileRevealer;
  }
}

InstallerPrompter &currentPrompter() {
  return *g_prompter;
}
RunningApplications &currentRunningApplications() {
  return *g_applications;
}
FileRevealer &currentFileRevealer() {
  return *g_revealer;
}

QString ProcRunningApplications::nameOf(const QString &processFolder) {
  // The program's own file name: the kernel cuts comm to 15 bytes, so a whole-name pattern for a
  // longer name would never match it.
  const QString exe = QFile::symLinkTarget(processFolder + QStringLiteral("/exe"));
  // The link target is empty when the link cannot be read; the lookup then moves on to cmdline and
  // last to comm.
  if (!exe.isEmpty()) {
    QString name = QFileInfo(exe).fileName();
    const QLatin1String deleted(" (deleted)"); // the program file was replaced while it runs
    // The kernel appends this mark to the link target, so "/usr/bin/tool (deleted)" still gives
    // "tool".
    if (name.endsWith(deleted)) {
      name.chop(deleted.size());
    }
    if (!name.isEmpty()) {
      return name;
    }
  }
  // Another user's process hides its exe; its first command-line word is readable.
  QFile cmdline(processFolder + QStringLiteral("/cmdline"));
  if (cmdline.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = cmdline.read(kMaxCommandLineBytes);
    // Words in cmdline are separated by zero bytes: "/usr/bin/tool\0-v\0" gives "/usr/bin/tool"
    // and then "tool". Without a zero byte the whole text read counts as the first word. A kernel
    // thread has an empty cmdline and falls through to comm.
    const QByteArray first = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    const QString name = QFileInfo(QString::fromLocal8Bit(first)).fileName();
    if (!name.isEmpty()) {
      return name;
    }
  }
  QFile comm(processFolder + QStringLiteral("/comm"));
  if (!comm.open(QIODevice::ReadOnly)) {
    return QString(); // the process ended meanwhile
  }
  // The kernel ends comm with a newline, which trimmed() removes.
  return QString::fromUtf8(comm.readAll()).trimmed();
}

QStringList ProcRunningApplications::names() const {
  QStringList names;
  const QDir proc(QStringLiteral("/proc"));
  // The folders are sorted as text, so process 10 comes before process 9.
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &entry : entries) {
    // Process folders have purely numeric names: "1234" passes, while "sys" fails the conversion
    // and is skipped.
    bool isPid = false;
    entry.toLongLong(&isPid);
    if (!isPid) {
      continue;
    }
    const QString name = nameOf(proc.filePath(entry));
    // A process may end between the listing and this read. Names are not merged, so a program
    // running twice appears twice.
    if (!name.isEmpty()) {
      names.append(name);
    }
  }
  return names;
}

void writeSystemLog(const QString &message) {
  // The fixed "%s" format keeps percent signs in the message from being taken as format
  // directives.
  syslog(LOG_USER | LOG_NOTICE, "%s", message.toUtf8().constData());
}
