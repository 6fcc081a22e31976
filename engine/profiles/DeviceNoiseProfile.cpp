// The device noise profile record: noise sets, equalizer, sample image, EXIF block, names, checksum.
#include "engine/profiles/DeviceNoiseProfile.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/FileHelpers.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/PolynomialFit.h"
#include "engine/foundation/RangeCoder.h"
#include "engine/profiles/ExifDescriptions.h"
#include "imageio/ExifInfo.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffError.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// The first index is the result of tableColorMode, the second the channel. In mode 0 all three
// channels are judged as luma-like, in modes 1 and 2 only the first.
const bool lumaLikeChannels[3][3] = {{true, true, true}, {true, false, false}, {true, false, false}};

namespace {

// The checksummed block from `colorMode` up to the equalizer (bytes 48 to 48807).
constexpr size_t kHeadStart = offsetof(DeviceNoiseProfile, colorMode);
// copyFrom and updateChecksum both work on this byte range, so a field placed between colorMode
// and levels is copied and summed without further code, and moving one changes the checksum.
constexpr size_t kHeadEnd = offsetof(DeviceNoiseProfile, levels);
// `setFromImage` scratch buffer size: the largest EXIF block a profile stores.
constexpr uint32_t kExifScratchSize = 0xC0000;
constexpr float kOutOfRangeValue = 3.0f;

} // namespace

// Marks the value as filled in rather than measured, which coverage credits with a third of a
// measurement. A value of exactly 3.0 still counts as in range.
void LevelMeasurement::init(float newValue) {
  value = newValue;
  for (float &f : factors)
    f = 1.0f;
  measured = 0;
  assigned = 1;
  outOfRange = newValue > kOutOfRangeValue ? 1 : 0;
}

// Reads 27 bytes: the value at 0, four factors at 4, the count at 20 and three flag bytes at 24 to
// 26. The old record has no fifth factor, so that one becomes the neutral 1. Copying with memcpy
// allows an unaligned source.
void LevelMeasurement::initFromOldFormat(const uint8_t *old) {
  std::memcpy(&value, old, 4);
  std::memcpy(factors, old + 4, 16);
  factors[4] = 1.0f;
  std::memcpy(&measured, old + 20, 4);
  assigned = old[24];
  excluded = old[25];
  outOfRange = old[26];
  padding = 0;
}

// Mode 0 keeps the larger value, 1 the smaller, 2 averages and 3 replaces; other modes leave the
// record alone. In modes 0 to 2 an untrusted record takes whatever arrives, even a clipped value,
// while a clipped value never changes a trusted one.
void LevelMeasurement::store(float newValue, const float newFactors[5], bool clipped, uint32_t updateMode) {
  const auto take = [&] {
    value = newValue;
    std::memcpy(factors, newFactors, sizeof factors);
    measured = 1;
    assigned = 0;
    outOfRange = newValue > kOutOfRangeValue ? 1 : 0;
    excluded = clipped ? 1 : 0;
  };
  const bool trusted = isTrusted();
  switch (updateMode) {
  case 0:
    if (!trusted || (newValue > value && !clipped))
      take();
    break;
  case 1:
    if (!trusted || (newValue < value && !clipped))
      take();
    break;
  case 2:
    if (!trusted) {
      take();
    } else if (!clipped) {
      // Each new value weighs one half, whatever the count says: 1.0 followed by 2.0 and 2.0 gives
      // 1.5 and then 1.75, not the plain mean.
      value = (value + newValue) * 0.5f;
      for (int i = 0; i < 5; ++i)
        factors[i] = (factors[i] + newFactors[i]) * 0.5f;
      // Saturates: a wrap to 0 would turn the record untrusted.
      if (measured != UINT32_MAX)
        ++measured;
      assigned = 0;
      outOfRange = value > kOutOfRangeValue ? 1 : 0;
    }
    break;
  case 3:
    take();
    break;
  default:
    break;
  }
}

// fineTuneState is the update mode for store. The constructor sets it to 3, so by default a new
// measurement replaces the old one.
void LevelMeasurements::storeAtBrightness(int plane, const float newFactors[5], bool clipped, float newValue,
                                          float brightness) {
  assert(plane >= 0 && plane < kEqualizerChannels);
  live[plane][brightnessLevelIndex(brightness)].store(newValue, newFactors, clipped, fineTuneState);
}

void LevelMeasurements::reset() {
  resetEqualizerFactors(*this);
  undoAvailable = 0;
}

