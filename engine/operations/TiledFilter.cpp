// The host's tiled filtering: the tile planner, tile hand-out and the filtering of one tile.
#include "engine/operations/FilterRuns.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SampleRows.h"
#include "engine/gpu/GPUManager.h"

#include <algorithm>
#include <atomic>

namespace {

// Outer pixels of one host tile; twice as many while a GPU device is enabled.
constexpr int64_t kTileBudget = 2097152;
constexpr int64_t kGpuTileBudget = 4194304;

// Zero or a negative value means no override, because tileBudget uses the figure only when it is
// positive. It is atomic, so it may be stored while another thread reads it.
std::atomic<int64_t> g_testTileBudget{0};

// Serves as the deleter of engine.tilePlanner. The planner is a TilePlanner held through its base
// type, so this relies on the virtual destructor of WorkItemSet.
void deleteWorkItemSet(WorkItemSet *set) {
  delete set;
}

// nextTile asks for the budget at each hand-out, so enabling or disabling a device during a run
// changes the size of the tiles still to come.
int64_t tileBudget() {
  const int64_t forced = g_testTileBudget.load();
  if (forced > 0)
    return forced;
  return liveGPUSettings.enabledDeviceCount > 0 ? kGpuTileBudget : kTileBudget;
}

/// Copies the inner rectangle of every colour plane of `input` into `output` (same geometry).
void copyInnerRect(const Image &input, Image &output, const WorkItem &tile) {
  const int64_t bps = sampleBytes[input.sampleType];
  const int64_t stride = input.width * bps;
  const int planes = input.gray ? 1 : 3;
  for (int k = 0; k < planes; ++k) {
    // One byte offset serves both images because filterTileResult allocates the output with the
    // input's size and sample type. The tile's offsets are its left and top borders, which is
    // where the inner rectangle starts inside these outer-sized images.
    const int64_t at = tile.offsetY * stride + tile.offsetX * bps;
    convertSampleRows(input.planes[k] + at, input.sampleType, stride, output.planes[k] + at, output.sampleType, stride,
                      tile.innerWidth, tile.innerHeight);
  }
}

} // namespace

void setTileBudgetForTests(int64_t budget) {
  g_testTileBudget.store(budget);
}

// Starts or restarts a tiled run. It has to precede the nextTile calls, and each successful
// nextTile selects the tile that filterTileResult then works on. An existing planner is reused, so
// its pool need not be allocated again.
void beginTiledFilter(NoiseEngine &engine, int64_t imageW, int64_t imageH, int64_t x, int64_t y, int64_t w, int64_t h) {
  engine.buildLevelTables(false);
  engine.prepareRunParameters(false);
  if (!engine.tilePlanner)
    engine.tilePlanner = {new TilePlanner, &deleteWorkItemSet};
  // The host's rectangle is clipped to the image; nothing left gives no tile.
  imageW = std::max<int64_t>(imageW, 0);
  imageH = std::max<int64_t>(imageH, 0);
  const int64_t x0 = std::clamp<int64_t>(x, 0, imageW);
  const int64_t y0 = std::clamp<int64_t>(y, 0, imageH);
  // A width of zero or less makes x1 equal x0, which counts as empty. For an image 100 wide with x
  // -20 and w 50, x0 is 0 and x1 is 30, so 30 columns remain.
  const int64_t x1 = std::clamp<int64_t>(w > 0 ? x + w : x, 0, imageW);
  const int64_t y1 = std::clamp<int64_t>(h > 0 ? y + h : y, 0, imageH);
  WorkItemSet &planner = *engine.tilePlanner;
  if (x1 > x0 && y1 > y0) {
    planner.plan(imageW, imageH, engine.tileSide, engine.tileSide, engine.tileBorder, WorkItemSet::kMinOuterSize, x0,
                 y0, x1 - x0, y1 - y0, 1, false);
  } else {
    // The planner may still hold the items of an earlier run. With the count at zero, nextTile
    // stops before it reaches them.
    planner.itemCount = 0;
    planner.levelCount = 0;
  }
  engine.currentTile = nullptr;
  // Progress is measured against the whole image, not the clipped area: a run over the left half
  // of an image ends at about 0.5.
  engine.tiledWidth = imageW;
  engine.tiledHeight = imageH;
  engine.tileProgressValue = 0.0f;
}

