// Folder trees of calibration target images and profiles for the batch profiler and converter tests,
// written in code with the JPEG, TIFF, EXIF and old-profile fixture writers.
#pragma once

#include "ui/tools/BatchProfilerThread.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class Image;
struct OldFileSample;

namespace batchtests {

/// The camera of the fixtures' EXIF data: "Maker" "Cam 5" at ISO 400, 1/125 s.
std::string cameraExifBlock();

/// A calibration-like 8-bit colour image: a grey field with flat noisy patches of several brightness levels.
void makeTargetImage(Image &image, int64_t width, int64_t height, uint32_t seed);
/// A JPEG of an 8-bit colour image, with the EXIF block in APP1 when not empty.
std::string jpegOf(const Image &image, const std::string &exifBlock);
/// An uncompressed 8-bit RGB TIFF of an 8-bit colour image, with the camera's tags when asked.
std::string tiffOf(const Image &image, bool withCamera);
/// An 8-bit RGB PNG of an 8-bit colour image, with the camera's EXIF block in an eXIf chunk when asked.
std::string pngOf(const Image &image, bool withCamera);

/// Writes the bytes, making the folders on the way; false when it cannot.
bool writeFile(const QString &path, const std::string &bytes);
bool writeFile(const QString &path, const std::vector<uint8_t> &bytes);

/// One file of a batch tree: its path below the root and its bytes.
using TreeFile = std::pair<QString, std::string>;

/// The batch fixture: below the root "a.jpg", "b.tif" and "d.tif" (the camera's EXIF, 400 x 300, d.tif
/// a copy of b.tif), "flat.tif" (no EXIF), "narrow.tif" (63 pixels wide), "scene.tif" (a texture with a
/// doubtful area) and "texture.tif" (no uniform area), both with the camera's EXIF, "corrupt.jpg",
/// "x.bmp", "p.png" and "s1/s2/c.tif" (the camera's EXIF, 720 x 540).
std::vector<TreeFile> batchTree();
/// Writes the files below `root`; false when one cannot be written.
bool writeTree(const QString &root, const std::vector<TreeFile> &files);

/// A 64 x 64 flat noisy sample an old profile file can be rebuilt from.
OldFileSample noisyOldSample();
/// An old-format profile file ("502") holding `sample`.
std::vector<uint8_t> oldProfileWithSample(const OldFileSample &sample);

/// Every file below `folder`, relative to it, sorted.
QStringList filesBelow(const QString &folder);

/// A small flat image file (128 x 128 TIFF), with or without the camera's tags.
std::string smallTiff(bool withCamera, uint32_t seed);

/// What the scripted engine does, shared with the test thread. Call numbers count from 1; 0 never.
struct EngineScript {
  std::mutex mutex;
  std::condition_variable changed;
  int searches = 0;
  int builds = 0;
  int prepares = 0;
  /// This search waits until a stop is requested, then answers cancelled.
  int blockSearchAt = 0;
  int failBuildAt = 0;
  int failPrepareAt = 0;
  /// setProfile waits until `releaseSetProfile`.
  bool holdSetProfile = false;
  bool releaseSetProfile = false;
  bool setProfileEntered = false;
  bool searchBlocked = false;
  bool stopRequested = false;
  /// The blocked search also waits for `releaseSearch` after the stop.
  bool holdAfterStop = false;
  bool releaseSearch = false;
  /// This build or preparation waits until a stop is requested, then fails, as a stopped engine's does.
  int blockBuildAt = 0;
  int blockPrepareAt = 0;
  bool stepBlocked = false;
  /// This search waits, as a search in progress, until `resumeSearch`; it then finds its area.
  int pauseSearchAt = 0;
  bool searchPaused = false;
  bool resumeSearch = false;
  /// The batch whose stop flag `requestStop` reads (null: none); what it read.
  const BatchProfilerThread *thread = nullptr;
  bool flagSetAtEngineStop = false;

  /// Waits (up to a minute) until `flag` is set; false on time-out.
  bool waitFor(const bool &flag);
  void set(bool &flag);
};

/// The real engine's build and preparation behind a search that answers the top-left 128 x 128 as found,
/// failing or blocking where the script says. Installed for every batch while an `EngineScope` lives.
class ScriptedEngine final : public BatchProfilerEngine {
public:
  explicit ScriptedEngine(EngineScript &script) : m_script(script) {}
  void setProfile(DeviceNoiseProfile *profile) override;
  FindFlatAreaError findFlatArea(const Image &image, bool calibrationTarget, int64_t &left, int64_t &top,
                                 int64_t &width, int64_t &height) override;
  bool buildProfile(const Image &sample, bool newProfile) override;
  bool prepareProfile(const Image &image, int32_t mode) override;
  void requestStop() override;

private:
  EngineScript &m_script;
  NoiseEngine m_engine;
};

/// Puts the scripted engine behind every batch for its lifetime.
class EngineScope {
public:
  explicit EngineScope(EngineScript &script);
  ~EngineScope();
  EngineScope(const EngineScope &) = delete;
  EngineScope &operator=(const EngineScope &) = delete;
};

/// One log line as the thread emitted it.
struct LogLine {
  int kind;
  QString text;
  bool operator==(const LogLine &other) const { return kind == other.kind && text == other.text; }
};

/// Collects a batch thread's lines and percentages in the interface thread (queued, as the dialog does).
class BatchRecorder : public QObject {
  Q_OBJECT
public:
  explicit BatchRecorder(BatchProfilerThread &thread);
  std::vector<LogLine> lines;
  std::vector<int> progress;
  QStringList texts() const;

public slots:
  void onLogMessage(const QString &message, int messageKind);
  void onUpdateProgress(int newPercent);
};

/// Starts the thread, waits for it and delivers its queued signals.
void runToEnd(BatchProfilerThread &thread);

std::ostream &operator<<(std::ostream &out, const LogLine &line);

} // namespace batchtests
