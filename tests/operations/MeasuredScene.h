// An engine over a measured profile and a synthetic source, for the filter run tests.
#pragma once

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "tests/support/FilterRunDoubles.h"

#include <memory>
#include <mutex>

/// A measured profile per colour model, made once per process on small planes (the measurement is
/// slow under the sanitizers).
inline const DeviceNoiseProfile &measuredProfile(int32_t model) {
  static std::unique_ptr<DeviceNoiseProfile> profiles[3];
  static std::once_flag once[3];
  std::call_once(once[model], [model] {
    profiles[model] = std::make_unique<DeviceNoiseProfile>();
    makeMeasuredProfile(*profiles[model], 4.0f, model, 64);
  });
  return *profiles[model];
}

/// An engine over a measured profile and a synthetic source.
struct Scene {
  Scene(int64_t width, int64_t height, SampleType type, int32_t model = 1, bool grey = false) {
    run.profile->copyFrom(measuredProfile(model));
    makeSyntheticImage(source, width, height, type, grey, false, 7);
  }
  NoiseEngine &engine() { return *run.engine; }
  EngineWithOwnProfile run;
  Image source;
};
