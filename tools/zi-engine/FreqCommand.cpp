// zi-engine freq: the frequency images of the colour-model channels and their display levels.
#include "engine/foundation/Checksums.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/ProfileInspection.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Turns a list such as "0,2" into the flags true, false, true. The flags are cleared first because
// the caller passes them in set. A normal return leaves at least one flag set, which runFreq
// relies on when it looks for its first output.
void parseChannels(const std::string &text, bool wanted[3]) {
  wanted[0] = wanted[1] = wanted[2] = false;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(',', start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    int64_t c = 0;
    // The range check comes first, so wanted is indexed only with 0, 1 or 2. A channel that is
    // already set means a duplicate.
    if (!parseInteger(part, 0, 2, c) || wanted[c])
      throw UsageError("--channels takes distinct channels 0, 1, 2 separated by ','");
    wanted[c] = true;
    if (end == std::string::npos)
      return;
    start = end + 1;
  }
}

/// One float plane as an 8-bit PGM, low -> 0 and high -> 255, through a temporary renamed over `path`.
bool writePgm(const std::string &path, const float *plane, int64_t width, int64_t height, float low, float high) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file)
      return false;
    file << "P5\n" << width << " " << height << "\n255\n";
    // Maps low to 0 and high to 255: with levels 10 and 20 the scale is 25.5, so a sample of 15
    // becomes 127.5 and is stored as 128. If high is not above low, the scale of 0 turns the whole
    // plane black instead of dividing by zero.
    const float scale = high > low ? 255.0f / (high - low) : 0.0f;
    std::string row(static_cast<size_t>(width), '\0');
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const float v = (plane[y * width + x] - low) * scale;
        // Adding 0.5 makes the truncating conversion round. Non-finite values are replaced by 0
        // first, because converting a NaN to an integer is undefined.
        row[size_t(x)] = char(uint8_t(std::isfinite(v) ? std::clamp(v + 0.5f, 0.0f, 255.0f) : 0.0f));
      }
      file.write(row.data(), std::streamsize(row.size()));
    }
    // Checked before the rename, so an incomplete temporary is removed and does not replace an
    // earlier file.
    if (!file.flush()) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Only valid for images with float samples, since it reinterprets the plane's bytes without
// checking the sample type.
const float *planeOf(const Image &image, int k) {
  return reinterpret_cast<const float *>(image.planes[k]);
}

// Computes the requested frequency images, reports their checksums and display levels, and writes
// them as PGM files if a prefix was given.
bool runFreq(const ParsedArguments &args, ResultWriter &out) {
  // The default of -1 lies outside the accepted range and so shows that the option is missing.
  const int64_t mode = args.integer("--mode", -1, 0, 1);
  if (mode < 0)
    throw UsageError("freq needs --mode 0 or 1");
  bool wanted[3] = {true, true, true};
  if (args.has("--channels"))
    parseChannels(args.value("--channels"), wanted);
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  std::unique_ptr<ImageIO> loaded;
  Image synthetic;
  const Image *source = nullptr;
  if (!loadSearchInput(args, out, loaded, synthetic, source))
    return false;

  // Declared before the engine, so the thread setting is still in force while the engine is
  // destroyed.
  ProfileThreadsScope scope(threads);
  SearchEngine bound;
  const std::unique_ptr<NoiseEngine> &engine = bound.engine;
  Image images[3];
  Image *outputs[3];
  for (int c = 0; c < 3; ++c)
    outputs[c] = wanted[c] ? &images[c] : nullptr;
  const bool ok =
      computeFrequencyImages(*engine, *source, outputs[0], outputs[1], outputs[2], int32_t(mode), args.has("--flag"));
  out.addResult(ok ? 0 : 1, ok ? "ok" : "failed");
  out.addInteger("mode", mode);
  out.addInteger("threads", threads);
  if (!ok)
    return false;
  // Mode 1 yields one plane per channel, mode 0 three. Checksums and files both follow this count.
  const int64_t planes = mode == 1 ? 1 : 3;
  const uint64_t bytes = uint64_t(source->width * source->height) * sizeof(float);
  for (int c = 0; c < 3; ++c) {
    if (!outputs[c])
      continue;
    std::string sums;
    for (int64_t k = 0; k < planes; ++k)
      sums += (k ? " " : "") + std::to_string(blockChecksum(images[c].planes[k], bytes));
    out.addString("output[" + std::to_string(c) + "].checksums", sums);
  }

  // As the task does: mode 0 levels the first output's three planes (flag 0); mode 1 the three
  // one-plane outputs put together (flag 1), a channel not asked for as a zero plane.
  float low[3], high[3];
  Image combined;
  const Image *levelled = nullptr;
  if (mode == 0) {
    // Ends at the first requested channel. There is at least one: the flags start out set, and
    // parseChannels either sets one or throws.
    for (int c = 0; c < 3 && !levelled; ++c)
      if (outputs[c])
        levelled = outputs[c];
    computeLevels(*engine, *levelled, low, high, false);
  } else {
    combined.allocate(source->width, source->height, kSampleFloat, false, false, false);
    // A skipped channel is zeroed explicitly so that computeLevels reads defined values for all
    // three planes.
    for (int c = 0; c < 3; ++c) {
      if (outputs[c])
        std::memcpy(combined.planes[c], images[c].planes[0], size_t(bytes));
      else
        std::memset(combined.planes[c], 0, size_t(bytes));
    }
    levelled = &combined;
    computeLevels(*engine, combined, low, high, true);
  }
  // In mode 1 the levels of a skipped channel would only describe its zero plane, so they are left
  // out. In mode 0 the index is a plane of the first output, and all three are reported.
  for (int k = 0; k < 3; ++k)
    if (mode == 0 || outputs[k])
      out.addString("levels[" + std::to_string(k) + "]", fixedText(low[k], 4) + " " + fixedText(high[k], 4));

  const std::string prefix = args.value("--out");
  if (prefix.empty())
    return true;
  for (int c = 0; c < 3; ++c) {
    if (!outputs[c])
      continue;
    for (int64_t k = 0; k < planes; ++k) {
      // Mode 0 shows every plane with the first output's levels of that plane, mode 1 each channel with its own.
      const int level = mode == 0 ? int(k) : c;
      // The name carries channel and then plane: prefix "f", channel 2 and plane 0 give
      // "f-2-0.pgm". A failed write ends the command and leaves the earlier files in place.
      const std::string path = prefix + "-" + std::to_string(c) + "-" + std::to_string(k) + ".pgm";
      if (!writePgm(path, planeOf(images[c], int(k)), source->width, source->height, low[level], high[level])) {
        out.addString("message", "cannot write " + path);
        return false;
      }
    }
  }
  out.addString("out", prefix);
  return true;
}

const CommandRegistration kFreq(
    {"freq", "(IN.tif|IN.jpg | --synthetic SPEC) --mode 0|1 [--flag] [--channels 0,1,2] [--threads N] [--out PREFIX]",
     ArgumentRules{{"--mode", "--channels", "--threads", "--out"}, {"--flag"}, 1, true}, runFreq});

} // namespace
