// The preview: request description and cache look-up, the filter stage on an engine thread, its end.
#include "task/ZIPreview.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/ZoltImageOptions.h"
#include "task/CustomEventType.h"
#include "task/ZEThread.h"
#include "task/ZITask.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

// Zero means not registered yet; customEvent checks for it before it compares types.
int CopyPreviewEvent::s_type = 0;

// An event's type is fixed when it is built, so s_type must be registered first. The ZIPreview
// constructor does that before any request can post one.
CopyPreviewEvent::CopyPreviewEvent(int id) : QEvent(static_cast<QEvent::Type>(s_type)), m_previewId(id) {}

namespace {

/// The task's current source frame when it holds pixels, else null.
Image *sourceFrameOf(const ZITask *task) {
  // The index is range-checked before it is used on the array, and a null task is accepted, so
  // startPreview can call this ahead of its own checks.
  if (task == nullptr || task->currentFrameIndex < 0 || task->currentFrameIndex >= ZITask::kFrameSlots)
    return nullptr;
  Image *frame = task->frames[task->currentFrameIndex];
  if (frame == nullptr || !frame->hasPixels || frame->pixelsDiscarded || frame->width <= 0 || frame->height <= 0)
    return nullptr;
  return frame;
}

/// First pixel of the block that holds `v`.
int64_t blockStart(int64_t v, int64_t b) {
  // With v = 100 and b = 32 this gives 100 - 4 = 96. It needs v >= 0 and b > 0, since the
  // remainder of a negative value is not positive.
  return v - v % b;
}

/// Last pixel of the block that holds `v`.
int64_t blockEnd(int64_t v, int64_t b) {
  // With v = 100 and b = 32 this gives 132 - 4 - 1 = 127. The result can lie past the frame's
  // edge, so the caller limits it.
  return ((v + b) - (v + b) % b) - 1;
}

} // namespace

ZIPreview::ZIPreview(QObject *parent)
    : QObject(parent), m_profile(std::make_unique<DeviceNoiseProfile>()),
      m_parameters(std::make_unique<UserFilterParameters>()), m_sourceArea(std::make_unique<Image>()),
      m_filteredResult(std::make_unique<Image>()), m_componentResult(std::make_unique<Image>()) {
  registerTaskMetaTypes();
  registerCustomEventType(&CopyPreviewEvent::s_type);
  // The settings are cleared here and later copied as raw bytes, which requires the struct to stay
  // trivially copyable.
  std::memset(m_parameters.get(), 0, sizeof(UserFilterParameters));
  // Keeps the checksum in step with the zeroed description, so the two agree even before the first
  // request.
  m_descriptionChecksum = blockChecksum(m_description, sizeof(m_description));
  connect(&m_progressTimer, &QTimer::timeout, this, &ZIPreview::onProgressTimerTimeout);
}

ZIPreview::~ZIPreview() {
  // Must be set before the wait, because the completion slot can run during it and would otherwise
  // emit signals and delete the thread.
  m_destroying = true;
  m_progressTimer.stop();
  if (m_thread) {
    QThread *running = m_thread;
    // The completion slot does nothing while destroying: the thread is deleted here.
    terminateThreadAndWait(running, this);
    waitForThreadEnd();
    delete m_thread;
    m_thread = nullptr;
  }
  releaseImages(true, true);
  m_stageCache.clear();
}

// Reads the description by position, so these indices must follow the order in which startPreview
// fills the array: stamp, frame, profile, settings, four rectangle values, channel.
PreviewCacheKey ZIPreview::currentKey() const {
  PreviewCacheKey key;
  key.sourceStamp = static_cast<uint32_t>(m_description[0]);
  key.frameIndex = m_description[1];
  key.profileChecksum = static_cast<uint32_t>(m_description[2]);
  key.parametersChecksum = static_cast<uint32_t>(m_description[3]);
  std::copy(m_description + 4, m_description + 8, key.rect);
  key.channel = m_description[8];
  key.descriptionChecksum = m_descriptionChecksum;
  return key;
}

