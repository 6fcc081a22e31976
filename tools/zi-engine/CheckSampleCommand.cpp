// zi-engine check-sample: the noise-sample check of one area of an image.
#include "engine/operations/ProfileInspection.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <memory>

namespace {

// Reads four comma-separated numbers in the order of the pointer table: "10,20,64,48" gives x 10,
// y 20, width 64, height 48. The last field runs to the end of the text, so a fifth number ends up
// in it and fails to parse.
AreaRect parseArea(const std::string &text) {
  AreaRect area;
  int64_t *fields[4] = {&area.x, &area.y, &area.width, &area.height};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? text.find(',', start) : text.size();
    // The INT32_MAX limit keeps x + width and y + height far from overflowing 64 bits in the
    // bounds check of runCheckSample. A zero size passes here and is refused there.
    if (end == std::string::npos || !parseInteger(text.substr(start, end - start), 0, INT32_MAX, *fields[i]))
      throw UsageError("--area takes x,y,w,h in whole pixels");
    start = end + 1;
  }
  return area;
}

bool runCheckSample(const ParsedArguments &args, ResultWriter &out) {
  if (!args.has("--area"))
    throw UsageError("check-sample needs --area x,y,w,h");
  const AreaRect area = parseArea(args.value("--area"));
  std::unique_ptr<ImageIO> loaded;
  Image synthetic;
  const Image *source = nullptr;
  if (!loadSearchInput(args, out, loaded, synthetic, source))
    return false;
  // This has to wait for the image, whose size it needs. With a width of 100, x=90 and w=10 reach
  // exactly 100 and pass, while w=11 fails.
  if (area.width < 1 || area.height < 1 || area.x + area.width > source->width ||
      area.y + area.height > source->height)
    throw UsageError("--area must lie inside the image");

  SearchEngine bound;
  const std::unique_ptr<NoiseEngine> &engine = bound.engine;
  Image sample;
  source->copyRectTo(area.x, area.y, area.width, area.height, sample, source->sampleType);
  uint8_t u[3] = {0, 0, 0};
  float amount = 0.0f;
  // The values are reported as they come and do not affect the exit status: the command succeeds
  // whatever the check finds.
  checkNoiseSample(*engine, sample, u[0], u[1], u[2], amount);
  out.addResult(0, "ok");
  out.addString("uniform", std::to_string(u[0]) + " " + std::to_string(u[1]) + " " + std::to_string(u[2]));
  out.addString("noise_amount", fixedText(amount, 4));
  return true;
}

const CommandRegistration kCheckSample({"check-sample", "(IN.tif|IN.jpg | --synthetic SPEC) --area x,y,w,h",
                                        ArgumentRules{{"--area"}, {}, 1, true}, runCheckSample});

} // namespace
