// The shared installer utilities: configuration, install log, checks, locations and the post-install script.
#include "Utilities.h"

#include "platform/elf/ElfObjectCheck.h"
#include "platform/installer/InstallerServices.h"
#include "platform/installer/PropertyList.h"
#include "platform/installer/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace installer_utilities {

// Prepares an installation: it loads the product configuration, names and opens the install log,
// checks for CUDA and running applications, and writes the bash script that installs the plug-ins.
// The steps share a SharedDictionary: InitSharedDictionaryWithProductConf puts the configuration
// in it, storeEditedPathsFromArray adds the target folders, and generateSpecialPostflightScript
// reads both, so they must run in that order. The log name is process-wide instead and is fixed by
// the first usable product ID. Exported functions take C strings and hand back per-thread buffers,
// while the work sits in helpers that use Qt types.
const char kCudaLibraryPath[] = "/usr/local/cuda/lib64/libcuda.so";
const char kCudaFrameworkPath[] = "/usr/local/cuda";

namespace {

// Keys of the shared dictionary. Configuration holds a map, the two Initialized flags make their
// steps run once per dictionary, and TargetFolders carries the chosen folders from
// storeEditedPathsFromArray to generateSpecialPostflightScript.
const QString kConfiguration = QStringLiteral("Configuration");
const QString kSharedDictInitialized = QStringLiteral("SharedDictInitialized");
const QString kLogInitialized = QStringLiteral("LogInitialized");
const QString kSourcePath = QStringLiteral("SourcePath");
const QString kTargetFolders = QStringLiteral("TargetFolders");

// The install log's name: set once by InitZoltLogUsingSharedDictionary, kept for the life of the process.
QByteArray g_logFileName;
// While this is false, messages go to the system log alone and ZoltLogFileName returns null.
bool g_logFileNameSet = false;

// Keeps null and empty apart: a null pointer becomes a null QString, "" an empty one. matchesWhole
// and getSourcePath test isNull and depend on the difference.
QString fromUtf8(const char *text) {
  return text ? QString::fromUtf8(text) : QString();
}

// An unset HOME and an empty one are treated alike, since qgetenv gives an empty array for both.
QString homeFolder() {
  const QByteArray home = qgetenv("HOME");
  return home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
}

// The folder of the post-install script, "$HOME/Library": the post-install step runs the script only
// from a folder that no one else can change.
QString scriptFolder() {
  return homeFolder() + QStringLiteral("/Library");
}

// Stores the UTF-8 bytes in the caller's slot so that the returned pointer outlives the QString.
// The pointer goes stale when the slot is next assigned. A null text gives null and leaves the
// slot as it was.
const char *held(QByteArray &slot, const QString &text) {
  if (text.isNull()) {
    return nullptr;
  }
  slot = text.toUtf8();
  return slot.constData();
}

// A null dictionary, a missing entry and an entry of another type all give an empty map, so
// callers can look up keys without checking first.
QVariantMap configurationOf(const SharedDictionary *dictionary) {
  if (!dictionary) {
    return QVariantMap();
  }
  const QVariant value = dictionary->map().value(kConfiguration);
  return value.type() == QVariant::Map ? value.toMap() : QVariantMap();
}

QStringList stringList(const QVariant &value) {
  QStringList list;
  // Both list types are accepted because storeEditedPathsFromArray stores a QStringList, while a
  // QVariant can also hold a general list. Items that are not strings are skipped.
  if (value.type() != QVariant::List && value.type() != QVariant::StringList) {
    return list;
  }
  for (const QVariant &item : value.toList()) {
    if (item.type() == QVariant::String) {
      list.append(item.toString());
    }
  }
  return list;
}

// The pattern must cover the entire text: "Host" matches "Host" but not "Host 2", which needs
// "Host.*". A null text or pattern never matches, so a missing DestinationPattern selects no
// target.
bool matchesWhole(const QString &text, const QString &pattern) {
  // The pattern must be valid on its own, so that ")|(" cannot step out of the anchoring group.
  if (text.isNull() || pattern.isNull() || !QRegularExpression(pattern).isValid()) {
    return false;
  }
  const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
  return whole.isValid() && whole.match(text).hasMatch();
}

QStringList matchingApplications(const QString &pattern, bool firstOnly) {
  QStringList matches;
  for (const QString &name : currentRunningApplications().names()) {
    if (matchesWhole(name, pattern)) {
      matches.append(name);
      // One match answers isProcessLaunched, so the remaining names need no test.
      if (firstOnly) {
        break;
      }
    }
  }
  return matches;
}

} // namespace

