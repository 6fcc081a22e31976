// A probe filter plug-in for zi-testhost's own tests: strips, properties, host blocks, inverted tiles.
#include "host/entry/HostRects.h"
#include "platform/photoshop/FilterInterface.h"

#include <algorithm>
#include <cstring>

namespace {

// One run's state, kept between host calls: start() fills it, then each proceed() inverts the tile
// at tileTop and tileLeft before moving that origin on. There is a single instance, so only one
// run can be in progress at a time.
struct ProbeRun {
  int32_t bytes = 1;
  int32_t colours = 3;
  int32_t planes = 3;
  VRect filter{};
  int32_t tileTop = 0, tileLeft = 0;
  int32_t tilesDone = 0, tilesTotal = 1;
};

ProbeRun g_run;

constexpr int32_t kStripRows = 64;
constexpr int32_t kTileSide = 100;

void askProperty(FilterRecord &record, uint32_t key) {
  if (record.propertyProcs == nullptr || record.propertyProcs->getPropertyProc == nullptr) {
    return;
  }
  intptr_t simple = 0;
  Handle complex = nullptr;
  // kPropVersion is asked for as a plain number, so no handle pointer is passed; the other keys
  // ask for a handle.
  const bool wantsHandle = key != kPropVersion;
  if (record.propertyProcs->getPropertyProc(kPhotoshopSignature, key, 0, &simple, wantsHandle ? &complex : nullptr) ==
          0 &&
      complex != nullptr && record.handleProcs != nullptr) {
    // A returned handle is the plug-in's to dispose of, and it is unlocked before that.
    record.handleProcs->lockProc(complex, 0);
    record.handleProcs->unlockProc(complex);
    record.handleProcs->disposeProc(complex);
  }
}

void requestTile(FilterRecord &record) {
  const VRect tile = intersectRects(VRect{g_run.tileTop, g_run.tileLeft, g_run.tileTop + kTileSide, g_run.tileLeft + kTileSide},
                                    g_run.filter);
  // Three empty rectangles tell the host that no tiles are left, which ends its continue calls.
  if (g_run.tileTop >= g_run.filter.bottom || isEmptyRect(tile)) {
    setInRect(record, kEmptyRect);
    setOutRect(record, kEmptyRect);
    setMaskRect(record, kEmptyRect);
    return;
  }
  record.inLoPlane = 0;
  // Only the colour planes are requested, 0 to 2 for RGB, so extra planes such as alpha are not
  // written.
  record.inHiPlane = static_cast<int16_t>(g_run.colours - 1);
  record.outLoPlane = 0;
  record.outHiPlane = static_cast<int16_t>(g_run.colours - 1);
  setInRect(record, tile);
  setOutRect(record, tile);
  setMaskRect(record, record.haveMask ? tile : kEmptyRect);
}

// Steps row by row: with a filter 250 wide from 0, tileLeft goes 0, 100, 200, then returns to 0
// and tileTop grows by 100. Running past the bottom is left for requestTile() to detect.
void nextTile() {
  g_run.tileLeft += kTileSide;
  if (g_run.tileLeft >= g_run.filter.right) {
    g_run.tileLeft = g_run.filter.left;
    g_run.tileTop += kTileSide;
  }
}

int16_t start(FilterRecord &record) {
  if (record.bigDocumentData != nullptr && record.hostSig != kHostSigNo32BitCoordinates) {
    record.bigDocumentData->PluginUsing32BitCoordinates = 1;
  }
  // Sets bytes per sample and colour planes; an unlisted mode is refused before any pixels are
  // requested.
  switch (record.imageMode) {
  case plugInModeGrayScale: g_run.bytes = 1, g_run.colours = 1; break;
  case plugInModeRGBColor: g_run.bytes = 1, g_run.colours = 3; break;
  case plugInModeGray16: g_run.bytes = 2, g_run.colours = 1; break;
  case plugInModeRGB48: g_run.bytes = 2, g_run.colours = 3; break;
  case plugInModeGray32: g_run.bytes = 4, g_run.colours = 1; break;
  case plugInModeRGB96: g_run.bytes = 4, g_run.colours = 3; break;
  default: return filterBadMode;
  }
  g_run.planes = record.planes;
  g_run.filter = filterRect(record);
  // The whole image in strips, all planes, as a reader of the full image does.
  const VPoint size = filterImageSize(record);
  record.inLoPlane = 0;
  record.inHiPlane = static_cast<int16_t>(g_run.planes - 1);
  // An image of 150 rows gives strips 0-64, 64-128 and 128-150. The pixels are requested but not
  // examined.
  for (int32_t top = 0; top < size.v; top += kStripRows) {
    setInRect(record, VRect{top, 0, std::min(size.v, top + kStripRows), size.h});
    setOutRect(record, kEmptyRect);
    setMaskRect(record, kEmptyRect);
    // A host error ends the run here and becomes the plug-in's result.
    if (const int16_t code = record.advanceState(); code != 0) {
      return code;
    }
  }
  askProperty(record, kPropVersion);
  askProperty(record, kPropExif);
  askProperty(record, kPropXmp);
  if (record.sSPBasic != nullptr) {
    // Null start values let the second loop skip blocks that were not handed out. All three are
    // held together before any is freed.
    void *blocks[3] = {};
    for (void *&block : blocks) {
      record.sSPBasic->AllocateBlock(4096, &block);
    }
    for (void *block : blocks) {
      if (block != nullptr) {
        record.sSPBasic->FreeBlock(block);
      }
    }
  }
  g_run.tileTop = g_run.filter.top;
  g_run.tileLeft = g_run.filter.left;
  // Rounds up, so a width of 250 counts as 3 tiles. An empty filter still gives a total of 1,
  // which keeps the progress division valid.
  const int64_t across = (g_run.filter.right - g_run.filter.left + kTileSide - 1) / kTileSide;
  const int64_t down = (g_run.filter.bottom - g_run.filter.top + kTileSide - 1) / kTileSide;
  g_run.tilesTotal = static_cast<int32_t>(std::max<int64_t>(1, across * down));
  g_run.tilesDone = 0;
  requestTile(record);
  return 0;
}

// Inverts the tile on the host's scale: 8-bit 255 - v, 16-bit 32768 - v, float 1 - v.
void invertTile(FilterRecord &record) {
  // Must be the same rectangle that requestTile() asked for, so this runs before nextTile().
  const VRect tile = intersectRects(VRect{g_run.tileTop, g_run.tileLeft, g_run.tileTop + kTileSide, g_run.tileLeft + kTileSide},
                                    g_run.filter);
  // Samples are interleaved: a tile 50 pixels wide in RGB has 150 per row.
  const int32_t samples = (tile.right - tile.left) * g_run.colours;
  for (int32_t y = 0; y < tile.bottom - tile.top; ++y) {
    const auto *in = static_cast<const uint8_t *>(record.inData) + static_cast<int64_t>(y) * record.inRowBytes;
    auto *out = static_cast<uint8_t *>(record.outData) + static_cast<int64_t>(y) * record.outRowBytes;
    for (int32_t i = 0; i < samples; ++i) {
      if (g_run.bytes == 1) {
        out[i] = static_cast<uint8_t>(255 - in[i]);
      } else if (g_run.bytes == 2) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        // Clamping first stops the unsigned result from wrapping: 40000 becomes 0, and 0 becomes
        // 32768.
        v = static_cast<uint16_t>(32768 - std::min<uint16_t>(v, 32768));
        std::memcpy(out + 2 * i, &v, 2);
      } else {
        float v;
        std::memcpy(&v, in + 4 * i, 4);
        // Not clamped, so 1.5 becomes -0.5.
        v = 1.0f - v;
        std::memcpy(out + 4 * i, &v, 4);
      }
    }
  }
}

int16_t proceed(FilterRecord &record) {
  if (record.inData == nullptr || record.outData == nullptr) {
    return kHostErrWrongData;
  }
  invertTile(record);
  ++g_run.tilesDone;
  // Progress is a percentage: 2 of 6 tiles reports 33.
  record.progressProc(g_run.tilesDone * 100 / g_run.tilesTotal, 100);
  nextTile();
  requestTile(record);
  return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void *parameterBlock, intptr_t *,
                                                                  int16_t *result) {
  *result = 0;
  // The about call does not pass a FilterRecord, so it must return before the cast.
  if (selector == filterSelectorAbout || parameterBlock == nullptr) {
    return;
  }
  auto &record = *static_cast<FilterRecord *>(parameterBlock);
  // Other selectors need no work and report success through the zero already stored.
  if (selector == filterSelectorStart) {
    *result = start(record);
  } else if (selector == filterSelectorContinue) {
    *result = proceed(record);
  }
}