// Ones are neutral, since value and factor are multiplied with the noise figures. With all flags
// clear, a reset table has a coverage of 0.
void resetEqualizerFactors(LevelMeasurements &levels) {
  for (auto &channel : levels.live)
    for (LevelMeasurement &r : channel) {
      r.value = 1.0f;
      for (float &f : r.factors)
        f = 1.0f;
      r.measured = 0;
      r.assigned = r.excluded = r.outOfRange = 0;
    }
}

void LevelMeasurements::saveUndoCopy() {
  std::memcpy(undoCopy, live, sizeof live);
  undoAvailable = 1;
}

// Meaningful only while undoAvailable is 1. There is a single undo step, and before the first
// saveUndoCopy the copy holds just the zeros from the constructor.
void LevelMeasurements::undoLastMeasurement() {
  std::memcpy(live, undoCopy, sizeof live);
  undoAvailable = 0;
}

void LevelMeasurements::autoComplete(bool overwriteAssigned) {
  for (int c = 0; c < kEqualizerChannels; ++c)
    autoCompleteChannel(c, overwriteAssigned);
}

// Fills the levels without a measurement from the measured ones: a curve through the inner gaps,
// and a line or a constant beyond the outermost measurements. A channel with no measurement stays
// unchanged.
void LevelMeasurements::autoCompleteChannel(int channel, bool overwriteAssigned) {
  assert(channel >= 0 && channel < kEqualizerChannels);
  LevelMeasurement *r = live[channel];
  float xs[kEqualizerLevels], ys[kEqualizerLevels];
  int n = 0;
  for (int i = 0; i < kEqualizerLevels; ++i)
    if (r[i].isMeasured()) {
      xs[n] = static_cast<float>(i);
      ys[n] = r[i].value;
      ++n;
    }
  if (n == 0)
    return;
  // Measured records are never overwritten, and assigned ones only on request. An extrapolated
  // value below zero becomes 0.
  auto fill = [&](int i, double v) {
    LevelMeasurement &m = r[i];
    if (m.isMeasured() || (m.assigned && !overwriteAssigned))
      return;
    const uint8_t excluded = m.excluded;
    m.init(static_cast<float>(std::max(v, 0.0)));
    m.excluded = excluded;
  };
  if (n == 1) {
    for (int i = 0; i < kEqualizerLevels; ++i)
      fill(i, ys[0]);
    return;
  }
  // The points were gathered in rising level order, so the first and last entries are the
  // outermost measured levels.
  const int first = static_cast<int>(xs[0]), last = static_cast<int>(xs[n - 1]);
  double all[3];
  // Two points allow only a line; three or more allow a parabola.
  const int degree = n > 2 ? 2 : 1;
  fitPolynomialFloat(xs, ys, n, all, degree + 1);
  double low[2], high[2];
  fitPolynomialFloat(xs, ys, 2, low, 2);
  fitPolynomialFloat(xs + n - 2, ys + n - 2, 2, high, 2);
  for (int i = 0; i < kEqualizerLevels; ++i) {
    // The end line is followed for at most two levels, and across a wider gap the outermost value
    // is held, because a slope from two points soon drifts. With 1.0 at level 2 and 1.2 at level
    // 3, level 0 gets 0.6.
    if (i < first)
      fill(i, first < 3 ? evaluatePolynomial(low, 2, i) : ys[0]);
    else if (i > last)
      fill(i, last > 5 ? evaluatePolynomial(high, 2, i) : ys[n - 1]);
    else
      fill(i, evaluatePolynomial(all, degree + 1, i));
  }
}

// The weights suit 27 records: all measured gives 1, all assigned a third. Excluded or
// out-of-range records are tested first, so they subtract even when measured, and a negative sum
// is returned as 0.
float LevelMeasurements::coverage() const {
  float sum = 0.0f;
  for (const auto &channel : live)
    for (const LevelMeasurement &r : channel) {
      if (r.excluded || r.outOfRange)
        sum -= 1.0f / 27.0f;
      else if (r.value == 0.0f)
        sum -= 1.0f / 81.0f;
      else if (r.measured)
        sum += 1.0f / 27.0f;
      else if (r.assigned)
        sum += 1.0f / 81.0f;
    }
  return std::max(sum, 0.0f);
}

