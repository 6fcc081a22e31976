// The options record of a plug-in load: the user's preferences, their keys in the user store, and apply.
#pragma once

#include "engine/gpu/GPUManager.h"
#include "engine/profiles/UserFilterParameters.h"

#include <QString>

#include <cstdint>
#include <mutex>

class QSettings;

/// The preferences shared by the whole plug-in. One instance per load behind `globalOptions`, owned by
/// the entry; host thread only. Fields not persisted return to their fixed values at every load.
class BaseOptions {
public:
  explicit BaseOptions(const int *defaultColorTheme);
  virtual ~BaseOptions();
  virtual void save(QSettings *store);
  virtual void load(QSettings *store);
  virtual void apply();
  virtual int workThreadPriority() const;
  virtual int backgroundThreadPriority() const;
  /// The default preset file or the built-in record into `defaultFilterParameters`.
  void loadDefaultPreset();

  int m_defaultColorTheme;
  int64_t m_numThreads = 0;
  int m_defaultColorModel = 1;
  int m_outputSampleType = 0;
  QString m_outputFileSuffix;
  int m_outputFileType = 2;
  int m_outputSaveParameterA = 0;
  int m_outputSaveParameterB = 0;
  bool m_storeNoiseSamples = true;
  bool m_showProfilingWarnings = true;
  QString m_profileDir;
  QString m_presetDir;
  bool m_showPresetInfoOnLoad = true;
  bool m_independentOpenSaveDir = false;
  bool m_independentImProfPresDir = true;
  bool m_autoZoomToFit = true;
  bool m_showToolHints = true;
  int m_defProfileMethod = 0;
  QString m_defaultNoiseProfile;
  bool m_defAutoFineTune = false;
  QString m_matchingProfileDir;
  /// Device, ISO, compression, resolution, sharpness, exposure.
  int32_t m_priorities[6] = {3, 2, 1, 1, 1, 1};
  bool m_matchInImageFolder = false;
  int m_defPresetMethod = 0;
  QString m_defaultPreset;
  int m_smartProfileKind = 0;
  GPUSettings m_gpuSettings;
  int m_colorTheme = 0;
  int m_navigatorPosition = 1;
  bool m_checkForUpdates = true;
  QString m_nextAvailableUpdateVer;
  QString m_nextAvailableUpdateUrl;
  QString m_nextAvailableReleaseNotesVer;
  QString m_nextAvailableReleaseNotes;
  QString m_lastSkippedReleaseNotesVer;
  /// Seconds since 1970 (UTC).
  int64_t m_lastReleaseNotesShownTime = 0;
  int64_t m_lastUpdateCheckTime = 0;

protected:
  int m_processingPriority = 3;
};

/// The plug-in's options: the base record plus output, priority and preview choices.
class ZoltImageOptions final : public BaseOptions {
public:
  /// Null keeps the default colour theme 1.
  explicit ZoltImageOptions(const int *defaultColorTheme);
  void save(QSettings *store) override;
  void load(QSettings *store) override;
  void apply() override;
  int workThreadPriority() const override;
  int backgroundThreadPriority() const override;
  void setProcessingPriority(int priority) { m_processingPriority = priority; }

  QString m_tempFolder;
  bool m_useOutputFolder = false;
  QString m_outputFolder;
  bool m_autoRestoreOnFinish = false;
  int64_t m_maxPreviewPixels = 20971520;
  bool m_maxPreviewPixelsLimitSize = true;
};

/// The record of the load; null before the first host call and after exit.
extern BaseOptions *globalOptions;
/// Guards the seven update fields of `globalOptions` (NextAvailable*, LastSkippedReleaseNotesVer and the two
/// times), which the update checker records from its own thread. Held only for copies, never across a
/// signal emission or a modal run.
std::mutex &updateFieldsMutex();

/// A copy of the seven update fields, taken and put back under `updateFieldsMutex`.
struct UpdateFields {
  QString nextAvailableUpdateVer;
  QString nextAvailableUpdateUrl;
  QString nextAvailableReleaseNotesVer;
  QString nextAvailableReleaseNotes;
  QString lastSkippedReleaseNotesVer;
  int64_t lastReleaseNotesShownTime = 0;
  int64_t lastUpdateCheckTime = 0;
};
UpdateFields copyUpdateFields(const BaseOptions &options);
void storeUpdateFields(BaseOptions &options, const UpdateFields &fields);
/// LastReleaseNotesShownTime = `now` in the record and at once in `store` (written through, when not null):
/// should showing the notes crash or hang the host, the next start does not show them again.
void recordReleaseNotesShown(BaseOptions &options, int64_t now, QSettings *store);
/// The default preset that new variants and the panels' reset buttons start from.
extern UserFilterParameters defaultFilterParameters;
/// The program's compiled-in defaults.
extern const UserFilterParameters *programDefaultPreset;

/// The default profile and preset folders that load uses when the keys are absent.
void setDefaultOptionFolders(const QString &profileFolder, const QString &presetFolder);

/// Switches the look; installed by the per-call UI set-up while a stylist exists, else null.
using ColorThemeHandler = void (*)(int colorTheme, void *window);
void setColorThemeHandler(ColorThemeHandler handler);
ColorThemeHandler colorThemeHandler();
/// The look of the options' ColorTheme for `window` (null: the editor window when one is open).
void applyColorTheme(void *window);

/// The resources summary of the preview page's side panel.
QString formatUsedResourcesHtml(const BaseOptions &options);
/// The processor threads the filter runs with: the option `NumThreads`, at least 1 and at most the
/// logical processors this process may use.
int64_t processorThreadsInUse(const BaseOptions &options);

/// GPU support switches (default on); the writes sync at once so that a driver crash keeps them.
bool isOpenCLSupportEnabled(QSettings *store);
bool isCUDASupportEnabled(QSettings *store);
void enableOpenCLSupport(QSettings *store);
void disableOpenCLSupport(QSettings *store);
void setOpenCLSupportEnabled(QSettings *store, bool enabled);
void enableCUDASupport(QSettings *store);
void disableCUDASupport(QSettings *store);
void setCUDASupportEnabled(QSettings *store, bool enabled);