void ZIPreview::startPreview(ZITask *task, const QRect &rectangle, int channel) {
  m_task = task;
  // This request replaces any restart that was asked for.
  m_restartPending = false;
  // The completion slot reports the stopped request and deletes the thread in here. A receiver of
  // its signals may start another request from there: that one is stopped too, as this one replaces it.
  while (m_thread) {
    // The start count is kept next to the pointer because a new thread could be allocated at the
    // address of the deleted one; the pointer alone would then look unchanged.
    const int64_t starts = m_threadStarts;
    const ZEThread *stopped = m_thread;
    QThread *running = m_thread;
    terminateThreadAndWait(running, this);
    // Same thread and same count mean that the completion slot did not take the thread over, so it
    // is deleted here. Otherwise the loop looks again at whatever m_thread now holds.
    if (m_thread == stopped && m_threadStarts == starts) {
      waitForThreadEnd();
      delete m_thread;
      m_thread = nullptr;
    }
  }
  // Cleared a second time, since a receiver may have called restart() while the loop was stopping
  // threads.
  m_restartPending = false;
  m_progressTimer.stop();
  releaseImages(true, true);
  // The new id makes a copy event still queued for an earlier request stale; customEvent compares
  // the two.
  ++m_previewId;
  m_channel = channel;
  m_ranThread = false;

  Image *frame = sourceFrameOf(task);
  if (frame == nullptr || task->profile == nullptr || task->currentVariant == nullptr || channel < 0 || channel > 4) {
    // A refused request clears the rectangles, so none from the previous request remains, and
    // answers before this call returns.
    m_requestedRect = m_resultRect = m_processingRect = QRect();
    emit finishedFilterPreview(false, 0);
    return;
  }

  m_sourceStamp = frame->contentStamp;
  m_frameIndex = static_cast<int32_t>(task->currentFrameIndex);
  // The profile and settings are copied into the preview's own objects, and the thread is built
  // from these, not from the task's.
  m_profile->copyFrom(*task->profile);
  m_profile->dropSampleImage();
  std::memcpy(m_parameters.get(), &task->currentVariant->params(), sizeof(UserFilterParameters));
  m_runState = RunState();

  // Rectangles come from the windows: only the part inside the frame is filtered.
  const QRect frameRect(0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height));
  // In a frame 100 wide, a rectangle at x = 80 with width 50 becomes columns 80 to 99, width 20.
  // One wholly outside becomes empty.
  const QRect clipped = rectangle.intersected(frameRect);
  const int32_t description[kDescriptionInts] = {static_cast<int32_t>(m_sourceStamp),
                                                 m_frameIndex,
                                                 static_cast<int32_t>(m_profile->checksum),
                                                 static_cast<int32_t>(m_parameters->effectiveChecksum()),
                                                 clipped.x(),
                                                 clipped.y(),
                                                 clipped.width(),
                                                 clipped.height(),
                                                 channel};
  std::copy(description, description + kDescriptionInts, m_description);
  m_descriptionChecksum = blockChecksum(m_description, sizeof(m_description));

  // The requested rectangle keeps the clipped area, while the result rectangle is also cut to the
  // selection when the mask has pixels. The description holds the clipped one.
  m_requestedRect = m_resultRect = clipped;
  if (task->maskImage && task->maskImage->hasPixels)
    m_resultRect = m_resultRect.intersected(task->maskRect);
  m_processingRect = m_resultRect;
  m_requestHasArea = !m_resultRect.isEmpty();

  const int hit = m_stageCache.find(currentKey());

  const Image &output = task->output.image();
  // The shortcut serves only channel 0, as it yields no component image, and only 8-bit output,
  // the format of the filtered result. The size test keeps the copied rectangle inside the output.
  if (channel == 0 && task->output.isRendered() && output.hasPixels && output.sampleType == kSampleUInt8 &&
      m_requestHasArea && output.width >= frame->width && output.height >= frame->height) {
    // The whole image is filtered already: the result's rectangle is copied, not filtered. That is the
    // requested one cut to the host's selection, as the filtered runs deliver it.
    output.copyRectTo(m_resultRect.x(), m_resultRect.y(), m_resultRect.width(), m_resultRect.height(),
                      *m_filteredResult, kSampleUInt8);
    m_filteredResult->updateChecksum();
    // Posting instead of finishing directly lets startPreview return before the answer is emitted.
    postCopyEvent();
    return;
  }

  if (hit >= 0) {
    m_stageCache.touch(hit);
    if (const Image *filtered = m_stageCache.image(hit, PreviewStageCache::kFilteredSlot))
      m_filteredResult->copyFrom(*filtered);
    if (channel != 0)
      if (const Image *component = m_stageCache.image(hit, PreviewStageCache::kComponentSlot))
        m_componentResult->copyFrom(*component);
    // Cached images were cropped before they were stored. Equal rectangles make the finish step
    // leave them as they are.
    m_processingRect = m_resultRect;
    postCopyEvent();
    return;
  }

  // Nothing to filter (the visible area lies outside the selection): a success without images.
  if (!m_requestHasArea) {
    postCopyEvent();
    return;
  }

  // A grey frame gets one work plane; the other two pointers stay null, and the later steps check
  // for that.
  if (channel == 4) {
    m_assistWork[0] = std::make_unique<Image>();
    if (!frame->gray) {
      m_assistWork[1] = std::make_unique<Image>();
      m_assistWork[2] = std::make_unique<Image>();
    }
  }
  if (!prepareFilterStage(*frame)) {
    releaseImages(true, true);
    emit finishedFilterPreview(false, 0);
    return;
  }
  startFilterStage();
  // startFilterStage returns nothing, so a null thread is the sign that it did not start.
  if (m_thread == nullptr) {
    releaseImages(true, true);
    emit finishedFilterPreview(false, 0);
    return;
  }
  emit isRunningChanged();
}