bool configBool(const QVariantMap &configuration, const QString &key, bool whenAbsent) {
  const QVariant value = configuration.value(key);
  // The type is compared, not converted: with a default of true, a string "false" still gives
  // true.
  return value.type() == QVariant::Bool ? value.toBool() : whenAbsent;
}

// Returns a null string for an absent key or another type, but an empty one for a key that is
// there and empty. Callers use isNull to tell a missing setting from a blank one.
QString configString(const QVariantMap &configuration, const QString &key) {
  const QVariant value = configuration.value(key);
  return value.type() == QVariant::String ? value.toString() : QString();
}

void zoltLogV(const char *format, va_list arguments) {
  const QByteArray message = formatMessage(format, arguments);
  writeSystemLog(QString::fromUtf8(message));
  if (!g_logFileNameSet) {
    return;
  }
  // Opened and closed for each message, so a line has left the stdio buffer before the next step
  // runs. Append mode keeps earlier lines; InitZoltLog is what empties the file.
  FILE *file = std::fopen(g_logFileName.constData(), "a");
  if (!file) {
    return; // the system log has the line
  }
  // The message goes through "%s" because it is already formatted: a percent sign in it must not
  // be read as a conversion.
  std::fprintf(file, "%s\n", message.constData());
  std::fclose(file);
}

bool isCUDAInstallationDamagedAt(const QString &libraryPath, const QString &frameworkPath) {
  const QFileInfo library(libraryPath);
  return library.exists() && !library.isDir() && !QFileInfo::exists(frameworkPath);
}

// A library that does not exist is not damaged, merely not installed. Damage means that the file
// is no complete object, does not load, or has no cuInit. The number cuInit returns is logged and
// does not change the answer.
bool isCUDALibraryDamagedAt(const QString &libraryPath) {
  const QByteArray path = QFile::encodeName(libraryPath);
  if (::access(path.constData(), F_OK) != 0) {
    ZoltLog("No CUDA installed. %s does not exist", path.constData());
    return false;
  }
  // The loader faults with SIGBUS on a library cut short, so a file that is no complete object of
  // this machine is damaged without being loaded.
  void *library = elfcheck::isCompleteElfObject(path.constData())
                      ? dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL)
                      : nullptr;
  if (!library) {
    ZoltLog("Unable to load library %s", path.constData());
    return true;
  }
  using CuInit = int (*)(unsigned int);
  const auto cuInit = reinterpret_cast<CuInit>(dlsym(library, "cuInit"));
  if (!cuInit) {
    ZoltLog("Unable to get fptr for cuInit");
    // Each path that opened the library closes it again, so the check leaves no handle behind.
    dlclose(library);
    return true;
  }
  const int result = cuInit(0);
  ZoltLog("cuInit returned '%d'", result);
  dlclose(library);
  return false;
}

