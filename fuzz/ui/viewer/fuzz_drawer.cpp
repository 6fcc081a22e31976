// Fuzz target: the bytes choose images (sizes, sample types, grey and alpha, missing planes), a band image
// with levels, a preview and a mask with their rectangles, zoom, area, mode and level; the drawer must match
// the reference renderer and read nothing outside a plane.
#include "ui/viewer/BresenhamDrawer.h"

#include "engine/foundation/Image.h"
#include "fuzz/support/FuzzSeeds.h"
#include "task/ImageWithLevels.h"
#include "tests/support/ui/ViewerFixtures.h"
#include "ui/viewer/DisplayLevels.h"

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Decodes the input into up to five images, rectangles, a zoom, an area and a mode, sets up a
// BresenhamDrawer with them and compares its picture byte for byte with the reference renderer.
// Reader first hands out the fixed sequence of settings, then FuzzImage fills its planes from the
// bytes that remain. Display levels are computed and applied before drawing, and must come out
// finite. The seeds mirror the order of the reads, so a read added or moved in the target needs
// the same change in the seed header.
constexpr int kMaxSide = 256;
// Targets stay small: the reference renderer is slow on purpose.
constexpr int kMaxTarget = 64;
// The target picks an index modulo 13, so that number must follow the length of this table.
const double kZooms[13] = {0.05, 0.1, 0.125, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5, 1, 2, 3, 4, 8};

class Reader {
public:
  Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  // Gives zeros once the input has run out, so an input of any length decodes to a full set of
  // settings.
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // Consumes two bytes and yields 1 to 256, so an image side is never zero.
  int side() { return 1 + (int(byte()) | (int(byte() & 1) << 8)) % kMaxSide; }
  // Yields even numbers from -256 to 254, so rectangles can have negative positions and sizes; the
  // byte 200 gives -112.
  int coordinate() { return int(int8_t(byte())) * 2; }
  /// Sample bytes, cycled from what is left (all zero when nothing is).
  void fill(std::vector<uint8_t> &buffer) {
    const size_t rest = m_size > m_pos ? m_size - m_pos : 0;
    // Does not advance the reader, so planes and images share one pool of bytes. With 96 bytes
    // left, index 13 takes byte 92 and index 14 wraps round to byte 3.
    for (size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = rest ? m_data[m_pos + (i * 7 + i / 13) % rest] : 0;
  }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};

/// An image over buffers of exactly its plane size, so AddressSanitizer sees any read past a plane.
struct FuzzImage {
  std::vector<uint8_t> buffers[4];
  std::unique_ptr<ImageWithLevels> image = std::make_unique<ImageWithLevels>();

  // The whole byte modulo 3 picks the sample type, while its bits pick grey, alpha and missing
  // planes. For 0x49, which is 73, the type is 1 and the image is colour with alpha and without
  // plane 2.
  void make(Reader &in, int w, int h, uint8_t flags) {
    const SampleType type = SampleType(flags % 3);
    const bool grey = flags & 4;
    const bool alpha = flags & 8;
    void *planes[4] = {};
    for (int p = 0; p < 4; ++p) {
      if ((p == 3 && !alpha) || (grey && p > 0 && p < 3))
        continue;
      if (flags & (16 << p)) // a missing plane
        continue;
      buffers[p].resize(size_t(w) * size_t(h) * size_t(sampleBytes[type]));
      in.fill(buffers[p]);
      planes[p] = buffers[p].data();
    }
    // Grey images use one buffer for the three colour planes; if plane 0 is missing, all three are
    // null.
    if (grey)
      planes[1] = planes[2] = planes[0];
    image->attachPlanes(planes[0], planes[1], planes[2], planes[3], w, h, type, grey);
  }
};

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds;
  // Seven modes, 0 to 18 in steps of 3, with five flag values each give 35 seeds.
  for (uint8_t mode = 0; mode < 19; mode += 3)
    for (uint8_t flags : {uint8_t(0x00), uint8_t(0x05), uint8_t(0x0A), uint8_t(0x26), uint8_t(0x49)}) {
      std::string s;
      // These 36 bytes match the target's reads one for one. The zoom index mode * 7 % 13 differs
      // for each of the seven modes; mode 3 gives 8, which is zoom 1.
      const uint8_t header[] = {37,
                                0,
                                23,
                                0,
                                flags,
                                1, // source 37 x 23
                                12,
                                0,
                                9,
                                0,
                                uint8_t(flags ^ 1), // preview 12 x 9
                                10,
                                8,
                                12,
                                9, // altRect
                                14,
                                0,
                                10,
                                0,
                                3,
                                6,
                                14,
                                10, // mask and maskRect
                                1,
                                3, // band image and its levels
                                uint8_t(mode * 7 % 13),
                                2,
                                3,
                                40,
                                30,
                                mode,
                                60, // zoom, area, target, mode, level
                                3,
                                4,
                                12,
                                10}; // points
      s.assign(reinterpret_cast<const char *>(header), sizeof header);
      // These 32 bytes and the 64 after them form the 96-byte pool that fills the planes.
      const float awkward[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e30f,
                               -5.0f,
                               127.5f,
                               254.5f,
                               65535.0f};
      s.append(reinterpret_cast<const char *>(awkward), sizeof awkward);
      for (int i = 0; i < 64; ++i)
        s.push_back(char(i * 37));
      seeds.push_back(s);
    }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  const int w = in.side(), h = in.side();
  const uint8_t sourceFlags = in.byte();
  const bool usePreview = in.byte() & 1;
  const int pw = in.side(), ph = in.side();
  const uint8_t previewFlags = in.byte();
  const QRect altRect(in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate());
  const int mw = in.side(), mh = in.side();
  const QRect maskRect(in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate());
  const uint8_t bandFlags = in.byte();
  const uint8_t levelFlags = in.byte();
  const int zoomIndex = in.byte() % 13;
  const double ax = in.byte() * 0.75, ay = in.byte() * 0.5;
  const int tw = 1 + in.byte() % kMaxTarget, th = 1 + in.byte() % kMaxTarget;
  const int mode = in.byte() % 20; // 19 is out of range on purpose
  const int level = in.byte() % 101;
  int points[4];
  for (int &p : points)
    p = in.coordinate();