void LevelMeasurements::swapByteOrder() {
  for (auto &channel : live)
    for (LevelMeasurement &r : channel) {
      swapBytes32(&r.value, 1);
      swapBytes32(r.factors, 5);
      swapBytes32(&r.measured, 1);
    }
}

// Interpolates on the shorter side: halfway between the first two breakpoints gives 0.5, and from
// the last breakpoint on the level is 5.
float areaSizeLevel(int32_t width, int32_t height) {
  const float m = static_cast<float>(std::min(width, height));
  for (int i = 1; i <= 5; ++i) {
    const auto low = static_cast<float>(kAreaSizeBreakpoints[i - 1]);
    const auto high = static_cast<float>(kAreaSizeBreakpoints[i]);
    if (m < high)
      return static_cast<float>(i - 1) + (m - low) / (high - low);
  }
  return 5.0f;
}

// Rounds to the nearest multiple of 32: 15 gives level 0, 16 gives level 1 and 255 gives level 8.
// The negated test also sends NaN to 0 before the cast, which would be undefined for it.
int brightnessLevelIndex(float brightness) {
  const float t = std::trunc((brightness + 16.0f) / 32.0f);
  if (!(t > 0.0f))
    return 0;
  return t >= 8.0f ? 8 : static_cast<int>(t);
}

DeviceNoiseProfile::DeviceNoiseProfile() {
  // Every byte, padding included, starts at zero so that checksums and copies are reproducible.
  std::memset(static_cast<void *>(this), 0, sizeof(*this));
  colorMode = 1;
  for (NoiseParameters &set : noiseSets)
    set.clear();
  resetEqualizerFactors(levels);
  levels.fineTuneState = 3;
}

DeviceNoiseProfile::~DeviceNoiseProfile() {
  // Swapped data is turned back first, so the members are destroyed in native byte order.
  if (byteOrderSwapped == 1)
    restoreByteOrder();
  releaseSamplePlanes();
}

// Null pointers make a second call harmless. Sizes and dimensions keep their old values, so
// samplePresent must be checked before they are used. The checksum is left to the caller.
void DeviceNoiseProfile::releaseSamplePlanes() {
  for (uint8_t *&plane : samplePlanes) {
    if (plane)
      Free(plane);
    plane = nullptr;
  }
  samplePresent = 0;
}

void DeviceNoiseProfile::copyFrom(const DeviceNoiseProfile &other) {
  // Without this test a self-copy would free the very planes it is about to read.
  if (&other == this)
    return;
  releaseSamplePlanes();
  std::memcpy(reinterpret_cast<uint8_t *>(this) + kHeadStart, reinterpret_cast<const uint8_t *>(&other) + kHeadStart,
              kHeadEnd - kHeadStart);
  std::memcpy(&levels, &other.levels, sizeof levels);
  samplePresent = other.samplePresent;
  // Each profile frees its own planes, so the bytes are duplicated; sharing the pointers would
  // free them twice.
  if (samplePresent) {
    sampleWidth = other.sampleWidth;
    sampleHeight = other.sampleHeight;
    for (int p = 0; p < 3; ++p) {
      samplePlaneSizes[p] = other.samplePlaneSizes[p];
      samplePlanes[p] = static_cast<uint8_t *>(Malloc(static_cast<uint64_t>(samplePlaneSizes[p]), kTagProfileBlocks));
      if (samplePlaneSizes[p] > 0)
        std::memcpy(samplePlanes[p], other.samplePlanes[p], static_cast<size_t>(samplePlaneSizes[p]));
    }
  }
  exifBlock.assign(other.exifBlock);
  imageStamp = other.imageStamp;
  fieldMode = other.fieldMode;
  imageWidth = other.imageWidth;
  imageHeight = other.imageHeight;
  gammaMode = other.gammaMode;
  areaWidth = other.areaWidth;
  areaHeight = other.areaHeight;
  std::memcpy(areaReserved, other.areaReserved, sizeof areaReserved);
  std::memcpy(deviceName, other.deviceName, sizeof deviceName);
  std::memcpy(deviceMode, other.deviceMode, sizeof deviceMode);
  // The checksum is carried over, not computed, so it is only as current as the one in the source.
  checksum = other.checksum;
}

