// The launcher through which the editor window opens the dialogs of other libraries: the plug-in's entry
// installs the real ones at its first call, so this library links none of them.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;
class ZITask;

/// Opens the tool, preferences and about dialogs. The default opens nothing and answers 0. Toolkit thread
/// only.
class EditorDialogs {
public:
  virtual ~EditorDialogs() = default;
  /// The preferences at `startCode`'s tab; 1 when accepted.
  virtual int runOptions(QWidget *parent, int startCode);
  virtual void runAbout();
  virtual void runCalibrationTarget(QWidget *parent);
  virtual void runBatchProfiler(QWidget *parent);
  virtual void runProfileConverter(QWidget *parent);
  virtual void runProfileViewer(QWidget *parent, ZITask *task);
};

/// The installed launcher, never null.
EditorDialogs &editorDialogs();
/// Installs `dialogs` (not owned; null restores the default) and returns the one it replaced.
EditorDialogs *setEditorDialogs(EditorDialogs *dialogs);

/// The update checker, the version comparison, the update offer, the performance test's frame flag and
/// the clock, as the editor window uses them. The default has no checker, reports every comparison as an
/// error, offers nothing and reads the system clock. Toolkit thread only.
class UpdateServices {
public:
  virtual ~UpdateServices() = default;
  /// Creates the process's one checker when none exists.
  virtual void createChecker();
  /// Deletes the checker; nothing without one.
  virtual void deleteChecker();
  virtual bool hasChecker() const;
  /// Starts a check in the checker's thread and returns at once; nothing without a checker.
  virtual void checkForUpdates(bool isManual);
  /// Above 0 when `a` is newer, 0 when equal; `error` set (and 0) when the two cannot be compared.
  virtual int compareVersions(const QString &a, const QString &b, bool &error);
  /// Runs the offer modally; true when the user asked not to see these release notes again.
  virtual bool runUpdateOffer(QWidget *parent, const QString &version, const QString &releaseNotes,
                              const QString &url);
  /// Lets the next performance test take its frame from the running window's image.
  virtual void clearBenchmarkFrameFlag();
  /// Seconds since 1970.
  virtual int64_t now();
};

/// The installed services, never null.
UpdateServices &updateServices();
/// Installs `services` (not owned; null restores the default) and returns the one it replaced.
UpdateServices *setUpdateServices(UpdateServices *services);