// Widens the rectangle if needed, allocates the component outputs at that size and copies the
// source as float samples. On false the caller releases whatever was already allocated.
bool ZIPreview::prepareFilterStage(const Image &frame) {
  const int64_t lastColumn = frame.width - 1;
  const int64_t lastRow = frame.height - 1;
  int64_t left = m_processingRect.left();
  int64_t top = m_processingRect.top();
  int64_t right = m_processingRect.right();
  int64_t bottom = m_processingRect.bottom();
  // Only channel 0 with both sides at least 48 is filtered at its exact size. Otherwise, with
  // blocks of 32, columns 100 to 119 become 96 to 127, or 96 to 119 in a frame 120 wide.
  if (m_channel != 0 || m_processingRect.width() < kMinFilterSide || m_processingRect.height() < kMinFilterSide) {
    // The block size the filter run will use; a record from a file could make it nonsense.
    const NoiseEngine *engine = m_task->engine.get();
    const bool bound = engine != nullptr && engine->profile != nullptr && engine->filterParameters != nullptr;
    // A block side of 1 leaves every coordinate unchanged, so it serves as the fallback for an
    // unbound engine, and the lower limit also prevents a remainder by zero.
    const int64_t b = std::max<int64_t>(1, bound ? m_task->engine->previewTileSide(m_channel == 4) : 1);
    left = blockStart(left, b);
    top = blockStart(top, b);
    right = std::min(blockEnd(right, b), lastColumn);
    bottom = std::min(blockEnd(bottom, b), lastRow);
  }
  // An empty QRect has its right edge left of its left edge, or its bottom above its top.
  if (right < left || bottom < top)
    return false;
  m_processingRect = QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                           QPoint(static_cast<int>(right), static_cast<int>(bottom)));
  // Both edges are inclusive, hence the added one: 96 to 127 is 32 columns.
  const int64_t width = right - left + 1;
  const int64_t height = bottom - top + 1;
  if (m_channel == 4) {
    for (auto &work : m_assistWork)
      if (work && !work->allocate(width, height, kSampleFloat, true, false, true))
        return false;
  } else if (m_channel != 0) {
    if (!m_componentResult->allocate(width, height, kSampleFloat, false, false, true))
      return false;
  }
  frame.copyRectTo(left, top, width, height, *m_sourceArea, kSampleFloat);
  m_sourceArea->updateChecksum();
  return m_sourceArea->hasPixels;
}

void ZIPreview::startFilterStage() {
  if (!m_sourceArea->hasPixels || m_destroying)
    return;
  m_thread = new ZEThread(ZEThread::Filter, *m_profile, *m_parameters, &m_runState);
  // Counted as soon as the thread exists, because startPreview uses the number to recognise a
  // thread started by a signal receiver.
  ++m_threadStarts;
  if (globalOptions != nullptr)
    m_thread->priority = static_cast<QThread::Priority>(globalOptions->workThreadPriority());
  // The queued connection makes the slot run from the preview's own event loop instead of on the
  // engine thread, so it may delete the thread and emit signals.
  m_thread->connectCompletion(this, &ZIPreview::onFinishSpatialFilterPreview, Qt::QueuedConnection);
  // Channels 1 to 3 use the slot one below their number, so channel 2 fills components[1]; channel
  // 4 passes all its work planes, and channel 0 leaves the slots null.
  Image *components[3] = {nullptr, nullptr, nullptr};
  if (m_channel == 4)
    for (int k = 0; k < 3; ++k)
      components[k] = m_assistWork[k].get();
  else if (m_channel >= 1 && m_channel <= 3)
    components[m_channel - 1] = m_componentResult.get();
  const int64_t lockWait = m_task->terminating ? kLockWaitWhileTerminatingMs : 0;
  // The run gets raw pointers to images the preview owns. They must not be released or replaced
  // until the thread has ended.
  m_thread->startPreviewFilter(lockWait, m_sourceArea.get(), m_sourceArea.get(), m_filteredResult.get(), kSampleUInt8,
                               nullptr, components, m_channel == 4);
  m_progressTimer.start(kProgressIntervalMs);
}