QString shellQuoted(const QString &value) {
  QString quoted = value;
  // Inside single quotes the shell gives no character a meaning except the quote itself, so each
  // one closes the word, adds an escaped quote and reopens it: don't becomes 'don'\''t'.
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Builds the text without touching the disk. It calls DoInstall and DoInstallExtras and reads
// TARGET_DIR and PKG_RES_DIR without defining them, so they must come from whatever runs the
// script. Values from the configuration and the target list enter as quoted words; postflightText
// is appended unquoted because it is shell code itself.
QString postflightScriptText(const QVariantMap &configuration, const QStringList &targets,
                             const QString &postflightText) {
  const QString bundleName = configString(configuration, QStringLiteral("ProductBundleName"));
  const QString links = configBool(configuration, QStringLiteral("CreateSymlinks"), true) ? "true" : "false";
  const QString create = configBool(configuration, QStringLiteral("CreateDestination"), true) ? "true" : "false";
  QString text = QStringLiteral("#!/bin/bash\n\n### Install plugins ###\n\n");
  for (const QString &target : targets) {
    // The four values go into one arg call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a bundle name would be taken for a marker.
    text += QStringLiteral("DoInstall \"${TARGET_DIR}\" %1 %2 %3 %4\n")
                .arg(shellQuoted(bundleName), shellQuoted(target), links, create);
  }
  const QVariant extras = configuration.value(QStringLiteral("InstallExtra"));
  if (extras.type() == QVariant::List) {
    text += QStringLiteral("\n### Install Extras ###\n\n");
    for (const QVariant &entryValue : extras.toList()) {
      if (entryValue.type() != QVariant::Map) {
        continue;
      }
      const QVariantMap entry = entryValue.toMap();
      const QString source = configString(entry, QStringLiteral("SourceName"));
      const QString pattern = configString(entry, QStringLiteral("DestinationPattern"));
      const QString destination = configString(entry, QStringLiteral("DestinationPath"));
      // Extras default to not creating their destination, whereas the plug-in lines above default
      // to creating it.
      const QString entryCreate = configBool(entry, QStringLiteral("CreateDestination"), false) ? "true" : "false";
      if (source.isNull() || destination.isNull()) {
        continue; // nothing to install, or nowhere to put it
      }
      // An extra is written once for each target its pattern matches, and not at all when none
      // match.
      for (const QString &target : targets) {
        if (!matchesWhole(target, pattern)) {
          continue;
        }
        // A relative destination starts from the target: for the target "/Library/Host/Plug-ins",
        // "../Presets" becomes "/Library/Host/Presets". An absolute one is used as it stands.
        const QString where = destination.startsWith(QLatin1Char('/'))
                                  ? destination
                                  : QDir::cleanPath(target + QLatin1Char('/') + destination);
        text += QStringLiteral("DoInstallExtras \"${PKG_RES_DIR}\" %1 %2 %3\n")
                    .arg(shellQuoted(source), shellQuoted(where), entryCreate);
      }
    }
  }
  if (configBool(configuration, QStringLiteral("CustomPostflight"), false)) {
    text += QStringLiteral("\n### Custom Posflight ###\n\n");
    text += postflightText;
  }
  return text;
}

// Uses lstat throughout, so a symbolic link in the folder's place is reported as not a folder
// instead of being followed.
QString readyPrivateFolder(const QString &folder) {
  const QByteArray path = QFile::encodeName(folder);
  struct stat info {};
  // A failed lstat is taken as a missing folder. EEXIST from mkdir is tolerated because another
  // process may have made the folder in between; the second lstat then reads what is really there,
  // and the checks below judge it.
  if (::lstat(path.constData(), &info) != 0) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // 0700 whatever the umask: a umask only takes rights away.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
      return folder + QStringLiteral(" cannot be created: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    if (::lstat(path.constData(), &info) != 0) {
      return folder + QStringLiteral(" cannot be created");
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    return folder + QStringLiteral(" is not a folder");
  }
  // Ownership is tested before the chmod, because a root process could otherwise change the mode
  // of another user's folder.
  if (info.st_uid != ::geteuid()) {
    return folder + QStringLiteral(" belongs to another user");
  }
  // The mask takes in the set-ID and sticky bits too. A folder at 0755 is changed to 0700, and one
  // already at 0700 is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
    return folder + QStringLiteral(" cannot be made private: ") + QString::fromLocal8Bit(std::strerror(errno));
  }
  return QString();
}

QString postflightScriptFolderProblem() {
  return readyPrivateFolder(scriptFolder());
}

QString postflightScriptPath(const QString &productID) {
  // The identifier names a file in $HOME/Library: it may not name another folder.
  if (productID.isEmpty() || productID.contains(QLatin1Char('/')) || productID.contains(QChar(0))) {
    return QString();
  }
  // The fixed prefix keeps even an ID of ".." a plain file name, "postflight-...sh".
  return scriptFolder() + QStringLiteral("/postflight-") + productID + QStringLiteral(".sh");
}

