// The frequency-image store: slots, staleness, allocation, release and the calculation thread.
#include "task/FreqImage.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/core/ZoltImageOptions.h"
#include "task/ZEThread.h"

#include <cstring>
#include <mutex>

// Keeps one calculated image per channel and mode in parallel tables indexed by slot, and runs at
// most one engine thread to fill them. requestFreqImage answers with an image or null,
// startCalculation makes room and starts the thread for an outdated slot, and threadFinished keeps
// the result, drops it or answers the request that replaced it. A slot's allocated area and
// outdated flag, together with the state of the source, decide whether its image may be shown.
void registerFreqImageMetaTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<FreqImage::Channel>("FreqImage::Channel");
    qRegisterMetaType<FreqImage::Frequency>("FreqImage::Frequency");
    qRegisterMetaType<FreqImage::Mode>("FreqImage::Mode");
  });
}

FreqImage::FreqImage(QObject *parent)
    : QObject(parent), m_profile(std::make_unique<DeviceNoiseProfile>()),
      m_parameters(std::make_unique<UserFilterParameters>()) {
  registerFreqImageMetaTypes();
  registerTaskMetaTypes();
  // Without an options record (tools, tests) the options' own defaults apply.
  m_profile->colorMode = globalOptions ? globalOptions->m_defaultColorModel : 1;
  std::memcpy(m_parameters.get(), &defaultFilterParameters, sizeof(UserFilterParameters));
  for (auto &image : m_images)
    image = std::make_unique<ImageWithLevels>();
  for (auto &image : m_workImages)
    image = std::make_unique<Image>();
}

// m_destroying is set first, so a completion delivered during the wait only deletes the thread and
// emits nothing. If none was delivered, m_thread is still set and the thread is joined and deleted
// here.
FreqImage::~FreqImage() {
  m_destroying = true;
  if (m_thread) {
    QThread *thread = m_thread;
    // The queued completion deletes the thread while destroying.
    terminateThreadAndWait(thread, this);
    if (m_thread) {
      m_thread->waitForEnd();
      delete m_thread;
      m_thread = nullptr;
    }
  }
}

bool FreqImage::validKey(int channel, int mode) {
  return channel >= 0 && channel < kChannelCount && mode >= 0 && mode < kModeCount;
}

bool FreqImage::sourceUsable() const {
  return m_source && m_source->hasPixels && !m_source->pixelsDiscarded;
}

// Only sets the flag; a matching stamp does not clear it. A slot stays outdated while its
// calculation runs, which keeps shownImage from handing out a half-written image.
void FreqImage::applyStalenessTest(int slot) {
  if (sourceUsable() && m_source->width != 0 && m_source->height != 0 && m_source->contentStamp != m_sourceStamp[slot])
    m_outdated[slot] = true;
}

ImageWithLevels *FreqImage::shownImage(int slot) {
  if (m_outdated[slot] || m_allocatedArea[slot] == 0 || !sourceUsable())
    return nullptr;
  return m_images[slot].get();
}

const ImageWithLevels *FreqImage::freqImage(Channel channel, Mode mode) {
  if (!validKey(channel, mode))
    return nullptr;
  ZICriticalSectionGuard guard(m_lock);
  return shownImage(slotOf(channel, mode));
}

bool FreqImage::calculationFailed(Channel channel, Mode mode) {
  if (!validKey(channel, mode))
    return false;
  ZICriticalSectionGuard guard(m_lock);
  const int slot = slotOf(channel, mode);
  // The failure counts only for the content it happened on: a new content stamp allows another
  // try.
  return m_failed[slot] && m_source != nullptr && m_source->contentStamp == m_failedStamp[slot];
}

bool FreqImage::isCalculating() {
  ZICriticalSectionGuard guard(m_lock);
  return m_thread != nullptr;
}

void FreqImage::requestFreqImage(Channel channel, Mode mode) {
  if (channel == NoChannel || !validKey(channel, mode))
    return;
  m_lock.enter();
  if (!m_thread) {
    const int slot = slotOf(channel, mode);
    applyStalenessTest(slot);
    const ImageWithLevels *image = shownImage(slot);
    m_lock.leave();
    emit freqImageChanged(channel, mode, image);
    return;
  }
  // Once a restart is pending the running result will be dropped, so even a request for the
  // running slot has to go through the pending fields. A later request overwrites an earlier one.
  if (m_restartRequested || m_runningChannel != channel || m_runningMode != mode) {
    m_restartRequested = true;
    m_pendingChannel = channel;
    m_pendingMode = mode;
    m_thread->requestTerminate();
  }
  // The slot in progress answers through threadFinished.
  m_lock.leave();
}

