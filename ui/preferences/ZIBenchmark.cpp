// The program's benchmark: test frame, passes, speed text and the description of its settings.
#include "ui/preferences/ZIBenchmark.h"

#include "engine/operations/RunParameters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Any fixed non-zero start: a run's frame depends only on how many frames came before it.
std::atomic<uint32_t> testImageGeneratorState{0x2545F491u};

// `settingsDescription` clamps the preset's quality mode to 0..2 before it indexes this table.
const char *const qualityModeNames[3] = {"Normal", "High", "Highest"};
// In the order of the filter levels: `frequenciesText` lists the first names, as many as the
// preset needs levels.
const char *const frequencyBandNames[5] = {"High", "Mid", "Low", "Very Low", "Ultra Low"};

namespace {

/// One step of a 32-bit xorshift: full period over the non-zero states, its middle bits even.
uint32_t nextGeneratorState(uint32_t state) {
  // Zero would stay zero for good, so the state must start non-zero; each of the three steps is
  // reversible, so a non-zero state can't turn into zero.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Samples are taken from bits 16 to 23 before the state advances: the start value 0x2545F491 gives
// 0x45, so 69. `state` is a reference, so the next plane carries on where this one ended and gets
// different noise.
template <typename T> void fillTilePlane(T *tile, int64_t count, uint32_t &state, T (*convert)(uint32_t)) {
  for (int64_t i = 0; i < count; ++i) {
    tile[i] = convert((state >> 16) & 0xFF);
    state = nextGeneratorState(state);
  }
}

/// Repeats the tile plane over the frame plane, in runs of at most one tile row.
template <typename T> void repeatTile(const T *tile, int64_t tileSide, T *plane, int64_t width, int64_t height) {
  for (int64_t y = 0; y < height; ++y) {
    // Rows wrap at the tile's height: with a side of 389, frame row 400 copies tile row 11. Both
    // planes are tightly packed, without padding between rows.
    const T *tileRow = tile + (y % tileSide) * tileSide;
    T *row = plane + y * width;
    // A row of 1600 takes four whole tile rows (1556 samples), then a last piece of 44; `std::min`
    // keeps that piece inside the frame's row.
    for (int64_t x = 0; x < width; x += tileSide)
      std::memcpy(row + x, tileRow, static_cast<size_t>(std::min(tileSide, width - x)) * sizeof(T));
  }
}

uint8_t asByte(uint32_t v) {
  return static_cast<uint8_t>(v);
}
// Spreads 0..255 over the whole 16-bit range: 0 stays 0 and 255 becomes 65535.
uint16_t asWord(uint32_t v) {
  return static_cast<uint16_t>(static_cast<float>(v) / 255.0f * 65535.0f);
}
// Float samples keep the 0..255 scale; they are not brought down to 0..1.
float asFloat(uint32_t v) {
  return static_cast<float>(v);
}

// `T` must be the sample type of both images, since the planes are reinterpreted without a check;
// the switch in `fillTestImage` sees to that. The generator's state is stored back after the third
// plane, so the next frame continues the sequence.
template <typename T> void fillPlanes(Image &image, Image &tile, T (*convert)(uint32_t)) {
  uint32_t state = testImageGeneratorState.load(std::memory_order_relaxed);
  const int64_t tileSamples = tile.width * tile.height;
  for (int p = 0; p < 3; ++p)
    fillTilePlane(reinterpret_cast<T *>(tile.planes[p]), tileSamples, state, convert);
  testImageGeneratorState.store(state, std::memory_order_relaxed);
  for (int p = 0; p < 3; ++p)
    repeatTile(reinterpret_cast<const T *>(tile.planes[p]), tile.width, reinterpret_cast<T *>(image.planes[p]),
               image.width, image.height);
}

} // namespace

ZIBenchmark::ZIBenchmark(int32_t kindValue, bool rich, PreciseClockSource clock) : Benchmark(kindValue, rich, clock) {
  frameWidth = kFrameSide;
  frameHeight = kFrameSide;
}

ZIBenchmark::~ZIBenchmark() {
  testImage.release();
  outputImage.release();
}

// The default frame gives 1600 x 1600 / 1000000 = 2.56.
float ZIBenchmark::frameMegapixels() const {
  return static_cast<float>(frameWidth) * static_cast<float>(frameHeight) / 1000000.0f;
}

// An allocated test image keeps its size; the next `prepare` allocates with the new one.
void ZIBenchmark::resetFrameSize() {
  frameWidth = kFrameSide;
  frameHeight = kFrameSide;
}

// Needs `testImage` allocated already: its sample type chooses both the tile's type and the
// converter, so the tile can be copied into the frame as plain bytes.
void ZIBenchmark::fillTestImage() {
  Image tile;
  if (!tile.allocate(kTileSide, kTileSide, testImage.sampleType, false, false, true))
    return;
  switch (testImage.sampleType) {
  case kSampleUInt8:
    fillPlanes<uint8_t>(testImage, tile, asByte);
    break;
  case kSampleUInt16:
    fillPlanes<uint16_t>(testImage, tile, asWord);
    break;
  default:
    fillPlanes<float>(testImage, tile, asFloat);
    break;
  }
  // Comes after the last plane is written, so the checksum is taken over the finished frame.
  testImage.updateChecksum();
}

// The order matters: the frame is allocated, then filled, and only then is the noise profile built
// from its corner, because the passes filter with that profile.
void ZIBenchmark::prepare(BenchmarkLogFunction logFunction, const char *title) {
  Benchmark::prepare(logFunction, title);
  if (!testImage.allocate(frameWidth, frameHeight, kSampleUInt8, false, false, true))
    return;
  fillTestImage();
  Image sample;
  // A frame smaller than 256 on a side gives its whole side as the sample, so the rectangle never
  // reaches outside the frame.
  testImage.copyRectTo(0, 0, std::min(kProfileSampleSide, frameWidth), std::min(kProfileSampleSide, frameHeight),
                       sample, kSampleUInt8);
  engine.buildProfile(sample, true);
}

void ZIBenchmark::releaseTestData() {
  testImage.release();
  outputImage.release();
}

void ZIBenchmark::runPass() {
  if (testImage.hasPixels)
    engine.filterAll(testImage, outputImage, testImage.sampleType);
}

// Three significant digits: 12.345 is written as 12.3, while 1234.5 turns into 1.23e+03.
std::string ZIBenchmark::speedText(float speed) const {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g MPix/sec", static_cast<double>(speed));
  return text;
}

std::string ZIBenchmark::resultText(const std::string &speed, int64_t, int64_t, bool, int32_t, int32_t) const {
  return speed;
}

// Nothing is escaped in the rich form, so label and value must be valid markup already;
// `enabledText` and `frequenciesText` rely on this to pass tags through.
std::string ZIBenchmark::tableRow(const std::string &label, const std::string &value) const {
  if (richText)
    return "<tr><td><nobr>" + label + "  </nobr></td><td>" + value + "</td></tr>";
  return label + "\t" + value + "\n";
}

std::string ZIBenchmark::tableSubRow(const std::string &label, const std::string &value) const {
  if (richText)
    return "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>" + label + "  </nobr></td><td>" + value + "</td></tr>";
  return "    " + label + "\t" + value + "\n";
}

std::string ZIBenchmark::enabledText(bool enabled) const {
  if (enabled)
    return "Enabled";
  return richText ? "<span style=\"color: grey;\">Disabled</span>" : "Disabled";
}

std::string ZIBenchmark::frequenciesText() const {
  // The upper bound is the size of `frequencyBandNames`. Three levels give "High, Mid, Low"; none
  // gives an empty text.
  const int64_t levels = std::clamp<int64_t>(requiredFilterLevels(filterParams, false), 0, 5);
  std::string text;
  for (int64_t i = 0; i < levels; ++i) {
    if (i > 0)
      text += ", ";
    text += richText ? std::string("<nobr>") + frequencyBandNames[i] + "</nobr>" : frequencyBandNames[i];
  }
  return text;
}

std::string ZIBenchmark::settingsDescription(bool detailed, bool beginner) const {
  std::string text;
  if (richText)
    text += "<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>";
  if (beginner) {
    text += tableRow("Working in Beginner Mode", "");
  } else {
    // Clamped once and used twice: as the index of the name and in the test for detail recovery
    // below.
    const int32_t quality = std::clamp<int32_t>(filterParams.qualityMode, 0, 2);
    text += tableRow("Quality Mode:", qualityModeNames[quality]);
    const bool filterOn = filterParams.noiseReductionOn != 0;
    // With the filter on, the value stays empty because the sub-rows below describe it; with it
    // off, "Disabled" stands alone.
    text += tableRow("Filter:", filterOn ? "" : enabledText(false));
    if (filterOn) {
      text += tableSubRow("Frequencies:", frequenciesText());
      text += tableSubRow("Artifact Removal:", enabledText(filterParams.artifactRemovalOn != 0));
      // Detail recovery counts as enabled only in mode 2, "Highest", whatever its own switch says.
      text += tableSubRow("Detail Recovery:", enabledText(filterParams.detailRecoveryOn != 0 && quality > 1));
      if (detailed) {
        text += tableSubRow("Edge Smoothing:", enabledText(filterParams.edgeSmoothingOn != 0));
        text += tableSubRow("Sharpening:", enabledText(filterParams.sharpeningOn != 0));
      }
    }
  }
  // Closes the tags opened at the top; the plain form ends with a blank line instead.
  text += richText ? "</table></div>" : "\n";
  return text;
}
