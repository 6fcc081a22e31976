// zi-engine filter-channel: the spatial filter of one channel on a synthetic noisy plane, with its gain.
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"
#include "tools/zi-engine/Command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The tool keeps six full planes of floats: 64 megapixels is about 1.5 GB.
constexpr int64_t kMaxSamples = int64_t(64) << 20;
/// Side of the separate pure-noise plane the noise set is measured on (as the quality test does).
constexpr int64_t kMeasureSide = 256;
/// Full scale of the 8-bit sample units the synthetic plane uses.
constexpr double kPeak = 255.0;

// Peak signal-to-noise ratio in decibels against a peak of 255: an rms difference of 5 gives 20 *
// log10(255 / 5), about 34.15. Identical planes give an rms of 0 and so an infinite result, which
// fixed() can print. The loop runs over the length of a, so b must be at least as long.
double psnr(const std::vector<float> &a, const std::vector<float> &b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  const double rms = std::sqrt(sum / double(a.size()));
  return 20.0 * std::log10(kPeak / rms);
}

std::string fixed(double value, int digits) {
  // Only positive infinity prints as "inf"; the other non-finite values print as "nan", so the
  // text doesn't depend on how the C library spells them.
  if (!std::isfinite(value))
    return value > 0 ? "inf" : "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

/// Writes a binary 8-bit PGM (samples rounded and clamped to 0..255) through a temporary file in the
/// same folder, renamed over `path` so that a failed write leaves no half file.
bool writePgm(const std::string &path, const std::vector<float> &plane, int64_t width, int64_t height) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file)
      return false;
    file << "P5\n" << width << ' ' << height << "\n255\n";
    // One byte per sample matches the header's maximum value of 255. The row buffer is reused for
    // each line, and the loop below ends early once the stream has failed.
    std::vector<char> row(static_cast<size_t>(width));
    for (int64_t y = 0; y < height && file; ++y) {
      for (int64_t x = 0; x < width; ++x)
        row[size_t(x)] = char(uint8_t(std::lround(std::clamp(double(plane[size_t(y * width + x)]), 0.0, kPeak))));
      file.write(row.data(), std::streamsize(width));
    }
    // Pushes buffered bytes out, so that a write error such as a full disk shows up here, before
    // the rename can replace an existing file.
    if (!file.flush())
      return false;
  }
  // The inner block has already closed the stream, so the temporary is complete and no longer open
  // when it takes its final name.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Builds a clean plane, adds noise to it, filters the sum and scores both the noisy and the
// filtered plane against the clean one. Unsuitable arguments throw UsageError before a plane is
// allocated; a false return means that an image could not be written.
bool runFilterChannel(const ParsedArguments &args, ResultWriter &out) {
  if (!args.synthetic)
    throw UsageError("filter-channel needs --synthetic WxH:kind=edges:noise=SIGMA");
  const SyntheticSpec &input = *args.synthetic;
  if (input.kind != "edges")
    throw UsageError("filter-channel knows the synthetic kind 'edges' only");
  if (input.bits != 8)
    throw UsageError("filter-channel works in 8-bit sample units: leave bits at 8");
  if (!(input.noise > 0.0))
    throw UsageError("filter-channel needs noise=SIGMA above 0");
  const int64_t width = input.width;
  const int64_t height = input.height;
  // The product is taken in 64 bits and tested before allocation. The limit is 67,108,864 samples,
  // so 8192 x 8192 still passes.
  if (width * height > kMaxSamples)
    throw UsageError("filter-channel takes at most 64 megapixels");
  const int64_t quality = args.integer("--quality", 2, 0, 4);
  const int64_t levels = args.integer("--levels", 3, 1, 5);
  // hardware_concurrency() may return 0 when the count is unknown; the maximum keeps the default
  // at one thread or more.
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  const bool detailRecovery = args.has("--detail-recovery");

  const float sigma = float(input.noise);
  const std::vector<float> clean = makeEdgesPlane(width, height);
  const std::vector<float> grain = makeNoisePlane(width, height, sigma, uint32_t(input.seed), 0.0f);
  // The sum is not clamped, so noisy samples may lie outside 0..255. The PSNR figures use these
  // raw values; only writePgm clamps.
  std::vector<float> noisy(clean.size());
  for (size_t i = 0; i < noisy.size(); ++i)
    noisy[i] = clean[i] + grain[i];

  // The profile of the noise, measured on its own plane as a device profile is.
  const NoiseParameters noise = measureNoiseOfPlane(sigma, uint32_t(input.seed) ^ 0x5bd1e995u, kMeasureSide);

  ChannelFilterParameters params = baseFilterParameters();
  // The first `levels` of the five entries are switched on: --levels 3 gives reduction amounts of
  // 1, 1, 1, 0, 0. Detail recovery is switched through its sensitivity, while its strength stays
  // at 1 throughout.
  for (int l = 0; l < 5; ++l) {
    params.reductionAmount[l] = l < levels ? 1.0f : 0.0f;
    params.sharpening[l] = 0.0f;
    params.detailRecoverySensitivity[l] = detailRecovery && l < levels ? 1.0f : 0.0f;
    params.detailRecoveryStrength[l] = 1.0f;
  }
  params.levelCount = levels;
  params.qualityMode = quality;

  std::vector<float> filtered(clean.size());
  // The clock covers the filter call alone, so making the planes and measuring the noise do not
  // count towards the throughput.
  const auto start = std::chrono::steady_clock::now();
  filterPlaneTiled(noisy.data(), filtered.data(), width, height, params, noise, int(threads));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const double noisyPsnr = psnr(noisy, clean);
  const double filteredPsnr = psnr(filtered, clean);
  out.addString("psnr_noisy", fixed(noisyPsnr, 3));
  out.addString("psnr_filtered", fixed(filteredPsnr, 3));
  // The gain is a difference of two decibel values: 28 dB before and 33 dB after give 5. A
  // negative gain means that the filter moved the plane further from the clean one.
  out.addString("gain_db", fixed(filteredPsnr - noisyPsnr, 3));
  out.addInteger("threads", threads);
  // The lower bound on the time avoids a division by zero if the clock did not advance.
  out.addString("megapixels_per_second", fixed(double(width * height) / 1e6 / std::max(seconds, 1e-9), 2));

  const std::string dir = args.value("--out");
  if (dir.empty())
    return true;
  const struct {
    const char *key;
    const char *name;
    const std::vector<float> *plane;
  } files[] = {{"clean_pgm", "clean.pgm", &clean}, {"noisy_pgm", "noisy.pgm", &noisy},
               {"filtered_pgm", "filtered.pgm", &filtered}};
  // The first failed write ends the command. Files written before it stay, and so do the
  // measurements already added to the results.
  for (const auto &f : files) {
    const std::string path = dir + "/" + f.name;
    if (!writePgm(path, *f.plane, width, height)) {
      out.addString("message", "cannot write " + path);
      return false;
    }
    out.addString(f.key, path);
  }
  return true;
}

// The first list holds the options that runFilterChannel reads with a value, the second the switch
// it only tests for presence.
const CommandRegistration kFilterChannel(
    {"filter-channel",
     "--synthetic WxH:grey:kind=edges:noise=SIGMA [--quality 0-4] [--levels 1-5] [--threads N] [--detail-recovery] "
     "[--out DIR]",
     ArgumentRules{{"--quality", "--levels", "--threads", "--out"}, {"--detail-recovery"}, 0, true},
     runFilterChannel});

} // namespace