// Adds up separate block sums in wrapping 32-bit arithmetic. It has to run after a change to
// anything it covers, which is why the setters here end with it.
void DeviceNoiseProfile::updateChecksum() {
  uint32_t sum = 1u + blockChecksum(reinterpret_cast<const uint8_t *>(this) + kHeadStart, kHeadEnd - kHeadStart);
  // Only the live tables count, so saving an undo copy or changing fineTuneState leaves the
  // checksum as it is.
  sum += 1u + blockChecksum(levels.live[0], sizeof levels.live[0]) + blockChecksum(levels.live[1], sizeof levels.live[1]) +
         blockChecksum(levels.live[2], sizeof levels.live[2]);
  const int32_t *fields[] = {&fieldMode, &imageWidth, &imageHeight, &gammaMode, &areaWidth, &areaHeight};
  for (const int32_t *f : fields)
    sum += blockChecksum(f, 4);
  // Both strings are NUL-terminated within their fields by every writer.
  sum += stringHash(deviceName) + stringHash(deviceMode);
  if (exifBlock.size() != 0)
    sum += blockChecksum(exifBlock.data(), exifBlock.size());
  if (samplePresent)
    for (int p = 0; p < 3; ++p)
      sum += blockChecksum(samplePlanes[p], static_cast<uint64_t>(samplePlaneSizes[p]));
  checksum = sum;
}

void DeviceNoiseProfile::dropSampleImage() {
  releaseSamplePlanes();
  updateChecksum();
}

// The image is released first, so a profile without a sample yields an empty image rather than the
// previous content.
void DeviceNoiseProfile::unpackSampleImage(Image &image) const {
  image.release();
  if (!samplePresent)
    return;
  image.allocate(sampleWidth, sampleHeight, static_cast<SampleType>(0), false, false, false);
  const int64_t n = static_cast<int64_t>(sampleWidth) * sampleHeight;
  for (int p = 0; p < 3; ++p)
    unpackDeltaBytes(samplePlanes[p], static_cast<uint32_t>(samplePlaneSizes[p]), image.planes[p], n);
}

// Each input plane holds width x height bytes without row padding. A 100 x 100 plane gets a
// packing buffer of 11064 bytes, and the profile then keeps a block of exactly the packed size.
void DeviceNoiseProfile::setSampleImage(const uint8_t *const planes[3], int32_t width, int32_t height) {
  releaseSamplePlanes();
  const int64_t n = static_cast<int64_t>(width) * height;
  // Room for incompressible data: the packer never writes past the capacity.
  const uint32_t capacity = static_cast<uint32_t>(n + n / 10 + 64);
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> packed(capacity);
    const uint32_t size = packDeltaBytes(planes[p], n, packed.data(), capacity);
    samplePlanes[p] = static_cast<uint8_t *>(Malloc(size, kTagProfileBlocks));
    std::memcpy(samplePlanes[p], packed.data(), size);
    samplePlaneSizes[p] = static_cast<int32_t>(size);
  }
  sampleWidth = width;
  sampleHeight = height;
  samplePresent = 1;
  updateChecksum();
}

void DeviceNoiseProfile::saveExifToFile(const char *path) const {
  if (exifBlock.size() == 0)
    return;
  FILE *f = openFile(path, "wb");
  if (!f)
    return;
  std::fwrite(exifBlock.data(), 1, exifBlock.size(), f);
  std::fclose(f);
}

void DeviceNoiseProfile::setFromImage(ImageIO &image, bool unspecifiedDevice) {
  std::vector<uint8_t> scratch(kExifScratchSize);
  uint32_t length = 0;
  try {
    length = image.makeExifBlock(scratch.data(), kExifScratchSize);
  } catch (const TiffError &) {
    length = 0; // a block that does not fit (4003) is stored as none
  }
  exifBlock.assign(scratch.data(), length);
  imageStamp = image.contentStamp;
  fieldMode = image.fieldMode;
  imageWidth = static_cast<int32_t>(image.width);
  imageHeight = static_cast<int32_t>(image.height);
  gammaMode = image.gammaMode;
  // Comes last because it reads the EXIF block and the image fields set above, and then brings the
  // checksum up to date.
  setDeviceNameMode(unspecifiedDevice);
}

void DeviceNoiseProfile::setDeviceNameMode(bool unspecifiedDevice) {
  if (unspecifiedDevice) {
    copyToCharBuffer(describeImage(imageWidth, imageHeight, fieldMode, gammaMode), deviceMode, sizeof deviceMode);
    copyToCharBuffer("Unspecified device", deviceName, sizeof deviceName);
  } else {
    ExifInfo info;
    info.clear();
    info.readFromExifData(exifBlock.data(), static_cast<int64_t>(exifBlock.size()));
    // When the EXIF data cannot be used, the existing names stay.
    if (info.valid) {
      copyToCharBuffer(describeExif(info, 1), deviceName, sizeof deviceName);
      copyToCharBuffer(describeExif(info, 2), deviceMode, sizeof deviceMode);
    }
  }
  updateChecksum();
}

