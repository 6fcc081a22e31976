// Smart Profile: an Auto Profile and a Zedi Vuzud candidate, the choice between them, and the
// folder test of stored profiles.
#pragma once

#include "engine/profiles/DeviceNoiseProfile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

class ImageIO;
class NoiseEngine;
class ZEThread;

/// Auto Profile results that count as a built profile: 1, 8, 16 and 32.
constexpr int32_t kUsableAutoProfileResults = 0x39;

enum class SmartProfileChoice : int32_t {
  None = 0,
  AutoProfile = 1,
  AutoMatch = 2,
};

/// The choice between the two candidates from the runner's results. Zedi Vuzud is usable when its
/// three results are 0; `mismatch` (of the matched profile against the Auto Profile noise data) is
/// only read for kind 0 with Auto Profile result 1, where 0.5 or more, or not a number, chooses Auto
/// Profile.
SmartProfileChoice chooseSmartProfile(bool stopped, int32_t autoMatchResult, int32_t matchedLoadResult,
                                      bool rebuildFailed, int32_t autoProfileResult, int32_t kind, float mismatch);

/// Builds both candidates for `image` on `engine` and copies the chosen one into `targetProfile`.
/// Built for one run and used by one thread; only `stopRequested` may be set from another thread.
/// The engine's current profile is switched between the candidates during the run and set back to
/// the target at its end. The stored profiles are read through the load's matcher
/// (`profileMatcher`, or a matcher of the run's own when none exists).
class SmartProfiler {
public:
  /// `kind` is read now; `priorities` points to six values (device, ISO, compression, resolution,
  /// sharpness, exposure). Paths are byte strings in the local 8-bit encoding.
  SmartProfiler(NoiseEngine *engine, DeviceNoiseProfile *targetProfile, ImageIO *image, const int *kind,
                const int32_t *priorities, const std::string &sourcePath, const std::string &matchingFolder,
                bool searchSourceFolder);
  SmartProfiler(const SmartProfiler &) = delete;
  SmartProfiler &operator=(const SmartProfiler &) = delete;

  // Progress hooks, empty here.
  virtual void setWorkTotals(int64_t totalUnits);
  virtual void beginProfileStep(int64_t units);
  virtual void endStep();
  virtual ~SmartProfiler();
  /// True when a profile was chosen and copied into the target; else the target is unchanged.
  virtual bool run();

  NoiseEngine *engine;
  DeviceNoiseProfile *targetProfile;
  DeviceNoiseProfile autoProfileCandidate;
  DeviceNoiseProfile autoMatchCandidate;
  ImageIO *image;
  std::string sourcePath;
  int32_t kind;
  int32_t priorities[6];
  std::string searchFolder;
  bool searchSourceFolder;
  std::atomic<bool> stopRequested{false};
  bool autoProfileChosen = false;
  std::string matchedProfilePath;
  /// The uniform area of a usable Auto Profile: left, top, width, height.
  int64_t area[4] = {-1, -1, -1, -1};
  int32_t autoProfileResult = 1;
  int32_t autoMatchResult = 0;
  int32_t matchedLoadResult = 0;
  bool rebuildFailed = false;

private:
  void runAutoProfilePart(int64_t searchUnits, int64_t areaUnits, int64_t prepareUnits);
  void runAutoMatchPart(int64_t units);
  bool stopped() const { return stopRequested.load(); }
};

/// The runner of an engine thread: works on the thread's engine, private profile and image, and
/// books its steps into the thread's progress when the thread's function is Smart Profile.
class ZEThreadSmartProfiler final : public SmartProfiler {
public:
  /// The paths are toolkit strings, converted with `pathToStdString`.
  ZEThreadSmartProfiler(ZEThread *thread, ImageIO *image, const int *kind, const int32_t *priorities,
                        const QString &sourcePath, const QString &matchingFolder, bool searchSourceFolder);

  void setWorkTotals(int64_t totalUnits) override;
  void beginProfileStep(int64_t units) override;
  void endStep() override;
  /// Also stores the result in the thread's `success`.
  bool run() override;

  ZEThread *thread;

private:
  bool booksSteps() const;
};

/// True when the folder tree holds a file matching "*.dnp" in any letter case. Breadth-first over
/// the sub-folders, following links but entering no folder (device, inode) twice; the first file
/// ends the walk. False for a missing folder.
bool hasProfilesInFolder(const QString &folder);
