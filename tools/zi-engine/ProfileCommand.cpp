// zi-engine profile build|prepare|finetune|rebuild: the profile operations of the engine from outside.
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "imageio/ImageIO.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/ProfileReport.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

/// The tool holds the image and a few planes of it: 100 megapixels is a few GB at most.
constexpr int64_t kMaxPixels = int64_t(100) << 20;

// These numbers are written as the result code of the command once an operation has run. A profile
// that fails to load is reported with the file codes named by profileResultName instead.
enum ProfileResult { kResultOk = 0, kResultFailed = 1, kResultCancelled = 2 };

const char *resultName(int code) {
  return code == kResultOk ? "ok" : code == kResultCancelled ? "cancelled" : "failed";
}

// Indexed by the load code, so the order must follow the codes 0 to 6. It has one name more than
// the preset table, "no_sample" at 6.
std::string profileResultName(int code) {
  static const char *const names[] = {"ok",           "cannot_open",   "read_error", "not_a_profile",
                                      "older_version", "newer_version", "no_sample"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

/// Restores the profile thread count the command changes.
struct ThreadsScope {
  // The count is read on construction and put back by the destructor, so it is restored on early
  // returns and also when a UsageError leaves runProfile.
  ThreadsScope() : saved(profilingThreadCount()) {}
  ~ThreadsScope() { setProfilingThreadCount(saved); }
  int64_t saved;
};

struct Rect {
  int64_t x = 0, y = 0, w = 0, h = 0;
};

// Each number is limited to 0 through kMaxPixels, which also keeps the sums x + w and y + h in
// applyArea far from overflowing 64 bits. Whether the area fits the image is checked there, since
// the image size is not known here.
Rect parseArea(const std::string &text) {
  std::vector<int64_t> v;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    int64_t n = 0;
    if (!parseInteger(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0,
                      kMaxPixels, n))
      throw UsageError("--area takes x,y,w,h with whole numbers >= 0");
    v.push_back(n);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  // The count is tested first, so v[2] and v[3] are read only when they exist.
  if (v.size() != 4 || v[2] == 0 || v[3] == 0)
    throw UsageError("--area takes x,y,w,h with a positive width and height");
  return Rect{v[0], v[1], v[2], v[3]};
}

/// The input image: a file or a synthetic one (`patch`, `grid` or the filter's `smooth`). False,
/// with the result lines written, when a file does not load.
bool loadInput(const ParsedArguments &args, size_t subject, std::unique_ptr<ImageIO> &loaded, Image &synthetic,
               const Image *&image, ResultWriter &out) {
  if (args.synthetic) {
    const SyntheticSpec &s = *args.synthetic;
    // The product is taken in 64 bits, since 100000 x 100000 would not fit in 32. The limit is
    // 104,857,600 pixels, so 10240 x 10240 is just allowed.
    if (int64_t(s.width) * s.height > kMaxPixels)
      throw UsageError("profile takes at most 100 megapixels");
    const SampleType type = s.bits == 8 ? kSampleUInt8 : s.bits == 16 ? kSampleUInt16 : kSampleFloat;
    if (s.kind == "smooth")
      makeSyntheticImage(synthetic, s.width, s.height, type, s.grey, false, uint32_t(s.seed));
    else if (!makeProfileFixtureImage(synthetic, s.kind, s.width, s.height, type, s.grey, float(s.mean),
                                      float(s.noise), uint32_t(s.seed)))
      throw UsageError("profile knows the synthetic kinds 'patch', 'grid' and 'smooth'");
    // `image` only points at the caller's object, here `synthetic` and below the one owned by
    // `loaded`, so both must outlive its use.
    image = &synthetic;
    return true;
  }
  // Subject 0 is the action word, so the file has index 1, and a list holding only the action
  // means that no file was given.
  if (args.subjects.size() <= subject)
    throw UsageError("profile " + args.subjects[0] + " needs an image file or --synthetic WxH");
  const std::string &path = args.subjects[subject];
  if (!loadImageFile(path, out, loaded))
    return false;
  image = loaded.get();
  return true;
}

// Result lines are written only on failure. After a success runProfile adds the result of the
// operation itself, so the output carries a single result.
bool loadProfile(const std::string &path, DeviceNoiseProfile &profile, ResultWriter &out) {
  bool needsRebuild = false;
  const int code = profile.loadFromFile(path.c_str(), needsRebuild);
  if (code == kFileDone)
    return true;
  out.addResult(code, profileResultName(code));
  out.addString("message", profileLoadErrorMessage(path, code));
  return false;
}

/// Crops `image` to --area when given; the area must lie inside the image.
const Image *applyArea(const ParsedArguments &args, const Image &image, Image &crop) {
  // Without --area no pixels are copied and the input itself is returned. Otherwise the result
  // points at `crop`, which the caller must keep alive for as long as the engine reads it.
  if (!args.has("--area"))
    return &image;
  const Rect r = parseArea(args.value("--area"));
  // An area may touch the right and bottom edges: in an image 640 wide, x=600 with w=40 passes and
  // w=41 does not.
  if (r.x + r.w > image.width || r.y + r.h > image.height)
    throw UsageError("--area must lie inside the " + std::to_string(image.width) + " x " +
                     std::to_string(image.height) + " image");
  image.copyRectTo(r.x, r.y, r.w, r.h, crop, image.sampleType);
  return &crop;
}

// Options are checked first, then the profile is loaded, then the image, and only then does the
// engine run. The contents of --area and the kind of a synthetic image are checked later, when
// they are used, so those usage errors can come after files have been read.
bool runProfile(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.empty())
    throw UsageError("profile needs build, prepare, finetune or rebuild");
  const std::string action = args.subjects[0];
  // The registration below accepts the options of all four actions together, so each action has to
  // refuse here those that it does not use. The limit is `subjects + 1` because the action word
  // counts as a subject: "build a b" has three and is refused.
  const auto allow = [&](std::initializer_list<const char *> options, size_t subjects, bool synthetic) {
    for (const auto &entry : args.values) {
      bool known = false;
      for (const char *o : options)
        known = known || entry.first == o;
      if (!known)
        throw UsageError("profile " + action + " does not take " + entry.first);
    }
    if (args.subjects.size() > subjects + 1)
      throw UsageError("profile " + action + " takes at most " + std::to_string(subjects) + " file");
    if (args.synthetic && !synthetic)
      throw UsageError("profile " + action + " takes no --synthetic");
  };
  if (action == "build")
    allow({"--area", "--out", "--threads"}, 1, true);
  else if (action == "prepare")
    allow({"--profile", "--mode", "--threads", "--stop-at", "--out"}, 1, true);
  else if (action == "finetune")
    allow({"--profile", "--area", "--out", "--stop-at"}, 1, true);
  else if (action == "rebuild")
    allow({"--out", "--threads"}, 1, false);
  else
    throw UsageError("profile knows build, prepare, finetune and rebuild");

  // Must be created before the count is changed, or it would save the new value. It lives to the
  // end of the function and so covers the whole engine run.
  ThreadsScope threadsScope;
  if (args.has("--threads"))
    setProfilingThreadCount(args.integer("--threads", 1, 1, kMaxProcessorCount));
  // -1 means that the option was not given, which keeps 0 usable as a real stopping point.
  double stopAt = -1.0;
  if (args.has("--stop-at")) {
    const std::string text = args.value("--stop-at");
    char *end = nullptr;
    stopAt = std::strtod(text.c_str(), &end);
    // Written as a negated range so that "nan" is refused too; testing for below 0 or above 1
    // would let it through, as both comparisons are false for a NaN.
    if (text.empty() || *end != '\0' || !(stopAt >= 0.0 && stopAt <= 1.0))
      throw UsageError("--stop-at takes a progress between 0 and 1");
  }
  if ((action == "build" && !args.has("--out")) || ((action == "prepare" || action == "finetune") && !args.has("--profile")))
    throw UsageError(action == "build" ? "profile build needs --out P.dnp" : "profile " + action + " needs --profile P.dnp");
  if (action == "finetune" && !args.has("--area"))
    throw UsageError("profile finetune needs --area x,y,w,h");
  // The default of 0 is also a valid mode, so the value cannot show whether the option was
  // present; the check below asks args.has for that.
  const int64_t mode = args.integer("--mode", 0, 0, 1);
  if (action == "prepare" && !args.has("--mode"))
    throw UsageError("profile prepare needs --mode 0|1");

  // Declared before the engine, which receives a raw pointer to it. Locals are destroyed in
  // reverse order, so the engine goes first and never holds a pointer to a destroyed profile.
  auto profile = std::make_unique<DeviceNoiseProfile>();
  // The profile comes from the file argument for rebuild and from --profile for prepare and
  // finetune; build starts with a fresh one.
  if (action == "rebuild") {
    if (args.subjects.size() != 2)
      throw UsageError("profile rebuild needs the profile file");
    if (!loadProfile(args.subjects[1], *profile, out))
      return false;
  } else if (action != "build" && !loadProfile(args.value("--profile"), *profile, out)) {
    return false;
  }
  std::unique_ptr<ImageIO> loaded;
  Image synthetic, crop;
  // Stays null for rebuild, whose branch below is the only one that does not dereference it.
  const Image *image = nullptr;
  if (action != "rebuild" && !loadInput(args, 1, loaded, synthetic, image, out))
    return false;

  auto engine = std::make_unique<NoiseEngine>();
  engine->setProfile(profile.get());
  bool ok = false;
  {
    // Empty without --stop-at. It is tied to this block, so it is destroyed before the outcome is
    // read and before the engine goes away.
    std::unique_ptr<StopAtProgress> stop;
    if (stopAt >= 0.0)
      stop = std::make_unique<StopAtProgress>(*engine, float(stopAt));
    if (action == "build")
      ok = engine->buildProfile(*applyArea(args, *image, crop), true);
    else if (action == "prepare")
      ok = engine->prepareProfile(*image, static_cast<int32_t>(mode), nullptr);
    else if (action == "finetune")
      ok = engine->fineTune(*applyArea(args, *image, crop), nullptr);
    else
      ok = engine->rebuildProfile();
  }
  // Success is tested first, so a run that finished is reported as ok whatever isCancelled says;
  // cancellation only tells the two kinds of unsuccessful run apart.
  const int code = ok ? kResultOk : engine->isCancelled() ? kResultCancelled : kResultFailed;
  out.addResult(code, resultName(code));
  out.addInteger("undo_available", profile->levels.undoAvailable);
  // The summary is printed after a failed or cancelled run as well, showing the state in which the
  // operation left the profile. Such a profile is not saved.
  addProfileSummary(*profile, out);
  if (!ok)
    return false;
  const std::string path = args.value("--out");
  // For prepare, finetune and rebuild --out is optional; without it the result is only printed and
  // the loaded file stays as it was.
  if (path.empty())
    return true;
  const int saved = profile->saveToFile(path.c_str(), true);
  // The result line already written describes the operation, not the save. A failed save shows up
  // as the extra message and the false return.
  if (saved != 0) {
    out.addString("message", profileSaveErrorMessage(path, saved));
    return false;
  }
  out.addString("out", path);
  return true;
}

// The option list is the union over the four actions, narrowed by `allow` in runProfile. The 2
// covers the action word and one file.
const CommandRegistration kProfile(
    {"profile",
     "build (IN | --synthetic WxH[:kind=patch|grid][:mean=M][:noise=SIGMA]) [--area x,y,w,h] --out P.dnp | "
     "prepare (IN | --synthetic WxH:kind=grid:noise=SIGMA) --profile P.dnp --mode 0|1 [--threads N] "
     "[--stop-at 0.5] [--out P2.dnp] | finetune IN --profile P.dnp --area x,y,w,h [--out P2.dnp] | "
     "rebuild P.dnp [--out P2.dnp]",
     ArgumentRules{{"--area", "--out", "--profile", "--mode", "--threads", "--stop-at"}, {}, 2, true},
     runProfile});

} // namespace