void ZIPreview::waitForThreadEnd() {
  m_thread->waitForEnd();
}

void ZIPreview::postCopyEvent() {
  QCoreApplication::postEvent(this, new CopyPreviewEvent(m_previewId));
}

// Refers to the work planes without copying them, so they must outlive the component result. When
// the second or third plane is missing or differs in size, the first stands in for all three and
// the image is marked grey.
void ZIPreview::attachAssistPlanes() {
  Image *y = m_assistWork[0].get();
  if (y == nullptr || !y->hasPixels)
    return;
  Image *cr = m_assistWork[1].get();
  Image *cb = m_assistWork[2].get();
  const bool complete = cr && cb && cr->hasPixels && cb->hasPixels && cr->width == y->width && cb->width == y->width &&
                        cr->height == y->height && cb->height == y->height;
  if (complete)
    m_componentResult->attachPlanes(y->planes[0], cr->planes[0], cb->planes[0], nullptr, y->width, y->height,
                                    kSampleFloat, false);
  else
    m_componentResult->attachPlanes(y->planes[0], y->planes[0], y->planes[0], nullptr, y->width, y->height,
                                    kSampleFloat, true);
  m_componentResult->updateChecksum();
}

// Leaves the image alone unless it has exactly the processing size and the result lies inside that
// rectangle; an empty, already cropped or unused image therefore passes through unchanged.
void ZIPreview::cropToResult(std::unique_ptr<Image> &image) const {
  if (!image || !image->hasPixels || !m_processingRect.contains(m_resultRect) || m_resultRect.isEmpty())
    return;
  const int64_t pw = m_processingRect.width();
  const int64_t ph = m_processingRect.height();
  if (image->width != pw || image->height != ph)
    return;
  // The offsets are relative to the processing rectangle: with processing from column 96 and the
  // result from 100, ox is 4.
  const int64_t ox = m_resultRect.x() - m_processingRect.x();
  const int64_t oy = m_resultRect.y() - m_processingRect.y();
  const int64_t rw = m_resultRect.width();
  const int64_t rh = m_resultRect.height();
  // Tested in integers: 90 of 100 columns gives 900 >= 900 and crops in place, 20 of 32 gives 200
  // < 288 and copies. Images over external planes are excluded, as moving rows would overwrite
  // planes they don't own.
  const bool keepsBuffers =
      !image->externalPlanes && 10 * rw >= kInPlaceCropTenths * pw && 10 * rh >= kInPlaceCropTenths * ph;
  if (keepsBuffers) {
    // Offsets below count bytes, so each sample position is multiplied by this size.
    const int64_t bps = image->bytesPerSample;
    uint8_t *buffers[4] = {image->planes[0], image->gray ? nullptr : image->planes[1],
                           image->gray ? nullptr : image->planes[2], image->alpha};
    for (uint8_t *plane : buffers) {
      if (plane == nullptr)
        continue;
      // Each row moves to a lower or the same offset, so rows in order never overwrite unread ones.
      for (int64_t row = 0; row < rh; ++row)
        std::memmove(plane + row * rw * bps, plane + ((oy + row) * pw + ox) * bps, static_cast<size_t>(rw * bps));
    }
    // The image takes the new size only after its rows are packed, because the moves above still
    // address them by the old width.
    image->allocate(rw, rh, image->sampleType, image->gray, image->alpha != nullptr, false);
    image->updateChecksum();
    return;
  }
  auto cropped = std::make_unique<Image>();
  image->copyRectTo(ox, oy, rw, rh, *cropped, image->sampleType);
  cropped->updateChecksum();
  // The owned image is replaced here, so a reference to the former one is no longer valid.
  image = std::move(cropped);
}

