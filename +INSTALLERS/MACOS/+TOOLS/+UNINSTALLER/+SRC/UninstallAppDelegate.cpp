// The uninstaller's logic.
#include "UninstallAppDelegate.h"

#include "Utilities.h"

#include "platform/installer/InstallerServices.h"
#include "platform/installer/PrivilegedScriptRunner.h"
#include "platform/installer/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace {

// Runs the uninstaller's dialogue: it waits until the listed applications have quit, checks the
// recorded paths, shows them, and runs uninstall.sh when the user continues. The title of the
// continue button is the state: Retry repeats the checks, Continue starts the script, and Quit
// closes. The text on show gathers in m_report, to which runUninstall appends. uninstallEntries
// decides whether the recorded log may be acted on, and one unacceptable line rejects the entire
// log.
const char kRetry[] = "Retry";
const char kContinue[] = "Continue";
const char kQuit[] = "Quit";
const char kToBeDeleted[] = "The following files and folders will be deleted:";

// Every entry inside `folder` (links not followed) is listed itself, so removing it removes only what
// the installation put there.
bool holdsOnlyListed(const QString &folder, const QSet<QString> &listed) {
  // Hidden and System bring in dot files, sockets and dangling links; without them, such an entry
  // would go unnoticed in a folder about to be removed.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    if (!listed.contains(entry.filePath())) {
      return false;
    }
  }
  return true; // listed folders inside are checked as entries of their own
}

// lstat makes a link to a folder count as a link, so the contents of the folder it points to are
// not examined.
bool isRealFolder(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// Returns the recorded paths in log order, or an empty list as soon as one is unacceptable. An
// empty log gives the same result, so the caller needs a single test for both.
QStringList uninstallEntries(const QByteArray &log, const QString &resourceFolder) {
  const QString resources = QDir::cleanPath(QDir(resourceFolder).absolutePath());
  // The product folder is the one that holds the uninstaller: <product>/Uninstall/Resources.
  const QLatin1String inProduct("/Uninstall/Resources");
  // For resources in "/Applications/P/Uninstall/Resources" the product is "/Applications/P".
  // Anywhere else it is null, equals no entry, and so exempts none.
  const QString product =
      resources.endsWith(inProduct) ? resources.left(resources.size() - inProduct.size()) : QString();
  QStringList entries;
  for (const QByteArray &line : log.split('\n')) {
    if (line.isEmpty()) {
      continue;
    }
    // Bytes that are not UTF-8 turn into U+FFFD and are refused below, because the path shown
    // would no longer be the path recorded. "/a/../b" is refused too, since its cleaned form is
    // "/b".
    const QString path = QString::fromUtf8(line);
    // Only whole, plain absolute paths: no "." or ".." parts, no doubled or trailing "/", not the root.
    if (line.contains('\0') || path.contains(QChar(0xFFFD)) || !path.startsWith(QLatin1Char('/')) ||
        QDir::cleanPath(path) != path || path == QLatin1String("/")) {
      return QStringList();
    }
    // A folder that holds the uninstaller holds more than the product, unless it is the product's own.
    if (resources.startsWith(path + QLatin1Char('/')) && path != product) {
      return QStringList();
    }
    entries.append(path);
  }
  // The folders are examined in a second pass because a folder may be recorded before its
  // contents, so the full set has to be known first.
  const QSet<QString> listed(entries.begin(), entries.end());
  for (const QString &path : entries) {
    // The product's own folder is exempt and may hold unlisted entries. Other real folders must
    // hold nothing beyond what is listed.
    if (path != product && isRealFolder(path) && !holdsOnlyListed(path, listed)) {
      return QStringList();
    }
  }
  return entries;
}

UninstallAppDelegate::UninstallAppDelegate(UninstallView &view, QString resourceFolder, PrivilegedScriptRunner &runner)
    : m_view(view), m_resources(std::move(resourceFolder)), m_runner(runner) {}

void UninstallAppDelegate::applicationDidFinishLaunching() {
  m_view.centre();
  tryLaunchedApplicationsMatching();
}

// Gives a null string unless the name is an existing file, so callers can tell a missing resource
// by an empty path.
QString UninstallAppDelegate::resource(const char *name) const {
  const QString path = m_resources + QLatin1Char('/') + QString::fromLatin1(name);
  return QFileInfo(path).isFile() ? path : QString();
}

// Runs at launch and again on each Retry, reading the configuration and the running applications
// afresh. It ends in one of three states: waiting for applications, stopped on bad data, or ready
// to continue.
void UninstallAppDelegate::tryLaunchedApplicationsMatching() {
  // A missing or unreadable configuration is an empty one: nothing must quit, no product name.
  QVariant configuration;
  const QString conf = resource("InstallerConf.plist");
  if (conf.isEmpty() || !plist::readFile(conf, &configuration) || configuration.type() != QVariant::Map) {
    configuration = QVariantMap();
  }
  const QVariantMap values = configuration.toMap();
  const QStringList running = checkLaunchedApplications(values.value(QStringLiteral("ReqiureToExitApplications")));
  if (!running.isEmpty()) {
    m_view.setDescription(QStringLiteral("To continue uninstallation please quit applications listed below:"));
    setContinueTitle(QString::fromLatin1(kRetry));
    m_report = running.join(QLatin1Char('\n'));
    m_view.showReport(m_report);
    return;
  }
  const QVariant productDir = values.value(QStringLiteral("ProductDir"));
  if (productDir.type() == QVariant::String) {
    // One arg call fills the three markers in a single pass, so a "%3" inside the product folder's
    // name stays plain text.
    m_view.setDescription(QStringLiteral("%1 %2. %3")
                              .arg(QStringLiteral("This program will uninstall"), productDir.toString(),
                                   QString::fromLatin1(kToBeDeleted)));
  } else {
    m_view.setDescription(QString::fromLatin1(kToBeDeleted));
  }
  QByteArray log;
  QFile file(resource("uninstall.log"));
  if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly) && file.size() <= kMaxUninstallLogBytes) {
    // Reads one byte past the limit, so a file that grew after the size test is still seen as too
    // long below. A missing, unreadable or oversized file leaves the log empty and ends in the
    // same report.
    log = file.read(kMaxUninstallLogBytes + 1);
  }
  // What uninstall.sh would remove must be what an installation can have recorded.
  if (log.size() > kMaxUninstallLogBytes || uninstallEntries(log, m_resources).isEmpty()) {
    m_report = QStringLiteral("Uninstall data damaged. Unable to continue uninstallation.");
    m_view.showReport(m_report);
    m_view.setContinueEnabled(false);
    return;
  }
  // Offered only after the log has passed, because this title is what lets a click reach
  // runUninstall.
  setContinueTitle(QString::fromLatin1(kContinue));
  m_report = QString::fromUtf8(log); // bad bytes become replacement characters
  m_view.showReport(m_report);
}

