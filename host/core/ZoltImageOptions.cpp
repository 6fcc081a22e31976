// The options record of a plug-in load: the user's preferences, their keys in the user store, and apply.
#include "host/core/ZoltImageOptions.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/SystemInfo.h"
#include "host/core/HostGPULayer.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StringConversion.h"

#include <QSettings>
#include <QVariant>

#include <algorithm>

// Holds the user's preferences for a plug-in load and moves them between the settings store, the
// options record and the running engine. Load fills the record from the store with a default for
// each absent key, apply pushes it into the default preset, thread counts, GPU layer and colour
// theme, and save writes it back. Load has to come before apply, and the default folders have to
// be set before load reads them. The update fields are the one part shared with another thread, so
// they are copied in and out under a mutex.
BaseOptions *globalOptions = nullptr;

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so no start-up order matters.
std::mutex &updateFieldsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The braces fill UpdateFields by position, so this order must follow the struct's declaration.
// Two swapped texts would still compile and end up under each other's keys. The copy is complete
// before the lock is released.
UpdateFields copyUpdateFields(const BaseOptions &options) {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  return {options.m_nextAvailableUpdateVer,      options.m_nextAvailableUpdateUrl,
          options.m_nextAvailableReleaseNotesVer, options.m_nextAvailableReleaseNotes,
          options.m_lastSkippedReleaseNotesVer,  options.m_lastReleaseNotesShownTime,
          options.m_lastUpdateCheckTime};
}

// Takes the mutex itself. It is not recursive, so a caller that already holds it would deadlock.
void storeUpdateFields(BaseOptions &options, const UpdateFields &fields) {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  options.m_nextAvailableUpdateVer = fields.nextAvailableUpdateVer;
  options.m_nextAvailableUpdateUrl = fields.nextAvailableUpdateUrl;
  options.m_nextAvailableReleaseNotesVer = fields.nextAvailableReleaseNotesVer;
  options.m_nextAvailableReleaseNotes = fields.nextAvailableReleaseNotes;
  options.m_lastSkippedReleaseNotesVer = fields.lastSkippedReleaseNotesVer;
  options.m_lastReleaseNotesShownTime = fields.lastReleaseNotesShownTime;
  options.m_lastUpdateCheckTime = fields.lastUpdateCheckTime;
}
UserFilterParameters defaultFilterParameters;
const UserFilterParameters *programDefaultPreset = nullptr;

