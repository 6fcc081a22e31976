// The display mapping of the image views: per output channel a scale and an offset.
#include "ui/viewer/DisplayLevels.h"

#include "task/ImageWithLevels.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <cmath>

namespace {

// Turns a component mode, a 0 to 100 level setting and a sample range into one linear mapping per
// output channel. The mode first picks an output range for each channel, which gives the tint. One
// of three rules, for modes up to 4, modes 5 and 6, or the rest, then fits an input interval to
// that range. The finished pairs are copied into a drawer by a separate step, which reports
// whether anything changed.
struct ChannelRange {
  double low, high;
};

// The tints of the component modes: Y-like, Cr-like, Cb-like and the three single colour planes.
constexpr ChannelRange kFull[3] = {{0, 255}, {0, 255}, {0, 255}};
constexpr ChannelRange kRed[3] = {{0, 255}, {0, 200}, {0, 200}};
constexpr ChannelRange kGreen[3] = {{0, 200}, {0, 255}, {0, 200}};
constexpr ChannelRange kBlue[3] = {{0, 200}, {0, 200}, {0, 255}};
constexpr ChannelRange kCr[3] = {{32, 255}, {0, 215}, {0, 225}};
constexpr ChannelRange kCb[3] = {{0, 235}, {0, 225}, {16, 255}};

const ChannelRange *rangesOf(int mode) {
  switch (mode) {
  case 1:
    return kRed;
  case 2:
    return kGreen;
  case 3:
    return kBlue;
  case 5:
  case 10:
  case 11:
  case 12:
  case 17:
    return kCr;
  case 6:
  case 13:
  case 14:
  case 15:
  case 18:
    return kCb;
  // Modes 0, 4, 7, 8, 9 and 16 end up here and stay untinted.
  default:
    return kFull;
  }
}

bool usableLevel(float v) {
  return std::isfinite(v) && v != ImageWithLevels::kLevelNotComputed;
}

} // namespace

DisplayLevels computeDisplayLevels(int componentMode, int levelAdjustment, float valueMin, float valueMax,
                                   SampleType sourceType, const ImageWithLevels *freqImage) {
  const int mode = componentMode >= 0 && componentMode <= 18 ? componentMode : 0;
  const ChannelRange *ranges = rangesOf(mode);
  const double L = levelAdjustment < 0 ? 0 : (levelAdjustment > 100 ? 100 : levelAdjustment);
  DisplayLevels result{};
  for (int c = 0; c < 3; ++c) {
    const double lo = ranges[c].low;
    const double hi = ranges[c].high;
    const double mid = (lo + hi) / 2.0;
    const double w = hi - lo + 1.0;
    double s = 1.0;
    double o = lo;
    if (mode <= 4) {
      double m = valueMin;
      double M = valueMax;
      // Brings the range to the scale of the fixed bounds 0 and 255 it is blended with below:
      // 65025 becomes 255.
      if (sourceType == kSampleUInt16) {
        m /= 255.0;
        M /= 255.0;
      }
      double lowV, highV, t;
      // At L = 50, t is 0 and the input interval is 0..255. Toward 0 it narrows to the top 33% of
      // the sample range: m = 0 and M = 255 end at 170.85..255. The other branch moves toward the
      // bottom 33% in the same way.
      if (L <= 50.0) {
        t = (50.0 - L) / 50.0;
        lowV = (M - 0.33 * (M - m)) * t;
        highV = 255.0 * (1.0 - t) + M * t;
      } else {
        t = (L - 50.0) / 50.0;
        lowV = m * t;
        highV = 255.0 * (1.0 - t) + (m + 0.33 * (M - m)) * t;
      }
      if (highV != lowV) {
        double bottom = mid - w / 2.0;
        double top = mid + w / 2.0;
        if (L <= 50.0)
          top -= 64.0 * t;
        else
          bottom += 64.0 * t;
        s = (top - bottom) / (highV - lowV);
        o = bottom - lowV * s;
      }
    } else if (mode <= 6) {
      const double f = L / 50.0;
      const double half = w * f / 2.0;
      s = 2.0 * half / 256.0;
      // 128 × s equals half, so o comes out as mid: a sample of 0 shows as the middle of the
      // range, and L only changes the contrast around it.
      o = mid - half + 128.0 * s;
    } else {
      const int band = (mode - 7) % 3;
      // The gain k runs from 1/3 at L = 0 to 3 at L = 100; both pieces give 1 at 50, so there is
      // no jump.
      const double k = L <= 50.0 ? L * 0.013333334 + 0.33333334 : L * 0.04 - 1.0;
      double lowV = 0.0;
      double highV = 255.0;
      if (freqImage != nullptr) {
        float first[3], second[3];
        freqImage->getLevels(first, second);
        if (usableLevel(first[band]) && usableLevel(second[band])) {
          lowV = first[band];
          highV = second[band];
          if (highV == lowV) {
            // Widened, so the band is never shown inverted.
            lowV -= 1.0;
            highV += 1.0;
          }
        }
      }
      const double half = w * k / 2.0;
      s = 2.0 * half / (highV - lowV);
      o = mid - half - lowV * s;
    }
    // Tested after narrowing, because a value that is finite as a double may not fit a float.
    if (!std::isfinite(static_cast<float>(s)) || !std::isfinite(static_cast<float>(o))) {
      s = 1.0;
      o = lo;
    }
    result.scale[c] = static_cast<float>(s);
    result.offset[c] = static_cast<float>(o);
  }
  return result;
}

bool applyDisplayLevels(BresenhamDrawer &drawer, const DisplayLevels &levels) {
  bool same = true;
  for (int c = 0; c < 3; ++c)
    same = same && drawer.scale[c] == levels.scale[c] && drawer.offset[c] == levels.offset[c];
  if (same)
    return false;
  for (int c = 0; c < 3; ++c) {
    drawer.scale[c] = levels.scale[c];
    drawer.offset[c] = levels.offset[c];
  }
  return true;
}
