// zi-engine autoprofile: the uniform-area search and the profile built from its area.
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Loads the input, runs the search on it and adds the figures, then saves the profile if a path
// was given. It returns false when loading fails, when the search built no profile or when saving
// fails; results added before that point are still printed by runCommandLine.
bool runAutoProfile(const ParsedArguments &args, ResultWriter &out) {
  // hardware_concurrency may return 0 when the count is unknown, and integer() hands back its
  // fallback without a range check, so the fallback itself must be at least 1.
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  std::unique_ptr<ImageIO> loaded;
  Image synthetic;
  const Image *source = nullptr;
  if (!loadSearchInput(args, out, loaded, synthetic, source))
    return false;

  // Declared before the engine, so it is destroyed after it and covers the search as well as the
  // save.
  ProfileThreadsScope scope(threads);
  SearchEngine bound;
  const std::unique_ptr<DeviceNoiseProfile> &profile = bound.profile;
  const std::unique_ptr<NoiseEngine> &engine = bound.engine;

  FlatAreaReport report;
  // The clock starts after loading and engine setup, so the figures measure the search alone.
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = autoProfile(*engine, *source, args.has("--calibration"), &report);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  addAutoProfileResults(out, "", result, report, readProgressCounter(engine.get()));
  out.addInteger("threads", threads);
  // As `filter` prints them, so that the two can be compared.
  out.addString("seconds", fixedText(seconds, 3));
  // A 4000x3000 image searched in 0.5 s gives 12 / 0.5 = 24.00. The lower bound of 1e-9 avoids a
  // division by zero when the clock shows no elapsed time.
  out.addString("megapixels_per_second",
                fixedText(double(source->width * source->height) / 1e6 / std::max(seconds, 1e-9), 2));
  if (!autoProfileBuilt(result))
    return false;
  out.addInteger("built", profile->built);
  out.addInteger("area_level", profile->areaLevel);
  const std::string path = args.value("--out");
  if (path.empty())
    return true;
  if (profile->saveToFile(path.c_str(), true) != 0) {
    out.addString("message", "cannot write " + path);
    return false;
  }
  out.addString("out", path);
  return true;
}

const CommandRegistration kAutoProfile(
    {"autoprofile",
     "(IN.tif|IN.jpg | --synthetic WxH[:bits=8|16|32][:kind=scene[:clipped|:nopatch][:patch=SIDE]][:noise=SIGMA]) "
     "[--calibration] [--threads N] [--out P.dnp]",
     ArgumentRules{{"--threads", "--out"}, {"--calibration"}, 1, true}, runAutoProfile});

} // namespace
