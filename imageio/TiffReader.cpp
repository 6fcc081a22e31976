// ImageIO::loadTiff: one layer of 8-bit, 16-bit or float grey or RGB strips, uncompressed or PackBits.
#include "imageio/ImageIO.h"

#include "imageio/ScopedTiffFile.h"
#include "imageio/tiff/TiffDataCheck.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTagSampleFormat = 339;
constexpr uint32_t kTagImageSourceData = 37724;
// Image editors keep their layers in ImageSourceData; a block this large holds real layer data.
constexpr uint32_t kLayerDataMinBytes = 128;
constexpr uint16_t kSampleFormatUnsigned = 1;
constexpr uint16_t kSampleFormatFloat = 3;
constexpr uint16_t kPhotometricWhiteIsZero = 0;
constexpr uint16_t kPhotometricRgb = 2;
// One scanline of a real image is well below this (a 24-megapixel RGB float row is about 70 KiB);
// a larger one comes from a crafted SamplesPerPixel or width and is refused before it is allocated.
constexpr uint64_t kMaxScanlineBytes = uint64_t(1) << 30;
constexpr float kCentimetresPerInch = 2.54f;
// Float samples go to the 0..255 gamma-encoded scale of float images.
constexpr float kFloatGammaExponent = 1.0f / 2.2f;

float floatSample(float x) {
  return x > 0 ? 255.0f * std::pow(x, kFloatGammaExponent) : -255.0f * std::pow(-x, kFloatGammaExponent);
}

// The first value of a SHORT entry, single or list.
bool firstShort(const TiffDirectory &d, uint32_t tag, uint16_t &value) {
  const TiffTagEntry *entry = d.findEntry(tag);
  if (const auto *one = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry)) {
    value = one->value;
    return true;
  }
  if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>> *>(entry);
      many && !many->value.empty()) {
    value = many->value.front();
    return true;
  }
  return false;
}

struct TiffLayout {
  int64_t width = 0, height = 0;
  SampleType type = kSampleUInt8;
  int64_t bytes = 1;
  bool grey = true;
  bool whiteIsZero = false;
  uint16_t samples = 1;
  uint16_t planar = 1;
};

// Stores `count` samples taken every `step` samples from `in` into `out`.
void storeSamples(const TiffLayout &l, const uint8_t *in, uint64_t first, uint64_t step, uint8_t *out, bool invert) {
  const int64_t n = l.width;
  if (l.type == kSampleUInt8) {
    for (int64_t x = 0; x < n; ++x) {
      const uint8_t v = in[first + uint64_t(x) * step];
      out[x] = invert ? uint8_t(255 - v) : v;
    }
  } else if (l.type == kSampleUInt16) {
    auto *o = reinterpret_cast<uint16_t *>(out);
    for (int64_t x = 0; x < n; ++x) {
      uint16_t v;
      std::memcpy(&v, in + 2 * (first + uint64_t(x) * step), 2);
      o[x] = invert ? uint16_t(65535 - v) : v;
    }
  } else {
    auto *o = reinterpret_cast<float *>(out);
    for (int64_t x = 0; x < n; ++x) {
      float v;
      std::memcpy(&v, in + 4 * (first + uint64_t(x) * step), 4);
      o[x] = invert ? 255.0f - floatSample(v) : floatSample(v);
    }
  }
}

// The strips the row loop will read (planes 0 .. passes - 1), checked against the file's size.
bool stripsFitFile(const TiffDirectory &d, const TiffImage &data, const TiffLayout &l, uint32_t passes,
                   uint64_t scanline, uint64_t fileSize) {
  const uint64_t rows = d.rowsPerStrip();
  const uint64_t height = uint64_t(l.height);
  const uint64_t perPlane = rows >= height ? 1 : (height + rows - 1) / rows;
  std::vector<TiffDataUnit> units;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint64_t k = 0; k < perPlane; ++k) {
      const uint64_t strip = uint64_t(pass) * uint64_t(data.stripsPerImage) + k;
      TiffDataUnit u;
      uint32_t offset = 0, count = 0;
      // A strip missing from the tables ends the load anyway; the tables bound this loop.
      if (!d.listValue(kTagStripOffsets, strip, offset) || !d.listValue(kTagStripByteCounts, strip, count))
        return false;
      u.offset = offset;
      u.byteCount = count;
      u.decodedBytes = std::min(rows, height - k * rows) * scanline;
      units.push_back(u);
    }
  }
  return tiffDataFitsFile(units, d.compression(), fileSize);
}

} // namespace

