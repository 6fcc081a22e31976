// What the plug-in sets up once per load: settings stores, folders, current folders, matcher cache, GPU hooks.
#include "host/core/PluginEnvironment.h"

#include "engine/foundation/FileHelpers.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/profiles/MemFile.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/HostGPULayer.h"
#include "host/core/ProgramVersion.h"
#include "host/core/SettingsAccess.h"
#include "host/core/SettingsStoreFile.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <dlfcn.h>

#include <climits>
#include <string>
#include <vector>

// Builds the process-wide environment of a plug-in load and takes it down again. Start-up opens
// the settings stores, starts the GPU layer, works out the folders, loads the options and then
// fills the current folders and the matcher cache; later steps read what earlier ones set, so the
// order matters. These globals are owned here, and the shutdown saves their state before deleting
// them. globalOptions belongs to the caller, who creates it before start-up and deletes it after
// the shutdown.
PluginFolders *pluginFolders = nullptr;
CurrentFolders *currentFolders = nullptr;
ProfileMatcher *profileMatcher = nullptr;
QSettings *userSettings = nullptr;
// Stays null in portable mode, where a single Settings.ini serves as the user store.
QSettings *systemSettings = nullptr;

namespace {

const char kOrganisation[] = "Tarnwick";
const char kApplication[] = "ZoltImage8-PS";
const char kSupportAddress[] = "support@tarnwick.example";
const char kDocumentsSubfolder[] = "/Zolt Image v8 for Photoshop";

// The longest matcher cache file read: its 65,535 entries (the most it holds) with paths of some 700
// bytes. A larger one is left unread, and the cache starts empty as with a damaged file.
constexpr int64_t kMaxMatcherCacheBytes = int64_t{64} << 20;

// Changed only by setCommandKeyPressedForTesting; while it is true, start-up leaves the matcher
// cache file unread.
bool g_commandKeyOverride = false;
// Path and existence are settled once by initHelpFilePath, so a help file added or removed later
// goes unnoticed until the next start-up.
QString g_helpFilePath;
bool g_helpFileExists = false;

QString canonicalCreated(const QString &path) {
  // The folder is made first because canonicalFilePath is empty for a path that does not exist. If
  // it cannot be made, the path comes back as it was given.
  QDir().mkpath(path);
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

bool cudaAllowedHook(std::string *logText) {
  // Reads the user store, which must therefore be open before initGPU hands this hook to the
  // layer.
  const bool allowed = isCUDASupportEnabled(userSettings);
  // The log is optional; without one only the answer counts.
  if (logText != nullptr) {
    logText->append("Looking for NVIDIA CUDA-capable devices...\n");
    if (!allowed)
      logText->append(std::string("Zolt Image CUDA support was disabled either manually or after a previous failed "
                                  "attempt to initialize CUDA.\nIf you are using an NVIDIA GPU and want Zolt Image to "
                                  "utilize it please try to enable NVIDIA GPU support below in this window or contact "
                                  "us at ") +
                      kSupportAddress + " for instructions.\n");
  }
  return allowed;
}

bool openCLAllowedHook(std::string *logText) {
  const bool allowed = isOpenCLSupportEnabled(userSettings);
  if (logText != nullptr) {
    logText->append("Looking for AMD OpenCL-capable devices...\n");
    if (!allowed)
      logText->append(std::string("Zolt Image OpenCL support was disabled either manually or after a previous failed "
                                  "attempt to initialize AMD/ATI OpenCL.\nIf you are using an AMD/ATI GPU and want Zolt "
                                  "Image to utilize it please try to enable AMD/ATI support below in this window or "
                                  "contact us at ") +
                      kSupportAddress + " for instructions.\n");
  }
  return allowed;
}

// Switches the setting off for the length of the attempt, and cudaStartedHook switches it on
// again. An attempt that never gets that far leaves it off, and cudaAllowedHook then refuses CUDA
// until it is enabled again.
void cudaStartingHook() {
  disableCUDASupport(userSettings);
}
void cudaStartedHook() {
  enableCUDASupport(userSettings);
}
// The same bracket as for CUDA around a setting of its own, so a failed OpenCL start does not
// disable CUDA.
void openCLStartingHook() {
  disableOpenCLSupport(userSettings);
}
void openCLStartedHook() {
  enableOpenCLSupport(userSettings);
}

/// Copies every file matching `pattern` below `sourceFolder` into the same sub-folder of `destination`.
void copyDefaults(const QString &sourceFolder, const QString &pattern, const QString &destination) {
  // An empty destination would make the target paths below start at the root of the file system.
  if (sourceFolder.isEmpty() || destination.isEmpty())
    return;
  // Source and file folders in the same absolute form, so that the sub-folder is the plain remainder.
  const QString source = QDir::cleanPath(QFileInfo(sourceFolder).absoluteFilePath());
  std::vector<std::string> files;
  listFolder(files, pathToStdString(source), toStdString(pattern), true);
  for (const std::string &file : files) {
    const QFileInfo info(pathFromStdString(file));
    const QString folder = info.absolutePath();
    if (!folder.startsWith(source))
      continue;
    // The remainder keeps its leading slash: /p/Presets/General without /p/Presets leaves
    // /General. cleanPath then removes the doubled slash.
    const QString target = destination + QLatin1Char('/') + folder.mid(source.length());
    const QString targetFolder = QDir::cleanPath(target);
    if (!QDir().mkpath(targetFolder))
      continue;
    const QString targetFile = targetFolder + QLatin1Char('/') + info.fileName();
    // QFile::copy does not overwrite, so the old file has to go first. A default that the user
    // changed under its own name is thereby replaced.
    QFile::remove(targetFile);
    QFile::copy(info.absoluteFilePath(), targetFile);
  }
}

/// The native store of `scope`, on its one file. With fall-backs off only that file's values count,
/// but a store opened by scope would still open and read the organisation's file and every system
/// folder's, none of them checked; a store without a file is opened by scope (it reads nothing).
QSettings *openNativeStore(QSettings::Scope scope) {
  const QString file = nativeStoreFile(scope, kOrganisation, kApplication);
  if (!file.isEmpty())
    return openCheckedStore(file, QSettings::NativeFormat);
  auto *store = new QSettings(QSettings::NativeFormat, scope, kOrganisation, kApplication);
  store->setFallbacksEnabled(false);
  return store;
}

void openStores(const QString &portableFolder) {
  if (!portableFolder.isEmpty()) {
    userSettings = openCheckedStore(portableFolder + QStringLiteral("/Settings.ini"), QSettings::IniFormat);
    // Folders inside the portable folder are stored relative to it: a copied folder uses its own.
    setPortablePathFolder(userSettings, portableFolder);
    return;
  }
  // The system store is opened only on this path, as portable mode has already returned.
  userSettings = openNativeStore(QSettings::UserScope);
  systemSettings = openNativeStore(QSettings::SystemScope);
}

/// The `ZI8PS_PATH` folder when it names an existing folder, as an absolute path; else empty.
QString portableFolderFromEnvironment() {
  const QByteArray value = qgetenv("ZI8PS_PATH");
  if (value.isEmpty())
    return QString();
  const QFileInfo info(QFile::decodeName(value));
  // A value that names no folder is treated like an unset one, and start-up goes on in the
  // ordinary, non-portable mode.
  if (!info.isDir())
    return QString();
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// The matcher is created in every case, so an absent or unreadable cache file only means an empty
// cache. pluginFolders->cacheFolder must be set by now.
void loadMatcherCache() {
  profileMatcher = new ProfileMatcher();
  if (isCommandKeyPressed())
    return;
  MemFile file;
  if (file.loadBounded(pathToStdString(pluginFolders->cacheFolder + QStringLiteral("/dnpcache")).c_str(),
                       kMaxMatcherCacheBytes) == MemFile::Load::kLoaded)
    profileMatcher->loadCache(file);
  // Loading marks the cache as in step with its file; only later changes make the exit rewrite it.
  profileMatcher->changed = 0;
}

} // namespace

// Folders without a stored value fall back to those in pluginFolders, which must be filled in
// first.
void CurrentFolders::load(QSettings *store) {
  imageOpenDir = readSettingPath(store, "CurImageOpenDir", pluginFolders->documentsFolder);
  // The image save folder is not kept in the settings: it starts empty after each load, and save
  // leaves it out as well.
  imageSaveDir.clear();
  profileOpenDir = readSettingPath(store, "CurProfileOpenDir", pluginFolders->defaultProfileFolder);
  profileSaveDir = readSettingPath(store, "CurProfileSaveDir", pluginFolders->defaultProfileFolder);
  presetOpenDir = readSettingPath(store, "CurPresetOpenDir", pluginFolders->defaultPresetFolder);
  presetSaveDir = readSettingPath(store, "CurPresetSaveDir", pluginFolders->defaultPresetFolder);
}

void CurrentFolders::save(QSettings *store) const {
  writeSettingPath(store, "CurImageOpenDir", imageOpenDir);
  writeSettingPath(store, "CurProfileOpenDir", profileOpenDir);
  writeSettingPath(store, "CurProfileSaveDir", profileSaveDir);
  writeSettingPath(store, "CurPresetOpenDir", presetOpenDir);
  writeSettingPath(store, "CurPresetSaveDir", presetSaveDir);
}

namespace {

// Missing options count as independent here and in independentOpenSave, so setFolder then changes
// a single folder.
bool independentKinds() {
  return globalOptions == nullptr || globalOptions->m_independentImProfPresDir;
}
bool independentOpenSave() {
  return globalOptions == nullptr || globalOptions->m_independentOpenSaveDir;
}

void setAll(QString *const folders[3], const QString &folder) {
  for (int i = 0; i < 3; ++i)
    *folders[i] = folder;
}

// One rule for every setter: `own` is the kind's folder of this direction, `twin` the same kind's
// folder of the other direction; shared kinds set every kind's folder of the direction(s) concerned.
void setFolder(CurrentFolders &f, QString &own, QString &twin, bool save, const QString &folder) {
  // With independent kinds the other kinds stay as they are: setProfileOpenDir sets
  // profileOpenDir, and profileSaveDir too if opening and saving share a folder.
  if (independentKinds()) {
    own = folder;
    if (!independentOpenSave())
      twin = folder;
    return;
  }
  // Shared kinds include the image folders. setPresetSaveDir then sets the three save folders, or
  // all six when opening and saving share as well.
  QString *const opens[3] = {&f.imageOpenDir, &f.profileOpenDir, &f.presetOpenDir};
  QString *const saves[3] = {&f.imageSaveDir, &f.profileSaveDir, &f.presetSaveDir};
  setAll(save ? saves : opens, folder);
  if (!independentOpenSave())
    setAll(save ? opens : saves, folder);
}

} // namespace

// The flag and the order of the two folders must agree: false goes with the open folder first,
// true with the save folder first.
void CurrentFolders::setProfileOpenDir(const QString &folder) {
  setFolder(*this, profileOpenDir, profileSaveDir, false, folder);
}

void CurrentFolders::setPresetOpenDir(const QString &folder) {
  setFolder(*this, presetOpenDir, presetSaveDir, false, folder);
}

void CurrentFolders::setProfileSaveDir(const QString &folder) {
  setFolder(*this, profileSaveDir, profileOpenDir, true, folder);
}

void CurrentFolders::setPresetSaveDir(const QString &folder) {
  setFolder(*this, presetSaveDir, presetOpenDir, true, folder);
}

// Copies the program's presets into the user's preset folder, then deletes the retired ones there.
// It needs the folders and the loaded options, and does nothing without either.
void copyDefaultPresets() {
  if (pluginFolders == nullptr || globalOptions == nullptr)
    return;
  QString destination = globalOptions->m_presetDir;
  // The paths appended below begin with a slash, so a trailing one is dropped.
  if (destination.endsWith(QLatin1Char('/')))
    destination.chop(1);
  copyDefaults(pluginFolders->programFolder + QStringLiteral("/Presets/"), QStringLiteral("*.zpr"), destination);
  // With an empty destination the removals below would address paths at the root.
  if (destination.isEmpty())
    return;
  // Removed after the copying, so that they disappear even if the program folder still holds them.
  const char *const obsolete[] = {
      "/General/Apply maximum noise reduction.zpr",
      "/Advanced/Repeated frames from in-camera NR/Each frame is repeated three times.zpr",
      "/Advanced/Repeated frames from in-camera NR/Each frame is repeated two times.zpr",
      "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.zpr"};
  for (const char *file : obsolete)
    QFile::remove(destination + QLatin1String(file));
  // rmdir takes away only an empty folder, so one in which the user keeps other presets stays.
  QDir().rmdir(destination + QStringLiteral("/Advanced/Repeated frames from in-camera NR"));
  QFile::remove(destination +
                QStringLiteral("/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.zpr"));
  QDir().rmdir(destination + QStringLiteral("/Advanced/Artifacts of compression and sharpening"));
}

void copyDefaultProfiles() {
  if (pluginFolders == nullptr || globalOptions == nullptr)
    return;
  // A trailing slash in the profile folder needs no trimming, since copyDefaults cleans each
  // target path.
  copyDefaults(pluginFolders->programFolder + QStringLiteral("/Profiles/"), QStringLiteral("*.dnp"),
               globalOptions->m_profileDir);
}

bool isCommandKeyPressed() {
  return g_commandKeyOverride;
}

void setCommandKeyPressedForTesting(bool pressed) {
  g_commandKeyOverride = pressed;
}

QString pluginExecutablePath() {
  Dl_info info{};
  // dladdr looks up the module containing this very function, which gives the plug-in's own file
  // and not the host program's.
  if (dladdr(reinterpret_cast<void *>(&pluginExecutablePath), &info) != 0 && info.dli_fname != nullptr) {
    const QString path = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
    if (!path.isEmpty())
      return path;
  }
  // The fallback is the running program, which for a loaded plug-in is the host.
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Needs the program folder, so it runs after start-up has settled that. An empty folder leaves
// /ZoltImage.pdf, which is tested like any other path.
void initHelpFilePath() {
  g_helpFilePath = (pluginFolders != nullptr ? pluginFolders->programFolder : QString()) +
                   QStringLiteral("/ZoltImage.pdf");
  g_helpFileExists = QFileInfo(g_helpFilePath).isFile();
}

QString helpFilePath() {
  return g_helpFilePath;
}

bool helpFileExists() {
  return g_helpFileExists;
}

void initPluginEnvironment() {
  const QString executable = pluginExecutablePath();
  // QStandardPaths builds AppDataLocation from these names, so they must be set before the folders
  // are worked out below.
  QCoreApplication::setOrganizationName(kOrganisation);
  QCoreApplication::setOrganizationDomain(kOrganisation);
  QCoreApplication::setApplicationName(kApplication);

  const QString portableFolder = portableFolderFromEnvironment();
  // Opened ahead of the rest because the start count, the GPU hooks, the folders and the options
  // all go through the stores.
  openStores(portableFolder);
  pluginFolders = new PluginFolders();
  pluginFolders->portable = !portableFolder.isEmpty();
  // Saturated: a stored count at the largest int stays there.
  const int stored = readSettingInt(userSettings, "StartCount", 0);
  pluginFolders->startCount = stored < INT_MAX ? stored + 1 : INT_MAX;
  writeSettingInt(userSettings, "StartCount", pluginFolders->startCount);
  writeSettingPath(userSettings, "LastBundlePath", executable);
  detectCpuFeatures();

  GPUDetectionHooks &hooks = gpuDetectionHooks();
  // The hooks must be in place before initGPU, which passes them on to the detection.
  hooks.cudaAllowed = cudaAllowedHook;
  hooks.cudaStarting = cudaStartingHook;
  hooks.cudaStarted = cudaStartedHook;
  hooks.openCLAllowed = openCLAllowedHook;
  hooks.openCLStarting = openCLStartingHook;
  hooks.openCLStarted = openCLStartedHook;
  // The header names the version from its one home, so the report never names another release.
  static const std::string header = std::string("Zolt Image ") + kProgramVersion + " plug-in for Photoshop";
  // The header is a static string, so this pointer stays valid after start-up has returned.
  initGPU(header.c_str());
  liveGPUSettings.freeEmptyBlocksOnRelease = 0;

  if (pluginFolders->portable) {
    pluginFolders->programFolder = portableFolder;
  } else {
    // The system store's value wins; the user's own is read only when that one is empty.
    pluginFolders->programFolder = readSettingPath(systemSettings, "InitDir", QString());
    if (pluginFolders->programFolder.isEmpty())
      pluginFolders->programFolder = readSettingPath(userSettings, "InitDir", QString());
  }
  pluginFolders->documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString base = pluginFolders->portable ? portableFolder
                                               : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Made now, because the matcher cache is read from this folder below and written to it at
  // shutdown.
  pluginFolders->cacheFolder = canonicalCreated(base + QStringLiteral("/Cache"));
  pluginFolders->recentFolder = canonicalCreated(base + QStringLiteral("/Recent"));
  const QString defaultsBase =
      pluginFolders->portable ? portableFolder : pluginFolders->documentsFolder + QLatin1String(kDocumentsSubfolder);
  pluginFolders->defaultProfileFolder = defaultsBase + QStringLiteral("/Profiles");
  pluginFolders->defaultPresetFolder = defaultsBase + QStringLiteral("/Presets");

  setDefaultOptionFolders(pluginFolders->defaultProfileFolder, pluginFolders->defaultPresetFolder);
  // The options come before the steps below, which create and fill the folders named in
  // m_profileDir and m_presetDir.
  if (globalOptions != nullptr)
    globalOptions->load(userSettings);

  // Portable mode only makes sure that the two folders exist; it copies no defaults and compares
  // no IDs, as there is no system store.
  if (pluginFolders->portable) {
    if (globalOptions != nullptr) {
      QDir().mkpath(globalOptions->m_profileDir);
      QDir().mkpath(globalOptions->m_presetDir);
    }
  } else {
    const int systemId = readSettingInt(systemSettings, "InstallID", -1);
    const int userId = readSettingInt(userSettings, "InstallID", -1);
    // A difference brings the defaults in once per ID. With 5 in the system store and none for the
    // user, 5 is compared with -1, the defaults are copied and 5 is noted, so the next start-up
    // finds them equal. If both are missing, -1 equals -1 and nothing is copied.
    if (systemId != userId) {
      if (globalOptions != nullptr) {
        QDir().mkpath(globalOptions->m_profileDir);
        QDir().mkpath(globalOptions->m_presetDir);
        copyDefaultPresets();
        copyDefaultProfiles();
        globalOptions->m_lastUpdateCheckTime = 0;
      }
      // Written after the copying, so a start-up broken off during the copying repeats it next
      // time.
      writeSettingInt(userSettings, "InstallID", systemId);
    }
  }

  currentFolders = new CurrentFolders();
  currentFolders->load(userSettings);
  loadMatcherCache();
  initHelpFilePath();
  if (globalOptions != nullptr)
    globalOptions->apply();
}

// Each pointer is tested or deleted, which null permits, and then reset, so a repeated call finds
// nothing left to save or free. Passing false leaves the GPU layer running.
void shutdownPluginEnvironment(bool tearDownGpu) {
  if (globalOptions != nullptr && userSettings != nullptr)
    globalOptions->save(userSettings);
  // Saved while the portable folder is still registered, because paths inside it are stored
  // relative to it.
  if (currentFolders != nullptr && userSettings != nullptr)
    currentFolders->save(userSettings);
  // The GPU hooks use the user store, so the layer stops before that store is deleted.
  if (tearDownGpu)
    shutdownGPU();
  g_helpFileExists = false;
  delete currentFolders;
  currentFolders = nullptr;
  if (profileMatcher != nullptr) {
    // An unchanged cache is not rewritten. The file's path comes from pluginFolders, so this
    // precedes its deletion.
    if (profileMatcher->changed != 0 && pluginFolders != nullptr) {
      MemFile file;
      profileMatcher->saveCache(file);
      file.saveToFile(pathToStdString(pluginFolders->cacheFolder + QStringLiteral("/dnpcache")).c_str());
    }
    delete profileMatcher;
    profileMatcher = nullptr;
  }
  delete pluginFolders;
  pluginFolders = nullptr;
  // The registration refers to the user store, so it is withdrawn before the store is deleted.
  setPortablePathFolder(nullptr, QString());
  delete userSettings;
  userSettings = nullptr;
  delete systemSettings;
  systemSettings = nullptr;
}