// The eight rectangle outputs are written only when the result is true. The outer rectangle is
// what the host must supply, the inner one what it gets back.
bool nextTile(NoiseEngine &engine, int64_t &inX, int64_t &inY, int64_t &inW, int64_t &inH, int64_t &outX, int64_t &outY,
              int64_t &outW, int64_t &outH) {
  engine.currentTile = nullptr;
  if (!engine.tilePlanner || engine.tilePlanner->itemCount == 0)
    return false;
  // The budget is positive here, so the pick goes by outer area and may return an item of any
  // planned level. The pick also marks ancestors and descendants, which keeps inner rectangles of
  // different tiles from overlapping.
  WorkItem *tile = pickWorkItem(engine.tilePlanner.get(), tileBudget(), 0, nullptr);
  engine.currentTile = tile;
  if (!tile)
    return false;
  inX = tile->outerX;
  inY = tile->outerY;
  inW = tile->outerWidth;
  inH = tile->outerHeight;
  outX = tile->innerX;
  outY = tile->innerY;
  outW = tile->innerWidth;
  outH = tile->innerHeight;
  // A tile counts as soon as it is handed out, so the figure reaches its final value before the
  // last tile has been filtered.
  engine.tileProgressValue += static_cast<float>(tile->innerWidth) * static_cast<float>(tile->innerHeight) /
                              static_cast<float>(engine.tiledWidth * engine.tiledHeight);
  return true;
}

TileResult filterTileResult(NoiseEngine &engine, const Image &input, Image &output, const Image *mask) {
  const WorkItem *tile = engine.currentTile;
  const char *refusal = nullptr;
  if (!tile)
    refusal = "filterTile: no current tile";
  else if (!input.hasPixels || !isValidSampleType(input.sampleType) || input.width != tile->outerWidth ||
           input.height != tile->outerHeight)
    refusal = "filterTile: the input is not the tile's input rectangle";
  else if (mask && (!mask->hasPixels || mask->sampleType != kSampleUInt8 || mask->width != tile->innerWidth ||
                    mask->height != tile->innerHeight))
    refusal = "filterTile: the mask is not the size of the tile's output rectangle";
  // All checks come before the output is allocated, so a refused call leaves the output as it was.
  if (refusal) {
    writeErrorLog(refusal);
    return TileResult::kCallerError;
  }
  GrowingMemoryStack *stacks = engine.ensureTileStacks();
  engine.cancelRequested.store(0);
  output.allocate(input.width, input.height, input.sampleType, input.gray, false, false);
  int64_t x = tile->offsetX;
  const int64_t y = tile->offsetY;
  int64_t w = tile->innerWidth;
  const int64_t h = tile->innerHeight;
  if (mask) {
    int64_t first = w;
    int64_t last = -1;
    for (int64_t row = 0; row < h; ++row) {
      // Mask rows lie w bytes apart, which holds only while w is still the full inner width. That
      // is why the narrowing waits until the scan is over.
      const uint8_t *bytes = mask->planes[0] + row * w;
      for (int64_t col = 0; col < w; ++col)
        if (bytes[col] != 0) {
          first = std::min(first, col);
          last = std::max(last, col);
        }
    }
    // The mask narrows columns only; the full height is still filtered. With nonzero bytes in
    // columns 10 to 29, x moves right by 10 and w becomes 20. An all-zero mask leaves last at -1
    // and keeps the full width.
    if (last >= 0) {
      x += first;
      w = last - first + 1;
    }
  }
  // The host writes back the whole inner rectangle: unfiltered columns must hold the input.
  copyInnerRect(input, output, *tile);
  int64_t workerCount = 1;
  int64_t minStart = 1;
  filterRunThreads(workerCount, minStart);
  workerCount = std::min<int64_t>(workerCount, kTileStackCount);
  MallocWorkItemSet set(WorkItemSet::poolCapacityFor(w, h, engine.tileSide, engine.tileSide));
  // This second plan cuts the host tile into engine tiles. It works in the coordinates of the
  // input image, so borders are clipped at the edges of that image.
  set.plan(input.width, input.height, engine.tileSide, engine.tileSide, engine.tileBorder, WorkItemSet::kMinOuterSize,
           x, y, w, h, minStart, false);
  resetProgressCounter(&engine);
  FilterRunImages images;
  images.source = &input;
  images.reference = &input;
  images.output = &output;
  return runFilterSkeleton(engine, images, set, stacks, workerCount) ? TileResult::kFiltered : TileResult::kStopped;
}

bool filterTile(NoiseEngine &engine, const Image &input, Image &output, const Image *mask) {
  return filterTileResult(engine, input, output, mask) == TileResult::kFiltered;
}

float tileProgress(const NoiseEngine &engine) {
  return engine.tileProgressValue;
}

// The current tile points into the planner's pool, so both are dropped together. Afterwards
// nextTile returns false and filterTileResult refuses until a new run begins.
void endTiledFilter(NoiseEngine &engine) {
  engine.tilePlanner.reset();
  engine.currentTile = nullptr;
}