// The assist image is attached to the planes of the three work images of its mode, so those are
// released with it.
void FreqImage::releaseSlotImages(int channel, int mode) {
  m_images[slotOf(channel, mode)]->release();
  if (channel == ChannelAssist)
    for (int plane = 0; plane < 3; ++plane)
      m_workImages[workIndex(plane, mode)]->release();
}

void FreqImage::releaseImages(int keepSlot) {
  const bool usable = sourceUsable();
  for (int channel = 0; channel < kChannelCount; ++channel)
    for (int mode = 0; mode < kModeCount; ++mode) {
      const int slot = slotOf(channel, mode);
      if (slot == keepSlot)
        continue;
      // Receivers may refuse only while the source is usable; a refused slot keeps its images,
      // area and stamp.
      if (usable) {
        Bool deny(false);
        emit beforeRelease(static_cast<Channel>(channel), static_cast<Mode>(mode), deny);
        if (deny)
          continue;
      }
      m_allocatedArea[slot] = 0;
      // With a usable source a released slot has to be calculated again; without one the cleared
      // flag makes startCalculation refuse it.
      m_outdated[slot] = usable;
      releaseSlotImages(channel, mode);
      m_sourceStamp[slot] = 0;
    }
}

bool FreqImage::allocateSlot(int channel, int mode) {
  if (channel == NoChannel)
    return true;
  const int slot = slotOf(channel, mode);
  const int64_t wanted = sourceUsable() ? m_source->width * m_source->height : 0;
  if (wanted == m_allocatedArea[slot])
    return true;
  releaseSlotImages(channel, mode);
  if (wanted == 0) {
    m_allocatedArea[slot] = 0;
    return true;
  }
  const int64_t width = m_source->width;
  const int64_t height = m_source->height;
  bool ok = true;
  // Each work image gives its first plane to the assist image. In mode 1, planes 0, 1 and 2 come
  // from work images 1, 3 and 5.
  if (channel == ChannelAssist) {
    Image *work[3];
    for (int plane = 0; plane < 3 && ok; ++plane) {
      work[plane] = m_workImages[workIndex(plane, mode)].get();
      ok = work[plane]->allocate(width, height, kSampleFloat, true, false, true);
    }
    if (ok)
      m_images[slot]->attachPlanes(work[0]->planes[0], work[1]->planes[0], work[2]->planes[0], nullptr, width, height,
                                   kSampleFloat, false);
  } else {
    ok = m_images[slot]->allocate(width, height, kSampleFloat, false, false, true);
  }
  if (ok) {
    m_allocatedArea[slot] = wanted;
    return true;
  }
  // Planes allocated before the failing one are given back, and the slot stays outdated so that a
  // later start can try again.
  releaseSlotImages(channel, mode);
  m_allocatedArea[slot] = 0;
  m_sourceStamp[slot] = 0;
  m_outdated[slot] = true;
  emit allocateFailed(static_cast<Channel>(channel), static_cast<Mode>(mode));
  return false;
}