ImageIOResult ImageIO::loadTiff(const char *path, bool readPixels) {
  int32_t code = kImageLoaded;
  try {
    ScopedTiffFile tiff;
    tiff.file.open(path, "r");
    TiffDirectory *first = tiff.file.getDirectory(0);
    auto refuse = [&](int32_t refusal) {
      tiff.file.close();
      release();
      return ImageIOResult(refusal, 0);
    };
    if (!first || (tiff.file.stream()->flags & kTiffFlagTiled))
      return refuse(kImageNotTiff);
    takeExifDirectory(first);
    exifDirectory->removeTag(kTagSubIFDs);

    TiffLayout l;
    if (!first->hasTag(kTagImageWidth) || !first->hasTag(kTagImageLength))
      return refuse(kImageNotTiff);
    l.width = first->imageWidth();
    l.height = first->imageLength();
    if (l.width == 0 || l.height == 0)
      return refuse(kImageNotTiff);
    if (const TiffTagEntry *layers = first->findEntry(kTagImageSourceData);
        layers && layers->type == kTiffUndefined && layers->unsignedCount() >= kLayerDataMinBytes)
      return refuse(kImageTiffLayers);
    if (first->hasTag(kTagCompression)) {
      const uint16_t c = first->compression();
      if (c != kCompressionNone && c != kCompressionPackBits)
        return refuse(kImageTiffCompression);
    }
    if (!first->hasTag(kTagPhotometric) || first->photometric() > kPhotometricRgb)
      return refuse(kImageNotTiff);
    const uint16_t photometric = first->photometric();
    if (!first->hasTag(kTagBitsPerSample))
      return refuse(kImageNotTiff);
    const uint16_t bits = first->firstBitsPerSample();
    if (bits != 8 && bits != 16 && bits != 32)
      return refuse(kImageNotTiff);
    uint16_t format = 0;
    // BitsPerSample alone would take 32-bit integers for floats and half floats for 16-bit integers.
    if (firstShort(*first, kTagSampleFormat, format) &&
        format != (bits == 32 ? kSampleFormatFloat : kSampleFormatUnsigned))
      return refuse(kImageNotTiff);
    l.type = bits == 8 ? kSampleUInt8 : bits == 16 ? kSampleUInt16 : kSampleFloat;
    l.bytes = bits / 8;
    l.grey = photometric != kPhotometricRgb;
    l.whiteIsZero = photometric == kPhotometricWhiteIsZero;
    if (!l.grey) {
      if (!first->hasTag(kTagSamplesPerPixel))
        return refuse(kImageTiffSamples);
      l.samples = first->samplesPerPixel();
      if (l.samples != 3 && l.samples != 4)
        return refuse(kImageTiffSamples);
    } else {
      // Grey pixels step over their extra samples (alpha); no samples at all is no image.
      l.samples = first->samplesPerPixel();
      if (l.samples == 0)
        return refuse(kImageNotTiff);
    }
    l.planar = first->planarConfiguration();
    if (l.planar != 1 && l.planar != 2)
      return refuse(kImageNotTiff);
    // Separate planes of a grey file: the library refuses sample 1 of a file with fewer than three.
    if (l.planar == 2 && l.samples < 3)
      return refuse(kImageNotTiff);
    const uint32_t passes = l.planar == 2 && !l.grey ? 3 : 1;
    TiffImage *data = nullptr;
    uint64_t scanline = 0;
    if (readPixels) {
      data = first->image();
      if (!data)
        return refuse(kImageNotTiff);
      scanline = first->scanlineSize();
      const uint64_t perRow = l.planar == 1 ? uint64_t(l.samples) : 1;
      if (scanline > kMaxScanlineBytes || scanline / uint64_t(l.bytes) < uint64_t(l.width) * perRow)
        return refuse(kImageNotTiff);
      // The size comes from the directory: a file too small for it is damaged, and is refused before
      // its planes are allocated or its rows read.
      if (!stripsFitFile(*first, *data, l, passes, scanline, uint64_t(tiff.file.stream()->io->readLimit())))
        return refuse(kImageNotTiff);
      // A refusal of the allocation is a bad file too, not an out-of-memory alert.
      if (!allocate(l.width, l.height, l.type, l.grey, false, true))
        return refuse(kImageNotTiff);
    } else {
      width = l.width;
      height = l.height;
      sampleType = l.type;
      bytesPerSample = l.bytes;
      gray = l.grey;
    }
    if (first->hasTag(kTagXResolution) && first->hasTag(kTagYResolution)) {
      resolutionX = first->xResolution();
      resolutionY = first->yResolution();
      if (first->hasTag(kTagResolutionUnit) && first->resolutionUnit() == 3) {
        resolutionX *= kCentimetresPerInch;
        resolutionY *= kCentimetresPerInch;
      }
    }

    if (readPixels) {
      std::vector<uint8_t> row(size_t(scanline) + 4);
      bool stopped = false;
      const int64_t planeRow = l.width * l.bytes;
      for (uint32_t pass = 0; pass < passes && !stopped; ++pass) {
        for (int64_t y = 0; y < l.height; ++y) {
          callImageRowHook(*this, y);
          if (cancelled()) {
            stopped = true;
            break;
          }
          if (data->readScanline(row.data(), uint32_t(y), pass) != 1)
            return refuse(kImageNotTiff);
          if (l.planar == 2) {
            storeSamples(l, row.data(), 0, 1, planes[pass] + y * planeRow, l.grey && l.whiteIsZero);
          } else if (l.grey) {
            storeSamples(l, row.data(), 0, l.samples, planes[0] + y * planeRow, l.whiteIsZero);
          } else {
            for (uint32_t c = 0; c < 3; ++c)
              storeSamples(l, row.data(), c, l.samples, planes[c] + y * planeRow, false);
          }
        }
      }
    }
    fileType = kFileTypeTiff;
    pixelsDiscarded = !readPixels;
    readExifFromDirectory(first);
    tiff.file.close();
  } catch (...) {
    code = kImageNotTiff;
  }
  if (code != kImageLoaded) {
    release();
    return ImageIOResult(code, 0);
  }
  if (cancelled()) {
    hasPixels = true;
    discardPixels();
    return ImageIOResult(kImageCancelled, 0);
  }
  return ImageIOResult(kImageLoaded, 0);
}