// Ends thread runs and posted answers alike; m_ranThread tells them apart. A posted answer has no
// thread and counts as a success.
void ZIPreview::onFinishSpatialFilterPreview() {
  if (m_destroying)
    return;
  bool success = true;
  m_ranThread = m_thread != nullptr;
  if (m_thread) {
    waitForThreadEnd();
    // The outcome is read before the thread object is deleted.
    success = m_thread->success;
    delete m_thread;
    m_thread = nullptr;
    // The source area is no longer needed once the thread has ended. On failure the partial
    // results go too, and the source stamp with them.
    releaseImages(true, !success);
  }
  m_progressTimer.stop();
  if (success) {
    emit progressChanged(1.0f);
    if (m_ranThread && m_channel == 4)
      attachAssistPlanes();
    // The component planes are attached before this, so that channel 4's image is cropped as well;
    // being external, it is copied into buffers of its own.
    if (m_processingRect != m_resultRect) {
      cropToResult(m_filteredResult);
      cropToResult(m_componentResult);
      m_processingRect = m_requestedRect;
    }
    // Stored after cropping, so a later hit needs no further work. Posted answers are not stored,
    // and the look-up avoids a second entry for the same key.
    if (m_ranThread && m_stageCache.find(currentKey()) < 0)
      m_stageCache.store(currentKey(), *m_componentResult, *m_filteredResult, m_runState);
  } else {
    emit progressChanged(0.0f);
  }
  emit finishedFilterPreview(success, success ? m_sourceStamp : 0);
  if (m_restartPending) {
    // Cleared before the signal, so that a receiver calling restart() in response can set it
    // again.
    m_restartPending = false;
    emit readyToStartPreview();
  }
  emit isRunningChanged();
}

// Without `wait` this only sends the request; the thread stays owned until its queued completion
// arrives.
void ZIPreview::stop(bool wait) {
  m_progressTimer.stop();
  if (m_thread == nullptr)
    return;
  m_thread->requestTerminate();
  // The timer is already stopped, so this reports the last position by hand.
  emit progressChanged(progress());
  if (wait) {
    QThread *running = m_thread;
    terminateThreadAndWait(running, this);
  }
}

// While a thread runs, the wish is only recorded. The completion slot emits the signal once that
// thread is gone, so the receiver never meets the old run.
void ZIPreview::restart() {
  if (m_thread == nullptr) {
    emit readyToStartPreview();
    return;
  }
  m_thread->requestTerminate();
  emit progressChanged(progress());
  m_restartPending = true;
}

bool ZIPreview::isRunning() const {
  return m_thread != nullptr && m_thread->isRunning();
}

float ZIPreview::progress() const {
  if (m_thread == nullptr)
    return 0.0f;
  const float fraction = std::min(1.0f, std::max(0.0f, m_thread->filterProgress()));
  // The share is the part of the bar that filtering fills: with 0.8 and a fraction of 0.5 the
  // result is 0.2 + 0.4 = 0.6. A share of 1 gives the fraction itself.
  return (1.0f - m_progressShare) + m_progressShare * fraction;
}

void ZIPreview::releaseImages(bool intermediate, bool results) {
  if (intermediate)
    m_sourceArea = std::make_unique<Image>();
  // Results are replaced by empty images and not by null, because the accessors dereference these
  // pointers unchecked.
  if (results) {
    // The component result may refer to the work planes: it goes first.
    m_componentResult = std::make_unique<Image>();
    m_filteredResult = std::make_unique<Image>();
    for (auto &work : m_assistWork)
      work.reset();
    m_sourceStamp = 0;
  }
}

void ZIPreview::onProgressTimerTimeout() {
  // After a termination request the poll stays quiet; stop() and restart() have already reported
  // the progress.
  if (m_thread != nullptr && m_thread->isRunning() && !m_thread->isTerminateRequested())
    emit progressChanged(progress());
}

// Only user-type events reach here: the engine thread's queued completions are meta-call events that
// the toolkit dispatches itself, so this code never reads an event another thread allocated.
void ZIPreview::customEvent(QEvent *event) {
  // The type is checked before the cast below, which is valid only for this class's own events.
  if (CopyPreviewEvent::s_type == 0 || event->type() != static_cast<QEvent::Type>(CopyPreviewEvent::s_type)) {
    QObject::customEvent(event);
    return;
  }
  // An event with an older id belongs to a replaced request: it is answered as failed, and the
  // current request's state is not touched.
  if (static_cast<CopyPreviewEvent *>(event)->previewId() == m_previewId)
    onFinishSpatialFilterPreview();
  else
    emit finishedFilterPreview(false, 0);
}