bool FreqImage::startCalculation(Channel channel, Mode mode) {
  if (channel < ChannelY || channel > ChannelAssist || !validKey(channel, mode))
    return false;
  m_lock.enter();
  const int slot = slotOf(channel, mode);
  // m_blocked refuses a start from a receiver that is called while another method waits for the
  // thread.
  if (!m_outdated[slot] || m_thread || m_blocked) {
    m_lock.leave();
    return false;
  }
  emit beforeCalculationStarted();
  // The slot about to be calculated keeps its images: it would only be allocated again at once.
  releaseImages(slot);
  if (!allocateSlot(channel, mode)) {
    m_lock.leave();
    return false;
  }
  m_thread = new ZEThread(ZEThread::FrequencyImages, *m_profile, *m_parameters, nullptr);
  if (globalOptions)
    m_thread->priority = static_cast<QThread::Priority>(globalOptions->backgroundThreadPriority());
  // Connected before the start, so an early end is not missed; queued, so threadFinished runs from
  // this object's event loop and not inside the calculation thread.
  m_thread->connectCompletion(this, &FreqImage::threadFinished, Qt::QueuedConnection);
  m_runningChannel = channel;
  m_runningMode = mode;
  // A single channel fills only its own entry, for example ChannelCr index 2 - 1 = 1, and the
  // others stay null; the assist calculation fills all three.
  Image *components[3] = {nullptr, nullptr, nullptr};
  const bool assist = channel == ChannelAssist;
  if (assist)
    for (int plane = 0; plane < 3; ++plane)
      components[plane] = m_workImages[workIndex(plane, mode)].get();
  else
    components[channel - ChannelY] = m_images[slot].get();
  ImageWithLevels *target = m_images[slot].get();
  m_thread->startFrequencyImages(m_source, components, assist, mode == ProfilePageMode, target->lowLevels,
                                 target->highLevels);
  m_lock.leave();
  emit inProgressChanged(channel, mode);
  return true;
}

void FreqImage::threadFinished() {
  if (m_destroying) {
    if (m_thread) {
      m_thread->waitForEnd();
      delete m_thread;
      m_thread = nullptr;
    }
    return;
  }
  m_lock.enter();
  if (!m_thread) {
    m_lock.leave();
    return;
  }
  m_thread->waitForEnd();
  const bool succeeded = m_thread->success;
  delete m_thread;
  m_thread = nullptr;
  const bool restart = m_restartRequested;
  m_restartRequested = false;

  // A request came in meanwhile. The stopped slot keeps its outdated flag, so its image stays
  // hidden. The pending slot is only answered here, not calculated: after a null image the
  // receiver has to call startCalculation.
  if (restart && m_pendingChannel != NoChannel) {
    const Channel channel = static_cast<Channel>(m_pendingChannel);
    const Mode mode = static_cast<Mode>(m_pendingMode);
    m_pendingChannel = NoChannel;
    const int slot = slotOf(channel, mode);
    applyStalenessTest(slot);
    const ImageWithLevels *image = shownImage(slot);
    m_lock.leave();
    emit freqImageChanged(channel, mode, image);
    emit afterCalculationFinished();
    return;
  }

  const Channel channel = static_cast<Channel>(m_runningChannel);
  const Mode mode = static_cast<Mode>(m_runningMode);
  const int slot = slotOf(channel, mode);
  // Success without a restart is kept, and failure without one is recorded against the source
  // stamp. A calculation stopped by terminateCalculation is dropped without counting as failed, so
  // it may start again.
  const bool kept = succeeded && !restart;
  m_failed[slot] = !succeeded && !restart;
  m_failedStamp[slot] = m_source ? m_source->contentStamp : 0;
  if (kept) {
    m_sourceStamp[slot] = m_source ? m_source->contentStamp : 0;
  } else {
    releaseSlotImages(channel, mode);
    m_allocatedArea[slot] = 0;
    m_sourceStamp[slot] = 0;
  }
  m_outdated[slot] = !kept;
  const ImageWithLevels *image = shownImage(slot);
  m_lock.leave();
  emit freqImageChanged(channel, mode, image);
  emit inProgressChanged(channel, mode);
  emit afterCalculationFinished();
}

void FreqImage::terminateCalculation(bool wait) {
  ZICriticalSectionGuard guard(m_lock);
  if (!m_thread)
    return;
  // Makes threadFinished drop the result even when the thread succeeds before it notices the
  // request.
  m_restartRequested = true;
  if (wait) {
    m_blocked = true;
    QThread *thread = m_thread;
    terminateThreadAndWait(thread, this);
    m_blocked = false;
  } else {
    m_thread->requestTerminate();
  }
}

void FreqImage::setSourceImage(Image *image) {
  ZICriticalSectionGuard guard(m_lock);
  m_blocked = true;
  if (m_thread) {
    QThread *thread = m_thread;
    terminateThreadAndWait(thread, this);
  }
  m_blocked = false;
  m_source = image;
  // Without a usable source releaseImages asks no receiver, so every slot is emptied. Otherwise
  // the old images stay allocated but hidden until their slots are calculated again.
  if (!sourceUsable()) {
    releaseImages(-1);
    return;
  }
  for (bool &outdated : m_outdated)
    outdated = true;
}
