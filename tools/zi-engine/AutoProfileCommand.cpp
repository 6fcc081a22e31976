// zi-engine autoprofile: the uniform-area search and the profile built from its area.
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace {

bool runAutoProfile(const ParsedArguments &args, ResultWriter &out) {
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  std::unique_ptr<ImageIO> loaded;
  Image synthetic;
  const Image *source = nullptr;
  if (!loadSearchInput(args, out, loaded, synthetic, source))
    return false;

  ProfileThreadsScope scope(threads);
  SearchEngine bound;
  const std::unique_ptr<DeviceNoiseProfile> &profile = bound.profile;
  const std::unique_ptr<NoiseEngine> &engine = bound.engine;

  FlatAreaReport report;
  const int32_t result = autoProfile(*engine, *source, args.has("--calibration"), &report);
  addAutoProfileResults(out, "", result, report, readProgressCounter(engine.get()));
  out.addInteger("threads", threads);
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
     "(IN.tif|IN.jpg | --synthetic WxH[:bits=8|16|32][:kind=scene[:clipped|:nopatch]][:noise=SIGMA]) "
     "[--calibration] [--threads N] [--out P.dnp]",
     ArgumentRules{{"--threads", "--out"}, {"--calibration"}, 1, true}, runAutoProfile});

} // namespace
