// Shared pieces of the engine-thread tests: the private-copy sources, profile comparison, waiting.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "task/ZEThread.h"
#include "tests/support/FilterRunDoubles.h"

#include <QCoreApplication>
#include <QThread>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

/// The uniform-area search on a scene takes seconds in the plain build: cases that run it to its
/// end stay in that tree (they skip under the sanitizers, whose trees run the short cases).
#ifdef ZI_SANITIZER_BUILD
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

/// A measured profile, made once per process.
inline const DeviceNoiseProfile &sharedMeasuredProfile() {
  static const DeviceNoiseProfile *const made = [] {
    auto *profile = new DeviceNoiseProfile();
    makeMeasuredProfile(*profile, 4.0f, 1, 64);
    return profile;
  }();
  return *made;
}

/// The creator's profile and preset that a thread copies: a new, unbuilt profile in the default
/// colour model, or with `measured` a built one (measuring takes long under the sanitizers, and
/// every test runs in a process of its own).
struct ThreadSources {
  explicit ThreadSources(bool measured = false) : profile(std::make_unique<DeviceNoiseProfile>()) {
    if (measured) {
      profile->copyFrom(sharedMeasuredProfile());
    } else {
      profile->colorMode = 1;
      std::strcpy(profile->deviceName, "Creator's profile");
      profile->updateChecksum();
    }
    preset = builtInFilterParameters;
  }
  std::unique_ptr<DeviceNoiseProfile> profile;
  UserFilterParameters preset;
};

/// Sets the worker counts of filter runs and of profile runs for its lifetime.
struct ThreadCountScope {
  explicit ThreadCountScope(int64_t n) : filterThreads(processorThreadCount()), profileThreads(profilingThreadCount()) {
    setProcessorThreadCount(n);
    setProfilingThreadCount(n);
  }
  ~ThreadCountScope() {
    setProcessorThreadCount(filterThreads);
    setProfilingThreadCount(profileThreads);
  }
  int64_t filterThreads;
  int64_t profileThreads;
};

/// Two profiles hold the same data: noise sets, levels, sample, image fields, EXIF block, names
/// and checksum (sample sizes only count while a sample is present, as in the record's copy).
inline bool sameProfileData(const DeviceNoiseProfile &a, const DeviceNoiseProfile &b) {
  const auto *pa = reinterpret_cast<const unsigned char *>(&a);
  const auto *pb = reinterpret_cast<const unsigned char *>(&b);
  auto same = [&](size_t from, size_t to) { return std::memcmp(pa + from, pb + from, to - from) == 0; };
  if (!same(offsetof(DeviceNoiseProfile, colorMode), offsetof(DeviceNoiseProfile, levels)) ||
      std::memcmp(&a.levels, &b.levels, sizeof a.levels) != 0 || a.samplePresent != b.samplePresent ||
      !same(offsetof(DeviceNoiseProfile, imageStamp), offsetof(DeviceNoiseProfile, padding50628)) ||
      !same(offsetof(DeviceNoiseProfile, deviceName), offsetof(DeviceNoiseProfile, checksum) + sizeof(uint32_t)))
    return false;
  if (a.exifBlock.size() != b.exifBlock.size() ||
      (a.exifBlock.size() > 0 && std::memcmp(a.exifBlock.data(), b.exifBlock.data(), a.exifBlock.size()) != 0))
    return false;
  if (a.samplePresent) {
    if (a.sampleWidth != b.sampleWidth || a.sampleHeight != b.sampleHeight)
      return false;
    for (int p = 0; p < 3; ++p)
      if (a.samplePlaneSizes[p] != b.samplePlaneSizes[p] ||
          std::memcmp(a.samplePlanes[p], b.samplePlanes[p], static_cast<size_t>(a.samplePlaneSizes[p])) != 0)
        return false;
  }
  return true;
}

/// The colour planes of two images hold the same bytes.
inline bool samePixels(const Image &a, const Image &b) {
  if (!a.hasPixels || !b.hasPixels || a.width != b.width || a.height != b.height || a.sampleType != b.sampleType ||
      a.gray != b.gray)
    return false;
  const size_t bytes = static_cast<size_t>(a.width * a.height * a.bytesPerSample);
  for (int k = 0; k < (a.gray ? 1 : 3); ++k)
    if (std::memcmp(a.planes[k], b.planes[k], bytes) != 0)
      return false;
  return true;
}

/// Progress read every 5 ms until the thread ends, then once more.
struct ProgressTrace {
  std::vector<float> profile;
  std::vector<float> filter;

  void follow(ZEThread &thread) {
    while (!thread.isFinished()) {
      profile.push_back(thread.profileProgress());
      filter.push_back(thread.filterProgress());
      QThread::msleep(5);
    }
    thread.waitForEnd();
    profile.push_back(thread.profileProgress());
    filter.push_back(thread.filterProgress());
  }
  static bool nonDecreasing(const std::vector<float> &values) {
    for (size_t k = 1; k < values.size(); ++k)
      if (values[k] < values[k - 1])
        return false;
    return true;
  }
};

/// Counts the queued completions of one thread, as an owner's slot would.
class CompletionCounter : public QObject {
public:
  void watch(ZEThread *thread) {
    thread->connectCompletion(
        this, [this] { ++completions; }, Qt::QueuedConnection);
  }
  int completions = 0;
};
