// The shared installer utilities, exported from both installer plug-ins as C functions.
#pragma once

#include "platform/installer/InstallerSection.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdarg>

#define ZI_INSTALLER_EXPORT __attribute__((visibility("default")))

// Texts are UTF-8 C strings. A text or list the functions return is held per thread by the plug-in and
// stays valid until the same function is called again on that thread. Main thread of the host only:
// the process-wide log name is set once, unlocked.
extern "C" {
ZI_INSTALLER_EXPORT const char *ZoltLogFileName(void);
ZI_INSTALLER_EXPORT void InitZoltLog(void);
ZI_INSTALLER_EXPORT const char *shortenedID(const char *identifier);
ZI_INSTALLER_EXPORT void InitSharedDictionaryWithProductConf(SharedDictionary *dictionary, const Bundle *bundle);
ZI_INSTALLER_EXPORT void InitZoltLogUsingSharedDictionary(SharedDictionary *dictionary);
/// printf conversions, plus %@ for a UTF-8 C string.
ZI_INSTALLER_EXPORT void ZoltLog(const char *format, ...);
ZI_INSTALLER_EXPORT bool isCUDAInstallationDamaged(void);
ZI_INSTALLER_EXPORT bool isCUDALibraryDamaged(void);
ZI_INSTALLER_EXPORT bool doesMatchStringToPattern(const char *text, const char *pattern);
ZI_INSTALLER_EXPORT bool isProcessLaunched(const char *pattern);
ZI_INSTALLER_EXPORT const QStringList *getLaunchedMatchedProcesses(const char *pattern);
ZI_INSTALLER_EXPORT bool isAllRequiredApplicationsExited(const QVariantMap *configuration);
ZI_INSTALLER_EXPORT bool makeExecutable(const char *path);
ZI_INSTALLER_EXPORT void showModalMessage(const char *message, const char *informativeText);
ZI_INSTALLER_EXPORT bool showModalQuestion(const char *message, const char *informativeText);
ZI_INSTALLER_EXPORT const char *getSourcePath(const QVariantMap *configuration, const char *folder);
ZI_INSTALLER_EXPORT const QStringList *loadPathsFromScript(const Bundle *bundle, const char *argument);
ZI_INSTALLER_EXPORT void storeEditedPathsFromArray(const QStringList *folders, SharedDictionary *dictionary,
                                                   const char *targetPath);
ZI_INSTALLER_EXPORT bool generateSpecialPostflightScript(SharedDictionary *dictionary, const Bundle *bundle);
ZI_INSTALLER_EXPORT bool UnattendedHostLocatorStep(SharedDictionary *dictionary, const Bundle *bundle,
                                                   const char *targetVolumePath, const char *targetPath);
ZI_INSTALLER_EXPORT bool ProductIsPlugin(const SharedDictionary *dictionary);
}

// The internal forms behind the exported functions (also used by the tests and the fuzz target).
namespace installer_utilities {

/// The configuration's value of `key` when it has the right type; a wrong type counts as absent.
bool configBool(const QVariantMap &configuration, const QString &key, bool whenAbsent);
QString configString(const QVariantMap &configuration, const QString &key);

/// `value` as one single-quoted shell word (' written as '\'').
QString shellQuoted(const QString &value);

/// The post-install script's text for `configuration` and `targets`; `postflightText` is appended
/// when CustomPostflight is true.
QString postflightScriptText(const QVariantMap &configuration, const QStringList &targets,
                             const QString &postflightText);
/// "$HOME/Library/postflight-<productID>.sh"; empty for an ID that is no plain file name part.
QString postflightScriptPath(const QString &productID);
/// Makes `folder` a folder only its owner can change: created with mode 0700 (its parents as the umask
/// gives), or set to 0700 when it is there and the user's. Empty when done, else why not (not a folder,
/// another user's, or the system's reason).
QString readyPrivateFolder(const QString &folder);
/// readyPrivateFolder of the post-install script's folder, "$HOME/Library".
QString postflightScriptFolderProblem();
/// Tells the user that the post-install script could not be written, and why when the folder says.
void showUnwrittenPostflightScript(const QVariantMap &configuration);

/// Output lines of locations.sh: UTF-8 (bad bytes replaced), trimmed, without empty lines and repeats.
QStringList pathsFromScriptOutput(const QByteArray &output);

QByteArray formatMessage(const char *format, va_list arguments);
void zoltLogV(const char *format, va_list arguments);

/// The CUDA checks with their two paths as parameters.
bool isCUDAInstallationDamagedAt(const QString &libraryPath, const QString &frameworkPath);
bool isCUDALibraryDamagedAt(const QString &libraryPath);

/// Where the CUDA driver library and framework live on this platform.
extern const char kCudaLibraryPath[];
extern const char kCudaFrameworkPath[];

} // namespace installer_utilities
