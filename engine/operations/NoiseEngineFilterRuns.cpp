// The engine's filter-run members: each forwards to its free form in FilterRuns.h.
#include "engine/operations/FilterRuns.h"

// Gives the filter runs a member syntax while free functions hold the logic; the engine object is
// passed along and carries all state between calls. Tiled filtering is a sequence over that state:
// `beginTiledFilter` first, then `nextTile` and a filter call for each tile, and `endTiledFilter`
// last. The work-item members take a `WorkItemSet` and scratch stacks from their caller instead.
bool NoiseEngine::filterAll(const Image &source, Image &output, SampleType sampleType) {
  return ::filterAll(*this, source, output, sampleType);
}

bool NoiseEngine::filter(const Image &source, const Image &reference, Image &output, SampleType sampleType,
                         Image *freqY, Image *freqCr, Image *freqCb, bool withFrequencyImages) {
  return ::filter(*this, source, reference, output, sampleType, freqY, freqCr, freqCb, withFrequencyImages);
}

void NoiseEngine::beginTiledFilter(int64_t imageW, int64_t imageH, int64_t x, int64_t y, int64_t w, int64_t h) {
  ::beginTiledFilter(*this, imageW, imageH, x, y, w, h);
}

// The first four outputs describe the input rectangle and the last four the output rectangle. The
// tile's input image must match the former and a mask the latter, or the filter call rejects the
// tile.
bool NoiseEngine::nextTile(int64_t &inX, int64_t &inY, int64_t &inW, int64_t &inH, int64_t &outX, int64_t &outY,
                           int64_t &outW, int64_t &outH) {
  return ::nextTile(*this, inX, inY, inW, inH, outX, outY, outW, outH);
}

bool NoiseEngine::filterTile(const Image &input, Image &output, const Image *mask) {
  return ::filterTile(*this, input, output, mask);
}

TileResult NoiseEngine::filterTileResult(const Image &input, Image &output, const Image *mask) {
  return ::filterTileResult(*this, input, output, mask);
}

// `*this` is const here, so the free form gets a read-only engine.
float NoiseEngine::tileProgress() const {
  return ::tileProgress(*this);
}

void NoiseEngine::endTiledFilter() {
  ::endTiledFilter(*this);
}

void NoiseEngine::filterWorkItemsCpu(const Image &source, const Image &reference, Image &output, Image *freqY,
                                     Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                                     GrowingMemoryStack *stack) {
  ::filterWorkItemsCpu(*this, source, reference, output, freqY, freqCr, freqCb, allLevels, set, stack);
}

// Takes a device stack in addition to the host stack that the CPU form uses.
void NoiseEngine::filterWorkItemsGpu(const Image &source, const Image &reference, Image &output, Image *freqY,
                                     Image *freqCr, Image *freqCb, bool allLevels, WorkItemSet &set,
                                     GrowingMemoryStack *stack, GPUMemoryStack *gpuStack) {
  ::filterWorkItemsGpu(*this, source, reference, output, freqY, freqCr, freqCb, allLevels, set, stack, gpuStack);
}

// Host counterpart of `computeLevelNoiseMapsGpu`, with plain float pointers in place of device
// views. The device form has no member and is called as a free function.
void NoiseEngine::computeLevelNoiseMaps(const float *p0, const float *p1, const float *p2, int64_t w, int64_t h,
                                        float *outY, float *outCr, float *outCb, int firstLevel, int levelCount,
                                        GrowingMemoryStack *stack) const {
  ::computeLevelNoiseMaps(*this, p0, p1, p2, w, h, outY, outCr, outCb, firstLevel, levelCount, stack);
}