void showUnwrittenPostflightScript(const QVariantMap &configuration) {
  const QString path = postflightScriptPath(configString(configuration, QStringLiteral("ProductID")));
  // The folder check changes nothing that the failed write has not tried already.
  const QString problem = postflightScriptFolderProblem();
  // Kept in a named variable because the alert receives a pointer into its bytes. The path part is
  // empty when the product ID is unusable.
  const QByteArray message = (QStringLiteral("The installation script could not be written:\n") + path).toUtf8();
  showModalMessage(message.constData(), problem.toUtf8().constData());
}

// Keeps the order in which paths first appear: the lines "/a", " /b ", an empty line and "/a"
// again give "/a" and "/b". Trimming also drops the carriage return of a CRLF line end.
QStringList pathsFromScriptOutput(const QByteArray &output) {
  QStringList paths;
  for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    const QString path = line.trimmed();
    if (!path.isEmpty() && !paths.contains(path)) {
      paths.append(path);
    }
  }
  return paths;
}

} // namespace installer_utilities

using namespace installer_utilities;

extern "C" {

const char *ZoltLogFileName(void) {
  return g_logFileNameSet ? g_logFileName.constData() : nullptr;
}

// Opening with "w" creates the file or empties it. Without a log name, or when the open fails,
// nothing happens and messages still reach the system log.
void InitZoltLog(void) {
  if (!g_logFileNameSet) {
    return;
  }
  if (FILE *file = std::fopen(g_logFileName.constData(), "w")) {
    std::fclose(file);
  }
}

const char *shortenedID(const char *identifier) {
  thread_local QByteArray slot;
  if (!identifier) {
    return nullptr;
  }
  // Takes the part after the last dot and drops its spaces: "com.example.My Product" gives
  // "MyProduct". Without a dot the whole text is the last part, so the list is never empty.
  QString last = QString::fromUtf8(identifier).split(QLatin1Char('.')).last();
  last.remove(QLatin1Char(' '));
  return held(slot, last);
}

void InitSharedDictionaryWithProductConf(SharedDictionary *dictionary, const Bundle *bundle) {
  // The flag is set after a successful load, so a second call is a no-op, while a call after a
  // failure tries again.
  if (!dictionary || dictionary->map().value(kSharedDictInitialized).toBool()) {
    return;
  }
  QVariant configuration;
  const QString path = bundle ? bundle->pathForResource(QStringLiteral("InstallerConf.plist")) : QString();
  // An unreadable configuration stays out of the dictionary; the section that loads it reports that.
  if (path.isEmpty() || !plist::readFile(path, &configuration) || configuration.type() != QVariant::Map) {
    return;
  }
  // The configuration must be in the dictionary before the log is set up, because the log name is
  // derived from its ProductID.
  dictionary->map().insert(kConfiguration, configuration);
  InitZoltLogUsingSharedDictionary(dictionary);
  dictionary->map().insert(kSharedDictInitialized, true);
}

void InitZoltLogUsingSharedDictionary(SharedDictionary *dictionary) {
  if (!dictionary) {
    return;
  }
  // The name belongs to the process and the flag further down to the dictionary: a second
  // dictionary keeps the first one's log file but empties it once more.
  if (!g_logFileNameSet) {
    const QString productID = configString(configurationOf(dictionary), QStringLiteral("ProductID"));
    // The temporary UTF-8 bytes live until this statement ends. That is enough, because
    // shortenedID returns a pointer into its own slot and not into its argument.
    const char *shortID = shortenedID(productID.isNull() ? nullptr : productID.toUtf8().constData());
    if (shortID && *shortID) {
      // Always there on the original platform. The script's folder above it is made private first,
      // whoever makes it: under a umask of 002 mkpath would leave it group-writable.
      readyPrivateFolder(scriptFolder());
      const QString folder = scriptFolder() + QStringLiteral("/Logs");
      QDir().mkpath(folder);
      g_logFileName =
          QFile::encodeName(folder + QLatin1Char('/') + QString::fromUtf8(shortID) + QStringLiteral("-Install.log"));
      g_logFileNameSet = true;
    }
  }
  if (!dictionary->map().value(kLogInitialized).toBool()) {
    InitZoltLog();
    dictionary->map().insert(kLogInitialized, true);
  }
}

void ZoltLog(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  zoltLogV(format, arguments);
  va_end(arguments);
}

bool isCUDAInstallationDamaged(void) {
  return isCUDAInstallationDamagedAt(kCudaLibraryPath, kCudaFrameworkPath);
}

bool isCUDALibraryDamaged(void) {
  return isCUDALibraryDamagedAt(kCudaLibraryPath);
}

// A null on either side gives false, by way of the null QString that matchesWhole refuses.
bool doesMatchStringToPattern(const char *text, const char *pattern) {
  return matchesWhole(fromUtf8(text), fromUtf8(pattern));
}

bool isProcessLaunched(const char *pattern) {
  return pattern && !matchingApplications(fromUtf8(pattern), true).isEmpty();
}

// Null is returned for a null pattern alone; when nothing matches, the result is a valid empty
// list.
const QStringList *getLaunchedMatchedProcesses(const char *pattern) {
  thread_local QStringList slot;
  if (!pattern) {
    return nullptr;
  }
  slot = matchingApplications(fromUtf8(pattern), false);
  return &slot;
}

// Stops at the first pattern that a running application matches. No configuration, or no list in
// it, means that nothing has to quit. The key is read exactly as spelled here, as the uninstaller
// does too.
bool isAllRequiredApplicationsExited(const QVariantMap *configuration) {
  if (!configuration) {
    return true;
  }
  for (const QString &pattern : stringList(configuration->value(QStringLiteral("ReqiureToExitApplications")))) {
    if (isProcessLaunched(pattern.toUtf8().constData())) {
      return false;
    }
  }
  return true;
}

bool makeExecutable(const char *path) {
  // Mode 0755 lets other users read and run the file; for the post-install script, the 0700 folder
  // around it still keeps them out.
  return path && ::chmod(path, 0755) == 0;
}

void showModalMessage(const char *message, const char *informativeText) {
  currentPrompter().alert(InstallerPrompter::Style::information, fromUtf8(message), fromUtf8(informativeText),
                          {QStringLiteral("OK")});
}

bool showModalQuestion(const char *message, const char *informativeText) {
  // Yes is the first button, so index 0 is the one answer that counts as consent.
  return currentPrompter().alert(InstallerPrompter::Style::warning, fromUtf8(message), fromUtf8(informativeText),
                                 {QStringLiteral("Yes"), QStringLiteral("No")}) == 0;
}

const char *getSourcePath(const QVariantMap *configuration, const char *folder) {
  thread_local QByteArray slot;
  if (!configuration) {
    return nullptr;
  }
  const QString productDir = configString(*configuration, QStringLiteral("ProductDir"));
  const QString bundleName = configString(*configuration, QStringLiteral("ProductBundleName"));
  if (productDir.isNull() || bundleName.isNull()) {
    return nullptr;
  }
  QString base = fromUtf8(folder);
  // No folder and the root both stand for the standard place: "/" gives
  // "/Applications/<ProductDir>/<ProductBundleName>", while "/Volumes/Data" is kept as the base.
  if (base.isNull() || base == QLatin1String("/")) {
    base = QStringLiteral("/Applications");
  }
  return held(slot, base + QLatin1Char('/') + productDir + QLatin1Char('/') + bundleName);
}

const QStringList *loadPathsFromScript(const Bundle *bundle, const char *argument) {
  thread_local QStringList slot;
  // Cleared first, so that a missing or failed script gives an empty list and not the previous
  // call's paths. The result is never null, which UnattendedHostLocatorStep relies on when it
  // dereferences it.
  slot.clear();
  const QString script = bundle ? bundle->pathForResource(QStringLiteral("locations.sh")) : QString();
  if (script.isEmpty()) {
    return &slot;
  }
  const QStringList arguments = argument ? QStringList{QString::fromUtf8(argument)} : QStringList();
  const TaskResult result = runTask(script, arguments);
  // Output counts only after a normal exit with status 0; a script that fails halfway contributes
  // no paths.
  if (result.started && result.exitedNormally && result.exitStatus == 0) {
    slot = pathsFromScriptOutput(result.output);
  }
  return &slot;
}

void storeEditedPathsFromArray(const QStringList *folders, SharedDictionary *dictionary, const char *targetPath) {
  if (!dictionary) {
    return;
  }
  const QVariantMap configuration = configurationOf(dictionary);
  // With an incomplete configuration the source path is left as it was, but the target folders are
  // always replaced, by an empty list when folders is null.
  if (const char *source = getSourcePath(&configuration, targetPath)) {
    dictionary->map().insert(kSourcePath, QString::fromUtf8(source));
  }
  dictionary->map().insert(kTargetFolders, folders ? *folders : QStringList());
}

bool generateSpecialPostflightScript(SharedDictionary *dictionary, const Bundle *bundle) {
  const QVariantMap configuration = configurationOf(dictionary);
  const QString path = postflightScriptPath(configString(configuration, QStringLiteral("ProductID")));
  // This also covers a null dictionary: its configuration is empty, so the path is empty and the
  // function returns before it dereferences the pointer further down.
  if (path.isEmpty() || configString(configuration, QStringLiteral("ProductBundleName")).isNull()) {
    return false;
  }
  // An earlier installation's script goes first: a failed write must never leave it to run. A link in
  // its place is removed, not followed. In a folder that refuses the removal it is emptied instead.
  const QFileInfo earlier(path);
  // exists() follows links and is false for a dangling one, so isSymLink is asked as well.
  if ((earlier.exists() || earlier.isSymLink()) && !QFile::remove(path)) {
    if (earlier.isSymLink() || !earlier.isFile()) {
      return false;
    }
    // An emptied script does nothing if it is run. The result is still false, since no new script
    // was written.
    QFile old(path);
    if (!old.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return false;
    }
    old.close();
    return false;
  }
  QString postflight;
  if (configBool(configuration, QStringLiteral("CustomPostflight"), false) && bundle) {
    // If the file cannot be opened, the text stays empty and the script is written without a
    // custom part.
    QFile file(bundle->pathForResource(QStringLiteral("postflight.sh")));
    if (file.open(QIODevice::ReadOnly)) {
      postflight = QString::fromUtf8(file.readAll());
    }
  }
  const QString text =
      postflightScriptText(configuration, stringList(dictionary->map().value(kTargetFolders)), postflight);
  // Asked again just before the write, because the log setup readies the same folder but ignores
  // the outcome.
  const QString problem = postflightScriptFolderProblem();
  if (!problem.isEmpty()) {
    ZoltLog("The installation script cannot be written: %@", problem.toUtf8().constData());
    return false;
  }
  // QSaveFile writes to a temporary file and moves it into place on commit, so an interrupted
  // write leaves no half script under the final name.
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return false;
  }
  return makeExecutable(QFile::encodeName(path).constData());
}

bool UnattendedHostLocatorStep(SharedDictionary *dictionary, const Bundle *bundle, const char *targetVolumePath,
                               const char *targetPath) {
  // Copies the list out of the per-thread slot. The folders must be stored before the script is
  // generated, because the generator takes its targets from the dictionary.
  const QStringList folders = *loadPathsFromScript(bundle, targetVolumePath);
  storeEditedPathsFromArray(&folders, dictionary, targetPath);
  return generateSpecialPostflightScript(dictionary, bundle);
}

bool ProductIsPlugin(const SharedDictionary *dictionary) {
  // A missing name differs from the literal too, so without a configuration the product counts as
  // a plug-in.
  return configString(configurationOf(dictionary), QStringLiteral("ProductBundleName")) !=
         QLatin1String("ZoltImage8CL");
}

} // extern "C"