  // Declared before the drawer, so the images and their buffers outlive the pointers it holds.
  FuzzImage source, preview, mask, bands, previewBands;
  source.make(in, w, h, sourceFlags);
  BresenhamDrawer drawer(source.image.get());
  drawer.componentMode = mode;
  if (usePreview) {
    preview.make(in, pw, ph, previewFlags);
    drawer.altImage = preview.image.get();
    drawer.altRect = altRect;
    // The two top bits do double duty: 0x80 also drops the alpha plane and 0x40 also drops plane 2
    // of the preview.
    if (previewFlags & 0x80) {
      mask.make(in, mw, mh, 0x04); // 8-bit grey
      drawer.mask = mask.image.get();
      drawer.maskRect = maskRect;
    }
    drawer.useAlt = !(previewFlags & 0x40);
  }
  if (bandFlags & 1) {
    // Without bit 2 the band image gets another width than the source in most cases; a width of 38
    // gives 20.
    bands.make(in, (bandFlags & 2) ? w : w / 2 + 1, h, 0x02);
    previewBands.make(in, pw, ph, 0x02);
    const float choices[] = {ImageWithLevels::kLevelNotComputed, std::numeric_limits<float>::quiet_NaN(), -20, 20, 5};
    for (int p = 0; p < 3; ++p) {
      // Low and high levels are picked separately, so they can be unset, not a number or in
      // reverse order. With levelFlags 3 the low levels are 20, not a number and not computed.
      bands.image->lowLevels[p] = choices[(levelFlags >> p) % 5];
      bands.image->highLevels[p] = choices[(levelFlags >> (p + 3)) % 5];
    }
    drawer.freqImage = bands.image.get();
    drawer.altFreqImage = previewBands.image.get();
  }
  float m = 0, M = 0;
  // The range is read just when the three colour planes exist; otherwise it stays 0 to 0.
  if (source.image->planes[0] != nullptr && source.image->planes[1] != nullptr && source.image->planes[2] != nullptr)
    source.image->getValueRange(&m, &M);
  applyDisplayLevels(drawer, computeDisplayLevels(mode, level, m, M, source.image->sampleType, drawer.freqImage));
  // Must hold even when the band levels given above are not numbers.
  for (int c = 0; c < 3; ++c)
    if (!std::isfinite(drawer.scale[c]) || !std::isfinite(drawer.offset[c]))
      __builtin_trap();

  QImage target(tw, th, QImage::Format_RGB32);
  const QRectF area(ax, ay, 1, 1);
  const double zoom = kZooms[zoomIndex];
  drawer.draw(&target, area, zoom);
  drawer.componentMode = mode < 19 ? mode : 0; // the reference knows the 19 modes only
  const QImage expected = viewerfixtures::referenceDraw(drawer, target.size(), area, zoom, 255.0f);
  // An image that rounds to no pixels is drawn but not compared, such as a width of 9 at zoom
  // 0.05, which gives 0.45. Mode 19 is skipped too, as the reference was drawn with mode 0.
  if (std::llround(w * zoom) > 0 && std::llround(h * zoom) > 0 && mode < 19)
    for (int y = 0; y < th; ++y)
      if (std::memcmp(target.constScanLine(y), expected.constScanLine(y), size_t(tw) * 4) != 0)
        __builtin_trap();
  float r, g, b, a;
  int type;
  // The values are not checked; the calls test the reads. The second point reaches x 354, past the
  // largest side of 256, and both points can be negative.
  drawer.pixelValuesAt(points[0], points[1], &r, &g, &b, &a, &type);
  drawer.pixelValuesAt(points[2] + 100, points[3] + 50, &r, &g, &b, &a, &type);
  return 0;
}
