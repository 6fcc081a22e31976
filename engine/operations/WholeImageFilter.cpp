// Whole-image filtering: filterAll for outputs, filter with the RunState factors and frequency images.
#include "engine/operations/FilterRuns.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SampleRows.h"

#include <memory>

namespace {

bool tooSmall(const Image &image) {
  return image.width < WorkItemSet::kMinOuterSize || image.height < WorkItemSet::kMinOuterSize;
}

/// Hints large pages for the fresh full-size planes the run's items write: on first touch a small
/// page costs a fault each, and one process's faults scale poorly across its threads.
void adviseFreshPlanes(Image &image) {
  if (image.transferMemoryInUse)
    return;
  const uint64_t bytes = static_cast<uint64_t>(image.width * image.height * image.bytesPerSample);
  adviseLargePages(image.planes[0], bytes);
  if (!image.gray) {
    adviseLargePages(image.planes[1], bytes);
    adviseLargePages(image.planes[2], bytes);
  }
}

/// Allocates the output in the source's size and layout and converts the source's alpha into it.
void allocateWithAlphaCopy(const Image &source, Image &output, SampleType sampleType) {
  const bool withAlpha = source.alpha != nullptr;
  output.allocate(source.width, source.height, sampleType, source.gray, withAlpha, false);
  adviseFreshPlanes(output);
  if (withAlpha)
    convertSampleRows(source.alpha, source.sampleType, source.width * sampleBytes[source.sampleType], output.alpha,
                      sampleType, source.width * sampleBytes[sampleType], source.width, source.height);
}

/// Plans the whole source and runs the skeleton on stacks made for this run.
bool runWholeImage(NoiseEngine &engine, const FilterRunImages &images, int64_t workerCount, int64_t minStart,
                   GrowingMemoryStack *stacks) {
  const Image &source = *images.source;
  MallocWorkItemSet set(WorkItemSet::poolCapacityFor(source.width, source.height, engine.tileSide, engine.tileSide));
  set.plan(source.width, source.height, engine.tileSide, engine.tileSide, engine.tileBorder,
           WorkItemSet::kMinOuterSize, 0, 0, source.width, source.height, minStart, false);
  resetProgressCounter(&engine);
  engine.progressWeight = 1.0f;
  return runFilterSkeleton(engine, images, set, stacks, workerCount);
}

} // namespace

bool filterAll(NoiseEngine &engine, const Image &source, Image &output, SampleType sampleType) {
  engine.cancelRequested.store(0);
  if (!isValidSampleType(sampleType) || !source.hasPixels)
    return false;
  engine.buildLevelTables(false);
  engine.prepareRunParameters(false);
  if (tooSmall(source)) {
    source.copyRectTo(0, 0, source.width, source.height, output, sampleType);
    return true;
  }
  int64_t workerCount = 1;
  int64_t minStart = 1;
  filterRunThreads(workerCount, minStart);
  // Only stacks 0..N-1 are ever used.
  auto stacks = std::make_unique<GrowingMemoryStack[]>(static_cast<size_t>(workerCount));
  // The items' inner rectangles cover the image, so the stages write every colour sample: only the
  // alpha needs the copy. A colour copy first would be one more serial pass over the planes.
  allocateWithAlphaCopy(source, output, sampleType);
  FilterRunImages images;
  images.source = &source;
  images.reference = &source;
  images.output = &output;
  return runWholeImage(engine, images, workerCount, minStart, stacks.get());
}

bool filter(NoiseEngine &engine, const Image &source, const Image &reference, Image &output, SampleType sampleType,
            Image *freqY, Image *freqCr, Image *freqCb, bool withFrequencyImages) {
  engine.cancelRequested.store(0);
  if (!isValidSampleType(sampleType) || !source.hasPixels)
    return false;
  engine.buildLevelTables(true);
  engine.prepareRunParameters(withFrequencyImages);
  if (tooSmall(source))
    return false;
  int64_t workerCount = 1;
  int64_t minStart = 1;
  filterRunThreads(workerCount, minStart);
  auto stacks = std::make_unique<GrowingMemoryStack[]>(static_cast<size_t>(workerCount));
  allocateWithAlphaCopy(source, output, sampleType);
  Image *const freq[3] = {freqY, freqCr, freqCb};
  for (Image *image : freq)
    if (image) {
      image->allocate(source.width, source.height, kSampleFloat, withFrequencyImages, false, false);
      adviseFreshPlanes(*image);
    }
  FilterRunImages images;
  images.source = &source;
  images.reference = &reference;
  images.output = &output;
  std::copy(freq, freq + 3, images.frequency);
  images.allLevels = withFrequencyImages;
  return runWholeImage(engine, images, workerCount, minStart, stacks.get());
}