// A title other than these three, such as the one before the first check has set any, does
// nothing.
void UninstallAppDelegate::continueButtonClick() {
  if (m_continueTitle == QLatin1String(kRetry)) {
    tryLaunchedApplicationsMatching();
  } else if (m_continueTitle == QLatin1String(kQuit)) {
    m_view.quit();
  } else if (m_continueTitle == QLatin1String(kContinue)) {
    runUninstall();
  }
}

void UninstallAppDelegate::runUninstall() {
  // Both buttons are disabled before the script starts, so that a second click cannot start it
  // again.
  m_view.setCancelEnabled(false);
  m_view.setContinueEnabled(false);
  m_report += QStringLiteral("\n%1\n").arg(QStringLiteral("Uninstalling..."));
  m_view.showReport(m_report);
  const QString script = resource("uninstall.sh");
  if (script.isEmpty()) {
    m_report += QStringLiteral("Internal error: unable to load uninstall script.\n");
    setContinueTitle(QString::fromLatin1(kQuit));
  } else {
    // The path is the runner's own argument, never part of a command text.
    const ScriptRunResult result = m_runner.run(script, {});
    // Quit is the normal end, whether or not the script succeeded. The -128 branch below is the
    // one that puts Continue back.
    setContinueTitle(QString::fromLatin1(kQuit));
    if (result.ok) {
      // As the system's shell-script command gives it: without the trailing line ends.
      QString output = result.output;
      while (output.endsWith(QLatin1Char('\n'))) {
        output.chop(1);
      }
      m_report += output + QStringLiteral("\n\n");
      m_report += QStringLiteral("Done.\n");
    } else if (result.errorNumber != 0 && !result.errorMessage.isEmpty()) {
      if (result.errorNumber == -128) {
        m_report += QStringLiteral("Uninstall requires administrator privileges to complete.\n");
        // Here the user may try again or give up, so Cancel comes back as well; after the other
        // outcomes it stays disabled.
        setContinueTitle(QString::fromLatin1(kContinue));
        m_view.setCancelEnabled(true);
      } else {
        m_report += QStringLiteral("Uninstall completed with error code: %1 - %2\n")
                        .arg(QString::number(result.errorNumber), result.errorMessage);
      }
    } else {
      m_report += QStringLiteral("Uninstall completed with unrecognized error.\n");
    }
  }
  m_view.showReport(m_report);
  m_view.setContinueEnabled(true);
}

QStringList UninstallAppDelegate::checkLaunchedApplications(const QVariant &patterns) const {
  QStringList matches;
  if (patterns.type() != QVariant::List && patterns.type() != QVariant::StringList) {
    return matches;
  }
  // The names are taken once, so every pattern is tested against the same set of applications.
  // Matches come out grouped by pattern.
  const QStringList names = currentRunningApplications().names();
  for (const QVariant &pattern : patterns.toList()) {
    if (pattern.type() != QVariant::String) {
      continue;
    }
    const QByteArray expression = pattern.toString().toUtf8();
    for (const QString &name : names) {
      if (doesMatchStringToPattern(name.toUtf8().constData(), expression.constData())) {
        matches.append(name);
      }
    }
  }
  return matches;
}

// Title changes must go through here: continueButtonClick decides by m_continueTitle, so a title
// set on the view alone would show one action and run another.
void UninstallAppDelegate::setContinueTitle(const QString &title) {
  m_continueTitle = title;
  m_view.setContinueTitle(title);
}
