// Whether a selected area of the source is uniform and unclipped enough for noise measurement.
#include "task/SelectionAnalysis.h"

#include "engine/foundation/ColourModelTable.h"
#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

// Copies the chosen part of the current frame into area, lets the engine test its uniformity, then
// measures clipping and joins the failing channels' names into texts. analyze resets the numbers
// first and sets valid last, so an early return leaves a record without warnings that is not
// valid. The counts are worked out from the arrays on each call, and analyze uses them to decide
// whether a text is replaced.
SelectionAnalysis::SelectionAnalysis() : area(std::make_unique<Image>()) {}

SelectionAnalysis::~SelectionAnalysis() {
  valid = false;
}

void SelectionAnalysis::clear() {
  valid = false;
  area->discardPixels();
}

void SelectionAnalysis::analyze(const QRect &rect, ZITask *task) {
  rectangle = rect;
  valid = false;
  area->release();
  // A record that is not valid counts no warnings; the texts stay.
  std::fill(uniform, uniform + 3, true);
  std::fill(clipping, clipping + 3, 0.0f);
  noiseMagnitude = 0.0f;
  if (task == nullptr || task->engine == nullptr || task->engine->profile == nullptr || task->profile == nullptr ||
      task->currentFrameIndex < 0 || task->currentFrameIndex >= ZITask::kFrameSlots)
    return;
  const Image *frame = task->frames[task->currentFrameIndex];
  if (frame == nullptr || !frame->hasPixels || frame->pixelsDiscarded)
    return;
  // Rectangles come from the windows; the copy does not check its bounds.
  const QRect inside = rect.intersected(QRect(0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height)));
  if (inside.isEmpty())
    return;
  frame->copyRectTo(inside.x(), inside.y(), inside.width(), inside.height(), *area, frame->sampleType);
  area->updateChecksum();

  uint8_t passed[3] = {1, 1, 1};
  float noise = 0.0f;
  task->engine->checkNoiseSample(*area, passed[0], passed[1], passed[2], noise);
  // A NaN or infinite result is stored as 0.
  noiseMagnitude = std::isfinite(noise) ? noise : 0.0f;
  for (int c = 0; c < 3; ++c)
    uniform[c] = passed[c] != 0;
  if (nonUniformChannelCount() > 0) {
    // The colour model comes from a profile file.
    const ColourModelEntry &model = colourModelTable[std::clamp(task->profile->colorMode, 0, 2)];
    QStringList names;
    for (int c = 0; c < 3; ++c)
      if (!uniform[c])
        names << QString::fromLatin1(model.shortNames[c]);
    nonUniformChannels = names.join(QStringLiteral(", "));
  }

  area->getClippingFractions(&clipping[0], &clipping[1], &clipping[2]);
  if (clippedChannelCount() > 0) {
    // Clipping is named by R, G and B whatever the colour model, unlike the uniformity names
    // above.
    static const char *const kPlaneNames[3] = {"R", "G", "B"};
    QStringList names;
    for (int c = 0; c < 3; ++c)
      if (clipping[c] > kClippingThreshold)
        names << QString::fromLatin1(kPlaneNames[c]);
    clippedChannels = names.join(QStringLiteral(", "));
  }
  valid = true;
}

int SelectionAnalysis::nonUniformChannelCount() const {
  int count = 0;
  for (bool passed : uniform)
    count += passed ? 0 : 1;
  return count;
}

// The comparison is strict: a measure equal to the threshold is not clipped, and neither is NaN.
int SelectionAnalysis::clippedChannelCount() const {
  int count = 0;
  for (float measure : clipping)
    count += measure > kClippingThreshold ? 1 : 0;
  return count;
}