void DeviceNoiseProfile::reset() {
  std::memset(deviceName, 0, sizeof deviceName);
  std::memset(deviceMode, 0, sizeof deviceMode);
  // The names are blanked before this call because clearData computes the checksum, which includes
  // them.
  clearData();
}

// Keeps the names and the noise sets. Clearing built makes quality return 0 in spite of the sets
// that remain.
void DeviceNoiseProfile::clearData() {
  resetEqualizerFactors(levels);
  built = 0;
  releaseSamplePlanes();
  exifBlock.release();
  imageStamp = 0;
  fieldMode = imageWidth = imageHeight = gammaMode = 0;
  updateChecksum();
}

void DeviceNoiseProfile::swapNoiseDataByteOrder() {
  for (NoiseParameters &set : noiseSets)
    set.swapByteOrder();
  for (AFT_NoiseParams &aft : aftParams)
    swapBytes32(aft.words, 51);
  swapBytes32(sampleBrightness, 3);
}

// Swapping bytes is its own inverse, so the same call converts in either direction and the flag
// records the current state.
void DeviceNoiseProfile::restoreByteOrder() {
  swapNoiseDataByteOrder();
  levels.swapByteOrder();
  exifBlock.swapByteOrder();
  swapBytes32(samplePlaneSizes, 3);
  swapBytes32(&sampleWidth, 1);
  swapBytes32(&sampleHeight, 1);
  // Swaps imageStamp and the six 32-bit words behind it as one run, so these members must stay
  // adjacent and in number.
  swapBytes32(&imageStamp, 7);
  byteOrderSwapped ^= 1;
}

int32_t DeviceNoiseProfile::tableColorMode() const {
  assert(colorMode >= 0 && colorMode <= 2);
  // Where assertions are compiled out, the clamp still keeps the result a valid row of
  // lumaLikeChannels.
  return colorMode < 0 ? 0 : (colorMode > 2 ? 2 : colorMode);
}

float DeviceNoiseProfile::quality() const {
  if (!built)
    return 0.0f;
  const float c = levels.coverage();
  const int32_t mode = tableColorMode();
  float q[3];
  for (int k = 0; k < 3; ++k) {
    const NoiseParameters &set = noiseSets[3 + k];
    const bool luma = lumaLikeChannels[mode][k];
    const float w = luma ? 0.3f : 0.6f;
    const float d = luma ? 1.8f : 2.7f;
    float sum = 0.0f;
    int terms = 0;
    // The loop ends at the first level that is practically free of noise. If that is the starting
    // level, a becomes 1 and the channel gets full marks.
    for (int j = luma ? 1 : 2; j <= 4; ++j) {
      if (set.levelNoise(j) < 0.00001f)
        break;
      float spread = 1.0f;
      // The tolerated spread shrinks by 0.6 per step, for luma 0.3, 0.18, 0.108 and so on. A
      // negative spread ends the series.
      for (int t = 1; t <= 7; ++t) {
        const float s = set.levelRmsSpread(j, t);
        if (s < 0.0f)
          break;
        spread = std::max(spread, std::fabs(s) / (w * std::pow(0.6f, static_cast<float>(t - 1))));
      }
      const float ratio = std::fabs(set.levelNoise(j) / set.levelMedianRms(j)) / d;
      sum += std::max(ratio, spread);
      ++terms;
    }
    const float a = terms ? sum / static_cast<float>(terms) : 1.0f;
    // Spread starts at 1, so a is at least 1. The score stays 1 up to an average of 1.5 and falls
    // to 0 at 2.5.
    q[k] = std::min(std::max(2.5f - a, 0.0f), 1.0f);
    // Other channels count half as much: their score runs from 0.5 to 1.
    if (!luma)
      q[k] = 0.5f * q[k] + 0.5f;
  }
  const float area = (areaWidth != 0 && areaHeight != 0) ? areaSizeLevel(areaWidth, areaHeight) : static_cast<float>(areaLevel);
  float result = (0.5f * c + 0.5f) * (((q[0] + 0.5f) * (q[1] + 0.5f) * (q[2] + 0.5f) + 0.25f) / 3.625f) * (area / 5.0f);
  for (uint8_t flag : problemFlags)
    if (flag)
      result *= 0.5f;
  return result;
}

