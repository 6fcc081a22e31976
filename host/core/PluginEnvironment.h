// What the plug-in sets up once per load: settings stores, folders, current folders, matcher cache, GPU hooks.
#pragma once

#include <QString>

class ProfileMatcher;
class QSettings;

/// The program and user folders of a load. One instance behind `pluginFolders`; host thread only.
struct PluginFolders {
  QString programFolder;
  QString cacheFolder;
  QString recentFolder;
  QString documentsFolder;
  QString defaultProfileFolder;
  QString defaultPresetFolder;
  int startCount = 0;
  bool portable = false;
};

/// The start folders of the file dialogs. One instance behind `currentFolders`; host thread only.
struct CurrentFolders {
  QString imageOpenDir;
  QString imageSaveDir;
  QString profileOpenDir;
  QString profileSaveDir;
  QString presetOpenDir;
  QString presetSaveDir;

  void load(QSettings *store);
  /// Writes the five stored folders (the image save folder is never stored).
  void save(QSettings *store) const;
  void setProfileOpenDir(const QString &folder);
  void setPresetOpenDir(const QString &folder);
  void setProfileSaveDir(const QString &folder);
  void setPresetSaveDir(const QString &folder);
};

extern PluginFolders *pluginFolders;
extern CurrentFolders *currentFolders;
extern ProfileMatcher *profileMatcher;
/// The user store (or the portable "Settings.ini") and the system store (null in portable mode).
extern QSettings *userSettings;
extern QSettings *systemSettings;

void initPluginEnvironment();
void shutdownPluginEnvironment(bool tearDownGpu);
/// Copies the program folder's default presets (with sub-folders) into PresetDir and deletes obsolete ones.
void copyDefaultPresets();
/// Copies the program folder's default profiles (with sub-folders) into ProfileDir.
void copyDefaultProfiles();

/// Command key at the first host call: skips reading the matcher cache. No toolkit application exists
/// then, so only the test override can report it held.
bool isCommandKeyPressed();
void setCommandKeyPressedForTesting(bool pressed);

/// The path of the file that holds this code (the plug-in module), or of the executable.
QString pluginExecutablePath();

/// The help file in the program folder and whether it existed when set.
void initHelpFilePath();
QString helpFilePath();
bool helpFileExists();
