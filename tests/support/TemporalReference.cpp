// The separate-buffer luminance reference.
#include "tests/support/TemporalReference.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/RowKernels.h"
#include "engine/filter/TemporalSteps.h"

#include <memory>

namespace {

// Computes per-pixel temporal weights through a four-level pyramid. On the way down each level is
// box filtered, halved, brought back up and subtracted, which leaves three detail planes and one
// coarse rest. On the way up each level's weights are multiplied by the upsampled product of the
// coarser ones, giving w0 * up(w1 * up(w2 * up(w3))). Each upsampling takes parity flags because a
// halved size no longer tells whether the finer one was odd.
bool odd(int64_t n) {
  return (n & 1) != 0;
}

/// A 16-byte aligned float buffer for the aligned kernels.
struct Plane {
  // The four spare floats cover the shift to alignment, which is at most three: an address 4 bytes
  // past a 16-byte boundary skips 12 bytes.
  explicit Plane(int64_t n) : storage(size_t(n + 4), 0.0f) {
    auto address = reinterpret_cast<uintptr_t>(storage.data());
    data = storage.data() + ((16 - address % 16) % 16) / sizeof(float);
  }
  std::vector<float> storage;
  // Points into storage, so a copied Plane would still refer to the original's buffer.
  float *data;
};

} // namespace

std::vector<float> temporalStepLumaReference(const std::vector<float> &current, const std::vector<float> &reference,
                                             int64_t width, int64_t height, float strength,
                                             const NoiseParameters &noise, int64_t setIndex, GrowingMemoryStack &stack) {
  PyramidLayout layout;
  initPyramidLayout(layout, width, height);
  std::vector<std::unique_ptr<Plane>> levels;
  std::vector<std::unique_ptr<Plane>> details;
  levels.push_back(std::make_unique<Plane>(width * height));
  std::copy(current.begin(), current.end(), levels[0]->data);
  for (int l = 0; l < 3; ++l) {
    const int64_t w = layout.width[l];
    const int64_t h = layout.height[l];
    Plane rows(w * h);
    Plane box(w * h);
    DirectionalLines byRow(w, h, 0.0f);
    DirectionalLines byColumn(w, h, 1.5707964f);
    boxFilterAlongLines(byRow, levels[size_t(l)]->data, rows.data, 1, false);
    boxFilterAlongLines(byColumn, rows.data, box.data, 1, false);
    levels.push_back(std::make_unique<Plane>(layout.width[l + 1] * layout.height[l + 1]));
    downsamplePlane2x(box.data, levels.back()->data, w, h);
    Plane up(w * h);
    upsamplePlane2x(levels.back()->data, up.data, layout.width[l + 1], layout.height[l + 1], odd(w), odd(h));
    details.push_back(std::make_unique<Plane>(w * h));
    subtractRows(levels[size_t(l)]->data, up.data, details.back()->data, w * h);
  }
  Plane w3(layout.width[3] * layout.height[3]);
  // The rest is tested at 1.3 times the strength with set 0, the detail levels at the plain
  // strength with the caller's set. The reference must hold all four level planes at the layout's
  // offsets.
  temporalLevelWeights(levels[3]->data, w3.data, reference.data() + layout.offset[3], nullptr, nullptr,
                       1.3f * strength, layout.width[3], layout.height[3], 3, noise, 0, &stack);
  auto product = std::make_unique<Plane>(layout.width[2] * layout.height[2]);
  upsamplePlane2x(w3.data, product->data, layout.width[3], layout.height[3], odd(layout.width[2]),
                  odd(layout.height[2]));
  for (int l = 2; l >= 0; --l) {
    const int64_t n = layout.width[l] * layout.height[l];
    Plane wl(n);
    temporalLevelWeights(details[size_t(l)]->data, wl.data, reference.data() + layout.offset[l], nullptr, nullptr,
                         strength, layout.width[l], layout.height[l], l, noise, setIndex, &stack);
    Plane times(n);
    multiplyRows(product->data, wl.data, times.data, n);
    // Level 0 has no finer level to feed, so the loop must end before l - 1 is used as an index.
    if (l == 0)
      return std::vector<float>(times.data, times.data + n);
    auto next = std::make_unique<Plane>(layout.width[l - 1] * layout.height[l - 1]);
    upsamplePlane2x(times.data, next->data, layout.width[l], layout.height[l], odd(layout.width[l - 1]),
                    odd(layout.height[l - 1]));
    product = std::move(next);
  }
  return {};
}