// Sums squares throughout and takes roots only at the end, since independent noise adds as
// variance. The figures are averages over the nine brightness levels, except base, which leaves
// the equalizer out.
void DeviceNoiseProfile::noiseLevelSummary(float &total, float &base, float perFrequency[5], float &y, float &cr,
                                           float &cb) const {
  total = base = y = cr = cb = 0.0f;
  float m[3][3];
  varianceMatrices(tableColorMode())(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1],
                                     &m[2][2]);
  float *out[3] = {&y, &cr, &cb};
  for (int j = 0; j < 5; ++j) {
    perFrequency[j] = 0.0f;
    float s[3], s2[3];
    for (int k = 0; k < 3; ++k) {
      s[k] = noiseSets[k].levelMeanRms(j);
      s2[k] = s[k] * s[k];
    }
    for (int l = 0; l < kEqualizerLevels; ++l) {
      float e[3];
      for (int k = 0; k < 3; ++k) {
        const LevelMeasurement &r = levels.live[k][l];
        const float a = std::fabs(r.value * r.factors[j] * s[k]);
        e[k] = a * a;
      }
      perFrequency[j] += (e[0] + e[1] + e[2]) / 9.0f;
      for (int row = 0; row < 3; ++row) {
        const float t = noiseSets[3 + row].levelMeanRms(j);
        // Divides by the same channel mix without the equalizer. With a neutral equalizer the two
        // mixes cancel, and each level adds t * t / 9.
        const float divisor = m[row][0] * s2[0] + m[row][1] * s2[1] + m[row][2] * s2[2];
        // A zero divisor gives a 0 term, so the figures stay finite.
        if (divisor != 0.0f)
          *out[row] += (m[row][0] * e[0] + m[row][1] * e[1] + m[row][2] * e[2]) * t * t / divisor / 9.0f;
      }
    }
    total += perFrequency[j];
    base += s2[0] + s2[1] + s2[2];
  }
  for (int j = 0; j < 5; ++j)
    perFrequency[j] = std::sqrt(perFrequency[j]);
  total = std::sqrt(total);
  base = std::sqrt(base);
  y = std::sqrt(y);
  cr = std::sqrt(cr);
  cb = std::sqrt(cb);
  // Scales the three parts so that their squares add up to the square of total. With 3, 4 and 0
  // and a total of 10, the norm is 5 and they become 6, 8 and 0.
  const float norm = std::sqrt(y * y + cr * cr + cb * cb);
  if (norm != 0.0f) {
    y *= total / norm;
    cr *= total / norm;
    cb *= total / norm;
  }
}

// Compares this profile's equalized noise, taken at the other's sample brightness, with the noise
// of the other. Equal noise gives 0, and double or half gives 1. The other's equalizer is not
// used, so swapping the two profiles can change the result.
float DeviceNoiseProfile::mismatchWith(const DeviceNoiseProfile &other) const {
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float rounded = std::nearbyint(other.sampleBrightness[k]);
    const int b = !(rounded > 0.0f) ? 0 : (rounded > 255.0f ? 255 : static_cast<int>(rounded));
    const float t = static_cast<float>(b) / 32.0f;
    // The limit of 7 keeps l + 1 within the table. Brightness 80 gives t 2.5, so the curve is read
    // halfway between levels 2 and 3.
    const int l = std::min(static_cast<int>(t), 7);
    float na = 0.0f, nb = 0.0f;
    for (int j = 0; j < 5; ++j) {
      const LevelMeasurement &r0 = levels.live[k][l];
      const LevelMeasurement &r1 = levels.live[k][l + 1];
      const float v0 = r0.value * r0.factors[j], v1 = r1.value * r1.factors[j];
      const float curve = v0 + (t - static_cast<float>(l)) * (v1 - v0);
      const float a = std::fabs(noiseSets[k].levelMeanRms(j)) * curve;
      na += a * a;
      const float o = other.noiseSets[k].levelMeanRms(j);
      nb += o * o;
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    // A channel without noise has no usable ratio, so it gets a penalty large enough to dominate
    // the mean.
    sum += (na == 0.0f || nb == 0.0f) ? 10000.0f : std::max(na, nb) / std::min(na, nb) - 1.0f;
  }
  return sum / 3.0f;
}
