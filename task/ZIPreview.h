// The preview of the visible area: the filtered rectangle on an engine thread, with a stage cache.
#pragma once

#include "engine/operations/NoiseEngine.h"
#include "task/PreviewCache.h"
#include "task/TaskTypes.h"

#include <QEvent>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <memory>

class DeviceNoiseProfile;
class Image;
class ZEThread;
class ZITask;
struct UserFilterParameters;

/// Posted by a preview to itself to finish a request that needs no thread (pass-through, cache hit,
/// empty area). Carries the id of the request it answers.
class CopyPreviewEvent : public QEvent {
public:
  explicit CopyPreviewEvent(int id);
  int previewId() const { return m_previewId; }
  /// Registered by the first preview's constructor; 0 before.
  static int eventType() { return s_type; }

private:
  friend class ZIPreview;
  static int s_type;
  int m_previewId;
};

/// Filters the rectangle the preview page shows, of the task's current source frame, with the
/// task's working profile and the current variant's settings, on an engine thread (code 1), and
/// hands back the filtered 8-bit area and, for channels 1 to 4, its component image. Results stay in
/// a stage cache keyed by the request description, so a request seen before costs no filtering.
/// Owned by the preview page (toolkit parent). Every method, slot and signal runs on the toolkit
/// thread; the engine thread works only on the preview's copies and on images the preview leaves
/// alone while it runs. Rectangles are inclusive source-pixel rectangles.
class ZIPreview : public QObject {
  Q_OBJECT
public:
  /// Narrower or lower processing rectangles are widened to whole blocks: the filter needs context.
  static constexpr int kMinFilterSide = 48;
  /// The progress poll while a thread runs.
  static constexpr int kProgressIntervalMs = 30;
  /// How long a filter step waits for the engine-run lock while the task stops its own thread.
  static constexpr int64_t kLockWaitWhileTerminatingMs = 3000;
  /// A result keeps its buffers when it keeps at least 9/10 of the processed width and height.
  static constexpr int kInPlaceCropTenths = 9;
  static constexpr int kDescriptionInts = 9;

  explicit ZIPreview(QObject *parent = nullptr);
  ~ZIPreview() override;
  ZIPreview(const ZIPreview &) = delete;
  ZIPreview &operator=(const ZIPreview &) = delete;

  /// Starts a preview of `rectangle` for `channel` (`FreqImage::Channel`, 0..4); the answer is
  /// `finishedFilterPreview`, at once for a refused request (no task, no source frame, a channel
  /// outside 0..4), else through the thread's end or the posted event.
  void startPreview(ZITask *task, const QRect &rectangle, int channel);
  /// Stops the timer and asks a running thread to end; with `wait` also waits for it (its
  /// completion runs in here).
  void stop(bool wait);
  /// A new preview is wanted: `readyToStartPreview` now when idle, else after the running one.
  void restart();
  bool isRunning() const;
  /// No thread whose end is still to be delivered and no restart waiting for one, for the harness:
  /// a thread stops counting as running a moment before its end is posted.
  bool isSettled() const { return m_thread == nullptr && !m_restartPending; }
  /// Deletes the source area (intermediate) and the result images (results); releasing the results
  /// also clears the source stamp.
  void releaseImages(bool intermediate, bool results);
  /// (1 - share) + share x the thread's filter progress; 0 without a thread.
  float progress() const;

  // Results of the last finished request, valid after `finishedFilterPreview`.
  const Image &filteredResult() const { return *m_filteredResult; }
  const Image &componentResult() const { return *m_componentResult; }
  const QRect &requestedRect() const { return m_requestedRect; }
  const QRect &resultRect() const { return m_resultRect; }
  const QRect &processingRect() const { return m_processingRect; }
  int channel() const { return m_channel; }
  int previewId() const { return m_previewId; }
  uint32_t descriptionChecksum() const { return m_descriptionChecksum; }
  const int32_t *requestDescription() const { return m_description; }
  PreviewStageCache &stageCache() { return m_stageCache; }
  /// The assist channel's work image of plane `k` (0..2), null when not in use.
  const Image *assistWorkImage(int k) const { return k >= 0 && k < 3 ? m_assistWork[k].get() : nullptr; }
  /// Engine threads this preview has created, for the harness.
  int64_t threadStartCount() const { return m_threadStarts; }

public slots:
  void onFinishSpatialFilterPreview();
  void onProgressTimerTimeout();

signals:
  void readyToStartPreview();
  void finishedFilterPreview(Bool success, Uint32 srcHash);
  void isRunningChanged();
  void progressChanged(float progress);

protected:
  void customEvent(QEvent *event) override;

private:
  /// The cache key of the current request.
  PreviewCacheKey currentKey() const;
  /// The whole-block processing rectangle and the outputs and source area at its size; false when
  /// there is nothing to filter.
  bool prepareFilterStage(const Image &frame);
  void startFilterStage();
  void postCopyEvent();
  /// Waits for the thread without a time limit and takes over what its run wrote.
  void waitForThreadEnd();
  /// Crops `image` from the processing rectangle to the result rectangle.
  void cropToResult(std::unique_ptr<Image> &image) const;
  /// The component result over the assist work planes (one plane for a grey source).
  void attachAssistPlanes();

  bool m_destroying = false;
  bool m_restartPending = false;
  ZITask *m_task = nullptr;
  ZEThread *m_thread = nullptr;
  QRect m_requestedRect;
  QRect m_resultRect;
  QRect m_processingRect;
  int m_channel = 0;
  RunState m_runState;
  std::unique_ptr<DeviceNoiseProfile> m_profile;
  std::unique_ptr<UserFilterParameters> m_parameters;
  std::unique_ptr<Image> m_sourceArea;
  std::unique_ptr<Image> m_filteredResult;
  std::unique_ptr<Image> m_componentResult;
  std::unique_ptr<Image> m_assistWork[3];
  uint32_t m_sourceStamp = 0;
  int32_t m_frameIndex = 0;
  int m_previewId = 0;
  int32_t m_description[kDescriptionInts] = {};
  uint32_t m_descriptionChecksum = 0;
  PreviewStageCache m_stageCache;
  float m_progressShare = 1.0f;
  QTimer m_progressTimer;
  /// The request's result rectangle has pixels to filter.
  bool m_requestHasArea = false;
  /// The last finish came from a thread run (false for the posted answers).
  bool m_ranThread = false;
  int64_t m_threadStarts = 0;
};