namespace {

// At library load, so that a default preset exists before any options are loaded.
struct ProgramDefaultPresetInit {
  // Both variables are defined earlier in this file, so they are already constructed when this
  // runs. Defined further down, `defaultFilterParameters` would have its own initialisation run
  // after this copy.
  ProgramDefaultPresetInit() {
    programDefaultPreset = &builtInDefaultPresets[1];
    defaultFilterParameters = builtInDefaultPresets[1];
  }
} programDefaultPresetInit;

QString g_defaultProfileFolder;
QString g_defaultPresetFolder;
ColorThemeHandler g_colorThemeHandler = nullptr;

constexpr int64_t kBytesPerMegabyte = 1048576;
// Devices without a GPUDevices entry: CUDA devices (first) may use all their memory, OpenCL 90 %.
constexpr uint64_t kDefaultCudaPercent = 100;
constexpr uint64_t kDefaultOpenCLPercent = 90;

// Times are 64-bit so that they survive 2038; older 32-bit values read the same.
int64_t readSettingInt64(QSettings *store, const char *key, int64_t defaultValue) {
  const QString name = QString::fromLatin1(key);
  if (store == nullptr || !store->contains(name))
    return defaultValue;
  bool ok = false;
  const qlonglong value = store->value(name).toLongLong(&ok);
  // An absent key gives the default, but a value that is present and not a number gives 0.
  return ok ? value : 0;
}

// The cast selects QVariant's qlonglong constructor whichever built-in type int64_t stands for on
// the platform.
void writeSettingInt64(QSettings *store, const char *key, int64_t value) {
  if (store != nullptr)
    store->setValue(QString::fromLatin1(key), QVariant(static_cast<qlonglong>(value)));
}

// Index i here, in `kPriorityDefaults` and in `m_priorities` means the same priority. Reordering
// one of them alone would load and save values under the wrong key.
const char *const kPriorityKeys[6] = {"DevicePriority",     "ISOPriority",       "CompressionPriority",
                                      "ResolutionPriority", "SharpnessPriority", "ExposurePriority"};
const int32_t kPriorityDefaults[6] = {3, 2, 1, 1, 1, 1};

/// Pinned-memory limit of one key in megabytes for setPinnedMemoryCaps: the current one when absent.
int64_t pinnedMegabytes(QSettings *store, const char *key, int64_t currentCap) {
  bool ok = false;
  const int value = readSettingInt(store, key, 0, &ok);
  if (ok)
    return value;
  // The cap that stands for -1 is handed back as -1, since dividing it by the megabyte size would
  // turn it into an ordinary limit.
  if (currentCap == pinnedCapFromMegabytes(-1))
    return -1;
  // Caps are kept in bytes: 536870912 / 1048576 = 512. A partial megabyte is dropped.
  return currentCap / kBytesPerMegabyte;
}

// The filter gets the clamped user choice. Profiling gets the same count only while no GPU device
// is enabled, otherwise the default count. BaseOptions::apply may override both afterwards.
void setThreadCounts(const BaseOptions &options) {
  const int64_t filter = processorThreadsInUse(options);
  setProcessorThreadCount(filter);
  setProfilingThreadCount(options.m_gpuSettings.enabledDeviceCount > 0 ? defaultThreadCount() : filter);
}

QString plural(int64_t count, const char *noun) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(noun) +
         (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// Load reads these folders at the moment it runs, so a later call does not change a record that is
// already loaded.
void setDefaultOptionFolders(const QString &profileFolder, const QString &presetFolder) {
  g_defaultProfileFolder = profileFolder;
  g_defaultPresetFolder = presetFolder;
}

BaseOptions::BaseOptions(const int *defaultColorTheme)
    : m_defaultColorTheme(defaultColorTheme != nullptr ? *defaultColorTheme : 1) {
  // The in-class initialiser of `m_colorTheme` is 0, so the chosen default is copied here for a
  // record used before load.
  m_colorTheme = m_defaultColorTheme;
  // An empty GPU record: no devices until the layer's live record is copied in at load.
  m_gpuSettings.deviceCount = 0;
  m_gpuSettings.enabledDeviceCount = 0;
}

BaseOptions::~BaseOptions() = default;

void recordReleaseNotesShown(BaseOptions &options, int64_t now, QSettings *store) {
  {
    // The lock covers only the assignment. The store is written and synced after its release, so
    // the update checker does not wait on the disk.
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    options.m_lastReleaseNotesShownTime = now;
  }
  if (store == nullptr)
    return;
  writeSettingInt64(store, "LastReleaseNotesShownTime", now);
  store->sync();
}

// The key texts are the storage format and have to match those in load letter for letter,
// "DefAutoFineTine" included. Changing one side alone would make load miss the saved value and
// fall back to its default.
void BaseOptions::save(QSettings *store) {
  writeSettingBool(store, "AutoZoomToFit", m_autoZoomToFit);
  writeSettingBool(store, "ShowToolHints", m_showToolHints);
  writeSettingInt(store, "ColorTheme", m_colorTheme);
  writeSettingInt(store, "NavigatorPosition", m_navigatorPosition);
  writeSettingBool(store, "CheckForUpdates", m_checkForUpdates);
  {
    // The update checker records into these from its own thread: write a consistent copy.
    const UpdateFields fields = copyUpdateFields(*this);
    writeSettingString(store, "NextAvailableUpdateVer", fields.nextAvailableUpdateVer);
    writeSettingString(store, "NextAvailableUpdateUrl", fields.nextAvailableUpdateUrl);
    writeSettingString(store, "NextAvailableReleaseNotes", fields.nextAvailableReleaseNotes);
    writeSettingString(store, "NextAvailableReleaseNotesVer", fields.nextAvailableReleaseNotesVer);
    writeSettingString(store, "LastSkippedReleaseNotesVer", fields.lastSkippedReleaseNotesVer);
    writeSettingInt64(store, "LastReleaseNotesShownTime", fields.lastReleaseNotesShownTime);
    writeSettingInt64(store, "LastUpdateCheckTime", fields.lastUpdateCheckTime);
  }
  writeSettingPath(store, "DefaultNoiseProfile", m_defaultNoiseProfile);
  writeSettingInt(store, "DefProfileMethod", m_defProfileMethod);
  writeSettingBool(store, "DefAutoFineTine", m_defAutoFineTune);
  writeSettingBool(store, "StoreNModelImage", m_storeNoiseSamples);
  writeSettingBool(store, "ShowProfilingWarnings", m_showProfilingWarnings);
  writeSettingInt(store, "SmartProfileKind", m_smartProfileKind);
  writeSettingPath(store, "MatchingProfileDir", m_matchingProfileDir);
  for (int i = 0; i < 6; ++i)
    writeSettingInt(store, kPriorityKeys[i], m_priorities[i]);
  writeSettingPath(store, "DefaultPreset", m_defaultPreset);
  writeSettingInt(store, "DefPresetMethod", m_defPresetMethod);
  writeSettingInt(store, "NumThreads", static_cast<int>(m_numThreads));
  // Without an active GPU layer load does not fill the GPU record, so writing it would replace the
  // user's stored device choice with an empty one. The old keys are left alone instead.
  if (isGPULayerActive()) {
    writeSettingString(store, "GPUDevices", fromStdString(gpuSettingsToString(m_gpuSettings)));
    writeSettingBool(store, "UseOnlyGPU", m_gpuSettings.useOnlyGPU != 0);
  }
  writeSettingPath(store, "ProfileDir", m_profileDir);
  writeSettingPath(store, "PresetDir", m_presetDir);
  writeSettingBool(store, "ShowPresetInfoOnLoad", m_showPresetInfoOnLoad);
  writeSettingBool(store, "IndependentOpenSaveDir", m_independentOpenSaveDir);
  writeSettingBool(store, "IndependentImProfPresDir", m_independentImProfPresDir);
}

// The first five fields have no key in the store and are simply reset. The rest read their key
// with a fallback, so an empty store gives a complete record. Nothing takes effect until apply.
void BaseOptions::load(QSettings *store) {
  m_defaultColorModel = 1;
  m_outputSampleType = 0;
  m_outputFileSuffix.clear();
  m_outputFileType = 2;
  m_matchInImageFolder = false;

  m_autoZoomToFit = readSettingBool(store, "AutoZoomToFit", true);
  m_showToolHints = readSettingBool(store, "ShowToolHints", true);
  m_colorTheme = readSettingInt(store, "ColorTheme", m_defaultColorTheme);
  // Only themes 0 and 1 are accepted; a stored 2 or -1 falls back to the default given to the
  // constructor.
  if (m_colorTheme < 0 || m_colorTheme > 1)
    m_colorTheme = m_defaultColorTheme;
  m_navigatorPosition = readSettingInt(store, "NavigatorPosition", 1);
  m_checkForUpdates = readSettingBool(store, "CheckForUpdates", true);
  // The fields are gathered in a local copy and stored in one locked step, so the update checker's
  // thread cannot see a mix of old and new values and the lock is not held while the store is
  // read.
  UpdateFields fields;
  fields.nextAvailableUpdateVer = readSettingString(store, "NextAvailableUpdateVer", QString());
  fields.nextAvailableUpdateUrl = readSettingString(store, "NextAvailableUpdateUrl", QString());
  fields.nextAvailableReleaseNotes = readSettingString(store, "NextAvailableReleaseNotes", QString());
  fields.nextAvailableReleaseNotesVer = readSettingString(store, "NextAvailableReleaseNotesVer", QString());
  fields.lastSkippedReleaseNotesVer = readSettingString(store, "LastSkippedReleaseNotesVer", QString());
  fields.lastReleaseNotesShownTime = readSettingInt64(store, "LastReleaseNotesShownTime", 0);
  fields.lastUpdateCheckTime = readSettingInt64(store, "LastUpdateCheckTime", 0);
  storeUpdateFields(*this, fields);
  m_defaultNoiseProfile = readSettingPath(store, "DefaultNoiseProfile", QString());
  m_defProfileMethod = readSettingInt(store, "DefProfileMethod", 0);
  m_defAutoFineTune = readSettingBool(store, "DefAutoFineTine", false);
  m_storeNoiseSamples = readSettingBool(store, "StoreNModelImage", true);
  m_showProfilingWarnings = readSettingBool(store, "ShowProfilingWarnings", true);
  // The fallback is the current value, so an absent key leaves this field as it was, also on a
  // repeated load.
  m_smartProfileKind = readSettingInt(store, "SmartProfileKind", m_smartProfileKind);
  m_matchingProfileDir = readSettingPath(store, "MatchingProfileDir", g_defaultProfileFolder);
  for (int i = 0; i < 6; ++i)
    m_priorities[i] = readSettingInt(store, kPriorityKeys[i], kPriorityDefaults[i]);
  m_defaultPreset = readSettingPath(store, "DefaultPreset", QString());
  m_defPresetMethod = readSettingInt(store, "DefPresetMethod", 0);
  m_numThreads = readSettingInt(store, "NumThreads", static_cast<int>(defaultThreadCount()));

  if (isGPULayerActive()) {
    // The live record supplies the devices actually present, and the stored text is then applied
    // on top of it. In the other order the copy would wipe out the user's choices.
    m_gpuSettings = liveGPUSettings;
    uint64_t percentages[GPUSettings::kMaxDevices];
    // The default depends on the device's position, as CUDA devices come first. With two of them,
    // indexes 0 and 1 get 100 and the later ones 90.
    for (int i = 0; i < GPUSettings::kMaxDevices; ++i)
      percentages[i] = i < m_gpuSettings.cudaDeviceCount ? kDefaultCudaPercent : kDefaultOpenCLPercent;
    gpuSettingsFromString(toStdString(readSettingString(store, "GPUDevices", QString())), m_gpuSettings,
                          percentages);
    m_gpuSettings.useOnlyGPU = readSettingBool(store, "UseOnlyGPU", false) ? 1 : 0;
    // These two limits are only read here; save does not write them. An absent key passes the
    // present cap back in megabytes.
    setPinnedMemoryCaps(pinnedMegabytes(store, "MallocMaxTotalPinnedCUDAMB", maxTotalPinnedCUDA()),
                        pinnedMegabytes(store, "MallocMaxTotalPinnedOCLMB", maxTotalPinnedOCL()));
  }

  m_profileDir = readSettingPath(store, "ProfileDir", g_defaultProfileFolder);
  m_presetDir = readSettingPath(store, "PresetDir", g_defaultPresetFolder);
  m_showPresetInfoOnLoad = readSettingBool(store, "ShowPresetInfoOnLoad", true);
  m_independentOpenSaveDir = readSettingBool(store, "IndependentOpenSaveDir", false);
  m_independentImProfPresDir = readSettingBool(store, "IndependentImProfPresDir", true);
}

// The file is used only when `m_defPresetMethod` is 1 and it loads with result 0. Every other case
// ends with the built-in preset.
void BaseOptions::loadDefaultPreset() {
  if (m_defPresetMethod == 1) {
    // Loading goes into a local copy, so a file that fails part-way cannot leave
    // `defaultFilterParameters` half changed.
    UserFilterParameters loaded = *programDefaultPreset;
    if (loaded.loadFromFile(pathToStdString(m_defaultPreset).c_str()) == 0) {
      defaultFilterParameters = loaded;
      return;
    }
  }
  defaultFilterParameters = *programDefaultPreset;
}

// Pushes the record into the engine's global state. The thread counts are set first because the
// GPU-only case below replaces them.
void BaseOptions::apply() {
  loadDefaultPreset();
  setThreadCounts(*this);
  if (isGPULayerActive()) {
    gpuApplySettings(m_gpuSettings, true);
    // With GPU-only processing and at least one enabled device, the user's thread limit is set
    // aside and both counts return to the default. Without an enabled device the counts from
    // setThreadCounts stay.
    if (m_gpuSettings.useOnlyGPU != 0 && m_gpuSettings.enabledDeviceCount > 0) {
      setProcessorThreadCount(defaultThreadCount());
      setProfilingThreadCount(defaultThreadCount());
    }
  }
  if (g_colorThemeHandler != nullptr)
    g_colorThemeHandler(m_colorTheme, nullptr);
}

int BaseOptions::workThreadPriority() const {
  return m_processingPriority;
}

int BaseOptions::backgroundThreadPriority() const {
  return m_processingPriority;
}

ZoltImageOptions::ZoltImageOptions(const int *defaultColorTheme) : BaseOptions(defaultColorTheme) {}

void ZoltImageOptions::save(QSettings *store) {
  BaseOptions::save(store);
  writeSettingInt64(store, "MaxPreviewPixels", m_maxPreviewPixels);
  writeSettingBool(store, "MaxPreviewPixelsLimitSize", m_maxPreviewPixelsLimitSize);
}

// The base part is loaded first, then the fields of this class.
void ZoltImageOptions::load(QSettings *store) {
  BaseOptions::load(store);
  // The priority is not persisted, so each load discards a value set through
  // setProcessingPriority.
  m_processingPriority = 3;
  // The default is 20 * 1048576 pixels.
  m_maxPreviewPixels = readSettingInt64(store, "MaxPreviewPixels", 20971520);
  m_maxPreviewPixelsLimitSize = readSettingBool(store, "MaxPreviewPixelsLimitSize", true);
}

void ZoltImageOptions::apply() {
  BaseOptions::apply();
}

int ZoltImageOptions::workThreadPriority() const {
  return m_processingPriority;
}

int ZoltImageOptions::backgroundThreadPriority() const {
  return m_processingPriority;
}

void setColorThemeHandler(ColorThemeHandler handler) {
  g_colorThemeHandler = handler;
}

ColorThemeHandler colorThemeHandler() {
  return g_colorThemeHandler;
}

// Does nothing while no handler is installed or no options are loaded, so it may be called at any
// point of a run.
void applyColorTheme(void *window) {
  if (g_colorThemeHandler != nullptr && globalOptions != nullptr)
    g_colorThemeHandler(globalOptions->m_colorTheme, window);
}

// The upper bound is applied first and the lower one last, so the result is at least 1. On 8
// processors a stored 32 gives 8 and a stored 0 gives 1.
int64_t processorThreadsInUse(const BaseOptions &options) {
  return std::max<int64_t>(1, std::min(options.m_numThreads, logicalProcessorCount()));
}

QString formatUsedResourcesHtml(const BaseOptions &options) {
  // The count in use: a stored count above the processors the process may use never reads as more.
  const int64_t cores = options.m_gpuSettings.useOnlyGPU != 0 ? 0 : processorThreadsInUse(options);
  // The GPU row comes from the live global record when there is one, while the CPU row always
  // follows the `options` passed in. The two can differ when the caller passes another record.
  const GPUSettings &gpu = globalOptions != nullptr ? globalOptions->m_gpuSettings : options.m_gpuSettings;
  QString gpuCount = QStringLiteral("not found");
  QString gpuTotal;
  // The main figure counts enabled devices and the bracket all devices found: two enabled of three
  // read "2 devices" and "(3 total)". With no device the bracket stays empty.
  if (gpu.deviceCount > 0) {
    gpuCount = plural(gpu.enabledDeviceCount, "device");
    gpuTotal = QStringLiteral("(%1 total)").arg(gpu.deviceCount);
  }
  // All four texts go into one arg call, which replaces the markers in a single pass, so a "%1"
  // inside an inserted text would not be expanded again.
  return QStringLiteral("<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>"
                        "<tr><td>Using:</td><td>&nbsp;</td><td>&nbsp;</td></tr>"
                        "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;CPU:&nbsp;</td><td>%1</td><td>&nbsp;%2</td></tr>"
                        "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;GPU:&nbsp;</td><td>%3</td><td>&nbsp;%4</td></tr>"
                        "</table></div>")
      .arg(plural(cores, "core"), QStringLiteral("(%1 total)").arg(logicalProcessorCount()), gpuCount, gpuTotal);
}

bool isOpenCLSupportEnabled(QSettings *store) {
  return readSettingBool(store, "EnableOpenCLSupport", true);
}

bool isCUDASupportEnabled(QSettings *store) {
  return readSettingBool(store, "EnableCUDASupport", true);
}

// The enable and disable calls both end here. The sync writes the switch out before the caller
// goes on, instead of leaving it to QSettings' delayed write.
void setOpenCLSupportEnabled(QSettings *store, bool enabled) {
  writeSettingBool(store, "EnableOpenCLSupport", enabled);
  if (store != nullptr)
    store->sync();
}

void enableOpenCLSupport(QSettings *store) {
  setOpenCLSupportEnabled(store, true);
}

void disableOpenCLSupport(QSettings *store) {
  setOpenCLSupportEnabled(store, false);
}

void setCUDASupportEnabled(QSettings *store, bool enabled) {
  writeSettingBool(store, "EnableCUDASupport", enabled);
  if (store != nullptr)
    store->sync();
}

void enableCUDASupport(QSettings *store) {
  setCUDASupportEnabled(store, true);
}

void disableCUDASupport(QSettings *store) {
  setCUDASupportEnabled(store, false);
}
