// zi-engine filter: a whole image or the host's tile loop through the processor filter runs.
#include "engine/foundation/Checksums.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPUDriverStartup.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/GPUManager.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "engine/profiles/UserFilterParameters.h"
#include "imageio/ImageIO.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/SceneFixtures.h"
#include "tools/zi-engine/Command.h"
#include "tools/zi-engine/PresetFields.h"
#include "tools/zi-engine/GpuLayerScope.h"
#include "tools/zi-engine/ProfileSearchInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The tool holds the source, the output and one tile: 100 megapixels is a few GB at most.
constexpr int64_t kMaxPixels = int64_t(100) << 20;

// The code is used as an index, so the order of the names has to follow the numeric result codes.
// A code outside the table gives "unknown" instead of reading past it.
std::string profileResultName(int code) {
  static const char *const names[] = {"ok",           "cannot_open",   "read_error", "not_a_profile",
                                      "older_version", "newer_version", "no_sample"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

/// Restores the process-wide settings the command changes.
struct SettingsScope {
  // Takes the values on construction, so the object must exist before runFilter changes them. The
  // destructor then puts them back on every way out of the function, early returns and exceptions
  // included.
  SettingsScope()
      : threads(processorThreadCount()), profileThreads(profilingThreadCount()),
        devices(liveGPUSettings.enabledDeviceCount) {}
  ~SettingsScope() {
    setProcessorThreadCount(threads);
    setProfilingThreadCount(profileThreads);
    liveGPUSettings.enabledDeviceCount = devices;
  }
  int64_t threads;
  int64_t profileThreads;
  uint8_t devices;
};

/// Copies the w x h rectangle at (sx, sy) of `from` to (dx, dy) of `to`, colour planes only.
void copyRect(const Image &from, int64_t sx, int64_t sy, Image &to, int64_t dx, int64_t dy, int64_t w, int64_t h) {
  // Rows are packed without padding, so a sample's byte offset is (y * width + x) * bps: with
  // 2-byte samples, width 100, x 10 and y 3 it is 620. The same sample size is used for both
  // images, so they must agree in it, and the caller must keep both rectangles inside their
  // images.
  const int64_t bps = from.bytesPerSample;
  const int planes = from.gray && to.gray ? 1 : 3;
  for (int k = 0; k < planes; ++k)
    for (int64_t r = 0; r < h; ++r)
      std::memcpy(to.planes[k] + ((dy + r) * to.width + dx) * bps, from.planes[k] + ((sy + r) * from.width + sx) * bps,
                  static_cast<size_t>(w * bps));
}

/// Chained checksum of the colour planes (one plane for a grey image).
uint32_t outputChecksum(const Image &image) {
  const uint64_t bytes = static_cast<uint64_t>(image.width * image.height * image.bytesPerSample);
  uint32_t sum = 0;
  const int planes = image.gray ? 1 : 3;
  for (int k = 0; k < planes; ++k) {
    const uint32_t part = blockChecksum(image.planes[k], bytes);
    // Multiplying before adding makes the order of the planes count: parts 1, 2, 3 give 1, then
    // 33, then 1026. The sum wraps modulo 2^32.
    sum = sum * 31u + part;
  }
  return sum;
}

// Low byte first, whatever the byte order of the machine: 0x0102 becomes 02 01. Bits above the
// lowest 16 are dropped, which put32 relies on when it splits its value.
void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

/// Writes an uncompressed little-endian TIFF, interleaved pixels after the header and one directory
/// after them, through a temporary in the same folder renamed over `path`.
bool writeTiff(const std::string &path, const Image &image) {
  const int64_t spp = image.gray ? 1 : 3;
  const int64_t bps = image.bytesPerSample;
  const uint64_t pixelBytes = uint64_t(image.width * image.height * spp * bps);
  // Classic TIFF stores offsets in 32 bits. The check leaves 4096 bytes of room for the directory
  // and its arrays and comes before the buffer is allocated, so an oversized image fails early.
  if (8 + pixelBytes + 4096 > 0xFFFFFFFFull)
    return false;
  // Planes become interleaved pixels: sample k of pixel i lands at (i * spp + k) * bps. For 16-bit
  // colour, the second sample of pixel 2 starts at byte (2 * 3 + 1) * 2 = 14.
  std::vector<uint8_t> pixels(static_cast<size_t>(pixelBytes));
  for (int64_t i = 0; i < image.width * image.height; ++i)
    for (int64_t k = 0; k < spp; ++k)
      std::memcpy(&pixels[size_t((i * spp + k) * bps)], image.planes[k] + i * bps, size_t(bps));

  // TIFF wants the directory at an even offset, so an odd amount of pixel data is followed by one
  // filler byte. A 5 x 3 grey 8-bit image has 15 bytes, which puts the directory at 8 + 15 + 1 =
  // 24.
  const uint32_t dirOffset = uint32_t(8 + pixelBytes + (pixelBytes & 1));
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // The directory takes 2 bytes for its entry count, 12 for each of 11 entries and 4 for the
  // offset of the next directory. The 11 must match the length of the list below; adding an entry
  // without changing it would make both array offsets wrong.
  const uint32_t bitsOffset = dirOffset + 2 + 12 * 11 + 4; // 3 shorts after the directory
  const uint32_t bits = uint32_t(bps * 8);
  // Entries stay in ascending tag order, as TIFF requires. A value field has 4 bytes, so one short
  // fits in it directly, but the three shorts of a colour image take 6 and are reached through an
  // offset. The pixel data is a single strip that starts right after the 8-byte header.
  std::vector<Entry> entries = {
      {256, 4, 1, uint32_t(image.width)},
      {257, 4, 1, uint32_t(image.height)},
      {258, 3, uint32_t(spp), spp == 1 ? bits : bitsOffset},
      {259, 3, 1, 1},
      {262, 3, 1, spp == 1 ? 1u : 2u},
      {273, 4, 1, 8},
      {277, 3, 1, uint32_t(spp)},
      {278, 4, 1, uint32_t(image.height)},
      {279, 4, 1, uint32_t(pixelBytes)},
      {284, 3, 1, 1},
      {339, 3, uint32_t(spp), spp == 1 ? (image.sampleType == kSampleFloat ? 3u : 1u) : bitsOffset + 6},
  };
  // Built in file order: filler byte, entry count, entries, next-directory offset, then the
  // arrays. The filler must be added under the same condition that dirOffset uses, or the
  // directory would not be where the header says.
  std::vector<uint8_t> tail;
  if (pixelBytes & 1)
    tail.push_back(0);
  put16(tail, uint16_t(entries.size()));
  for (const Entry &e : entries) {
    put16(tail, e.tag);
    put16(tail, e.type);
    put32(tail, e.count);
    put32(tail, e.value); // a SHORT value sits in the low half, little-endian
  }
  // A next-directory offset of zero marks this directory as the last.
  put32(tail, 0);
  // The three bit depths come first and the three sample formats after them. They take 6 bytes,
  // which is why the format entry points to bitsOffset + 6.
  if (spp == 3) {
    for (int k = 0; k < 3; ++k)
      put16(tail, bits);
    for (int k = 0; k < 3; ++k)
      put16(tail, image.sampleType == kSampleFloat ? 3 : 1);
  }
  // "II" declares little-endian order and 42 is TIFF's fixed identifying number. With the 4-byte
  // directory offset the header comes to 8 bytes, the start assumed for the pixels above.
  std::vector<uint8_t> head = {'I', 'I', 42, 0};
  put32(head, dirOffset);

  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file)
      return false;
    file.write(reinterpret_cast<const char *>(head.data()), std::streamsize(head.size()));
    file.write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
    file.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
    // A write error has to be found before the rename, or a truncated file could replace a good
    // one.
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

/// One fault of --inject-gpu-error: the N-th call (from 1) at a site of the fault seam.
struct InjectedFault {
  GPUFaultSite site;
  int64_t nth;
};

/// --inject-gpu-error SITE:N with the sites launch, copy, alloc and release (repeatable, one per site).
InjectedFault parseInjectedFault(const std::string &text) {
  // Without a colon, find returns npos and the whole text becomes the name. The condition below
  // tests for that first, so the substr call for the number runs only when a colon exists.
  // "launch:3" gives the site launch and the number 3.
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const bool known = name == "launch" || name == "copy" || name == "alloc" || name == "release";
  int64_t nth = 0;
  if (colon == std::string::npos || !known || !parseInteger(text.substr(colon + 1), 1, 1000000000, nth))
    throw UsageError("--inject-gpu-error takes launch:N, alloc:N, copy:N or release:N with N from 1");
  // Release can be the fallback here because the check above has already rejected names other than
  // the four.
  const GPUFaultSite site = name == "launch"  ? GPUFaultSite::launch
                            : name == "copy"  ? GPUFaultSite::copy
                            : name == "alloc" ? GPUFaultSite::allocation
                                              : GPUFaultSite::release;
  return {site, nth};
}

/// Reads the engine's progress every 50 ms, as the task's timer does, and tells whether it ever fell.
/// The wait wakes at `finish`, so the poller adds nothing to the timed run.
class ProgressPoller {
public:
  // The thread takes a first reading before its loop, so a fall is judged against the progress at
  // the start of polling. A dip that recovers between two readings goes unseen.
  explicit ProgressPoller(const NoiseEngine &engine)
      : m_thread([this, &engine] {
          float last = readProgressCounter(&engine);
          std::unique_lock<std::mutex> lock(m_mutex);
          while (!m_done) {
            // The mutex is released only while waiting, which is when finish() can set the flag.
            // The predicate catches a flag set before the wait began. One more reading follows the
            // wake-up, so the last progress value is compared too.
            m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
            const float now = readProgressCounter(&engine);
            if (now < last)
              m_fell = true;
            last = now;
          }
        }) {}
  // Covers leaving the scope by an exception: destroying a thread that is still joinable would
  // terminate the process.
  ~ProgressPoller() { finish(); }
  ProgressPoller(const ProgressPoller &) = delete;
  ProgressPoller &operator=(const ProgressPoller &) = delete;
  /// Joins the poller; true when the progress never fell.
  bool finish() {
    {
      // The lock is dropped before the join below. Holding it there would deadlock, since the
      // poller needs the mutex to return from its wait.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_one();
    // Makes a second call harmless: runFilter calls finish() itself and the destructor calls it
    // again.
    if (m_thread.joinable())
      m_thread.join();
    return !m_fell.load();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::atomic<bool> m_fell{false};
  // Declared last so that the mutex, the condition variable and both flags are constructed before
  // the thread that uses them starts.
  std::thread m_thread;
};

// Checks the arguments, loads profile, preset and image, sets up the engine, runs the filter once
// or more and reports. Bad arguments throw UsageError; false covers failed loading, a missing GPU,
// a stopped run and a failed write of the output.
bool runFilter(const ParsedArguments &args, ResultWriter &out) {
  // A synthetic spec excludes a file argument; without one, exactly one file is needed.
  if (args.synthetic ? !args.subjects.empty() : args.subjects.size() != 1)
    throw UsageError("filter needs one image file or --synthetic WxH");
  if (args.has("--whole") && args.has("--tiled"))
    throw UsageError("filter takes --whole or --tiled, not both");
  if (args.has("--gpu-budget") && !args.has("--tiled"))
    throw UsageError("--gpu-budget belongs to --tiled");
  // Whole-image filtering is the default when neither mode is given.
  const bool tiled = args.has("--tiled");
  const int64_t threads = args.integer("--threads", std::max(1u, std::thread::hardware_concurrency()), 1,
                                       kMaxProcessorCount);
  const bool useGpu = args.has("--gpu");
  for (const char *option : {"--memory-percent", "--slots-per-device", "--gpu-only", "--inject-gpu-error"})
    if (args.has(option) && !useGpu)
      throw UsageError(std::string(option) + " goes with --gpu");
  if (useGpu && args.has("--gpu-budget"))
    throw UsageError("--gpu-budget pretends a device: not with --gpu");
  const int64_t memoryPercent = args.integer("--memory-percent", 5, 5, 100);
  const int64_t slotsPerDevice = args.integer("--slots-per-device", 1, 1, 2);
  const int64_t runs = args.integer("--runs", 1, 1, 100);
  std::vector<InjectedFault> faults;
  for (const std::string &text : args.repeated("--inject-gpu-error"))
    faults.push_back(parseInjectedFault(text));
  // A negative value means that no stop was asked for, since the option accepts only 0 to 1.
  double stopAt = -1.0;
  if (args.has("--stop-at")) {
    const std::string text = args.value("--stop-at");
    char *end = nullptr;
    stopAt = std::strtod(text.c_str(), &end);
    // The end pointer must reach the terminator, so "0.5x" is refused. Empty text needs its own
    // test because strtod stops at the terminator there as well. The negated range also refuses
    // NaN, which fails both comparisons.
    if (text.empty() || *end != '\0' || !(stopAt >= 0.0 && stopAt <= 1.0))
      throw UsageError("--stop-at takes a progress between 0 and 1");
  }

  // The profile has three possible sources: "auto" fills it from the image further down,
  // "measured:SIGMA" builds it from a noise deviation, and other text is a file path. Without
  // --profile it stays as constructed.
  auto profile = std::make_unique<DeviceNoiseProfile>();
  const bool autoProfiled = args.value("--profile") == "auto";
  if (args.has("--profile") && !autoProfiled) {
    const std::string path = args.value("--profile");
    // rfind from position 0 is a test for the prefix, whose 9 characters are then cut off:
    // "measured:2.5" leaves "2.5".
    if (path.rfind("measured:", 0) == 0) {
      const std::string text = path.substr(9);
      char *end = nullptr;
      const double sigma = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(sigma > 0.0 && sigma <= 1000.0))
        throw UsageError("--profile measured:SIGMA takes a noise deviation above 0");
      makeMeasuredProfile(*profile, static_cast<float>(sigma), 0);
    } else {
      bool needsRebuild = false;
      const int code = profile->loadFromFile(path.c_str(), needsRebuild);
      if (code != kFileDone) {
        out.addResult(code, profileResultName(code));
        out.addString("message", profileLoadErrorMessage(path, code));
        return false;
      }
    }
  }
  auto preset = std::make_unique<UserFilterParameters>();
  if (!loadPresetArgument(args, out, *preset))
    return false;

  std::unique_ptr<ImageIO> loaded;
  Image synthetic;
  // source points either to the local synthetic image or to the one owned by loaded. Both live
  // until the function returns, so the pointer stays valid for the runs and the final comparison.
  const Image *source = &synthetic;
  if (args.synthetic) {
    const SyntheticSpec &s = *args.synthetic;
    // Widened before multiplying so that large sides cannot overflow. The limit is 104,857,600
    // pixels, which 10240 x 10240 just meets.
    if (int64_t(s.width) * s.height > kMaxPixels)
      throw UsageError("filter takes at most 100 megapixels");
    makeSearchSynthetic(s, synthetic);
  } else {
    const std::string &path = args.subjects[0];
    if (!loadImageFile(path, out, loaded))
      return false;
    source = loaded.get();
  }

  // Declared before the GPU scope and the engine, so it is destroyed after both and the old
  // settings return only once they are gone.
  SettingsScope settings;
  setProcessorThreadCount(threads);
  setProfilingThreadCount(threads);
  if (args.has("--gpu-budget"))
    liveGPUSettings.enabledDeviceCount = 1;

  // Created before the engine and therefore destroyed after it. It stays null without --gpu.
  std::unique_ptr<GpuLayerScope> gpu;
  if (useGpu) {
    gpu = std::make_unique<GpuLayerScope>("zi-engine filter", args.openCLCpu, uint64_t(memoryPercent),
                                          uint64_t(slotsPerDevice), args.has("--gpu-only"));
    if (!gpu->usable()) {
      out.addString("message", "no GPU device");
      out.addResult(1, "failed");
      return false;
    }
  }

  auto engine = std::make_unique<NoiseEngine>();
  // The engine is given raw pointers to the profile and the preset. Both are declared earlier in
  // this function and so outlive it.
  engine->setProfile(profile.get());
  engine->setFilterParameters(preset.get());
  engine->setBaseTable(&baseChannelSettings);
  engine->clearGpuErrorFlag();
  // As on the task's engine threads: device items record events and poll, so the progress moves
  // while an item runs.
  if (useGpu)
    engine->noGpuProgressThread = 0;
  if (autoProfiled) {
    // As the host path without the editor window: Auto Profile, then preparation in mode 0 (the
    // profile was made from this image).
    FlatAreaReport report;
    const int32_t result = autoProfile(*engine, *source, false, &report);
    addAutoProfileResults(out, "auto_profile.", result, report, readProgressCounter(engine.get()));
    if (!autoProfileBuilt(result))
      return false;
    // Preparation needs the profile that autoProfile has just built, so it comes after the success
    // check. Profiles from a file or from a measured deviation skip this block.
    if (!engine->prepareProfile(*source, 0, nullptr)) {
      out.addString("message", "profile preparation was stopped");
      return false;
    }
  }

  Image output;
  // These values are reset or overwritten in each run, so the report describes the last one. Only
  // gpuErrorRuns adds up over the runs.
  int64_t tiles = 0;
  int64_t largestTile = 0;
  bool ok = true;
  bool monotonic = true;
  float progress = 0.0f;
  int64_t gpuErrorRuns = 0;
  double seconds = 0.0;
  for (int64_t run = 0; run < runs && ok; ++run) {
    // Every run starts from zero with the fault armed afresh, as a new image in the same process.
    resetProgressCounter(engine.get());
    engine->clearGpuErrorFlag();
    resetGpuFilterRunCounters();
    if (!faults.empty()) {
      // The call counts go back to zero before arming, so that N is counted from the start of this
      // run and not from the first run of the process.
      resetGPUSiteCallCounts();
      for (const InjectedFault &fault : faults)
        injectGPUFault(fault.site, uint64_t(fault.nth), false);
    }
    tiles = 0;
    largestTile = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!tiled) {
      std::unique_ptr<StopAtProgress> stop;
      if (stopAt >= 0.0)
        stop = std::make_unique<StopAtProgress>(*engine, float(stopAt));
      // Started after the progress counter was reset, so that the drop to zero between runs is not
      // taken for a fall. finish() joins the thread before the final progress is read.
      ProgressPoller poller(*engine);
      ok = filterAll(*engine, *source, output, source->sampleType);
      monotonic = poller.finish();
      stop.reset();
      progress = readProgressCounter(engine.get());
    } else {
      // The tiles are pasted into this image, so it needs its full size before the first one
      // arrives.
      output.allocate(source->width, source->height, source->sampleType, source->gray, false, false);
      beginTiledFilter(*engine, source->width, source->height, 0, 0, source->width, source->height);
      int64_t ix, iy, iw, ih, ox, oy, ow, oh;
      Image input, tileOut;
      // The i values give the rectangle that is read, the o values the part of the image that this
      // tile supplies. Testing ok first means that no further tile is requested after a stop.
      while (ok && nextTile(*engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
        largestTile = std::max(largestTile, iw * ih);
        input.allocate(iw, ih, source->sampleType, source->gray, false, false);
        copyRect(*source, ix, iy, input, 0, 0, iw, ih);
        {
          // The stop falls at the first stop check of the first tile after the progress passes the mark.
          std::unique_ptr<StopAtProgress> stop;
          // This tile's own share is subtracted before comparing. With an output part of 500 x 500
          // in a 1000 x 1000 image the share is 0.25, so --stop-at 0.5 takes effect once
          // tileProgress reaches 0.75.
          if (stopAt >= 0.0 &&
              tileProgress(*engine) - float(ow * oh) / float(source->width * source->height) >= float(stopAt))
            stop = std::make_unique<StopAtProgress>(*engine, -1.0f);
          ok = filterTile(*engine, input, tileOut, nullptr);
        }
        // The output part is found in the tile by subtracting the input origin: with ix = 448 and
        // ox = 512, copying starts at column 64. A stopped tile is neither pasted nor counted,
        // though it has already entered largestTile.
        if (ok) {
          copyRect(tileOut, ox - ix, oy - iy, output, ox, oy, ow, oh);
          ++tiles;
          progress = tileProgress(*engine);
        }
      }
      // Also reached after a stopped tile, so that each beginTiledFilter has its matching end.
      endTiledFilter(*engine);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read here because the next run clears the flag.
    gpuErrorRuns += engine->gpuErrorFlag.load() != 0 ? 1 : 0;
    // A fault whose N-th call did not come would otherwise stay armed after the run.
    if (!faults.empty())
      clearGPUFaults();
  }

  const bool cancelled = !ok;
  // Any run that ended with ok false is reported as cancelled with code 2. The measurements below
  // are still written for it.
  out.addResult(cancelled ? 2 : 0, cancelled ? "cancelled" : "ok");
  out.addInteger("width", source->width);
  out.addInteger("height", source->height);
  out.addInteger("sample_type", source->sampleType);
  out.addInteger("threads", threads);
  out.addString("mode", tiled ? "tiled" : "whole");
  out.addInteger("tile_side", engine->tileSide);
  out.addInteger("tile_border", engine->tileBorder);
  out.addInteger("levels", requiredFilterLevels(*preset, false));
  out.addInteger("tiles", tiles);
  out.addString("progress", fixed(progress, 4));
  out.addInteger("gpu_error_flag", engine->gpuErrorFlag.load());
  if (runs > 1) {
    out.addInteger("runs", runs);
    out.addInteger("gpu_error_runs", gpuErrorRuns);
  }
  if (tiled)
    out.addInteger("largest_tile_pixels", largestTile);
  if (useGpu) {
    const GpuFilterRunCounters &counters = gpuFilterRunCounters();
    out.addInteger("gpu_items", counters.items.load());
    out.addInteger("device_error_count", int64_t(deviceErrorCounts[0]));
    out.addInteger("device_enabled", liveGPUSettings.deviceEnabled[0]);
    // The capacity can be zero, for instance if nothing ran on the device; the ratio is then given
    // as 0.
    const int64_t capacity = counters.capacity.load();
    out.addString("peak_device_bytes_per_pixel",
                  fixed(capacity > 0 ? double(counters.peakBlockBytes.load()) / double(capacity) : 0.0, 1));
  }
  if (!tiled)
    out.addInteger("progress_monotonic", monotonic ? 1 : 0);
  out.addString("seconds", fixed(seconds, 3));
  out.addString("megapixels_per_second",
                fixed(double(source->width * source->height) / 1e6 / std::max(seconds, 1e-9), 2));
  // The output of a stopped run is incomplete, so it is neither examined nor saved.
  if (cancelled)
    return false;
  const DamagedSamples damaged = countDamagedSamples(output);
  out.addInteger("nonfinite_samples", damaged.nonFinite);
  out.addInteger("zero_pixels", damaged.zeroPixels);
  if (args.synthetic && args.synthetic->kind == "scene" && args.synthetic->noise > 0.0) {
    // The same scene without its noise is what the filter should come close to.
    SyntheticSpec cleanScene = *args.synthetic;
    // Only the noise changes, so size, seed and the other settings give the same scene and the
    // images can be compared pixel by pixel.
    cleanScene.noise = 0.0;
    Image clean;
    makeSearchSynthetic(cleanScene, clean);
    out.addString("psnr_input", fixed(colourPsnr(*source, clean), 3));
    out.addString("psnr_output", fixed(colourPsnr(output, clean), 3));
  }
  // Added before the file is written, so the checksum is reported even if saving fails.
  out.addInteger("output_checksum", outputChecksum(output));
  const std::string path = args.value("--out");
  if (path.empty())
    return true;
  if (!writeTiff(path, output)) {
    out.addString("message", "cannot write " + path);
    return false;
  }
  out.addString("out", path);
  return true;
}

// --inject-gpu-error stands in a list of its own because it may be repeated; runFilter reads it
// through args.repeated.
const CommandRegistration kFilter(
    {"filter",
     "(IN.tif|IN.jpg | --synthetic WxH[:bits=8|16|32][:grey][:alpha][:seed=N][:kind=smooth|scene]) "
     "[--profile P.dnp | --profile measured:SIGMA | --profile auto] [--preset S.zpr|base] [--threads N] "
     "[--whole | --tiled [--gpu-budget]] [--stop-at 0.5] [--out OUT.tif] [--runs R] "
     "[--gpu [--memory-percent P] [--slots-per-device 1|2] [--gpu-only] [--inject-gpu-error launch:N|alloc:N|copy:N|release:N]...]",
     ArgumentRules{{"--profile", "--preset", "--threads", "--stop-at", "--out", "--memory-percent",
                    "--slots-per-device", "--runs"},
                   {"--whole", "--tiled", "--gpu-budget", "--gpu", "--gpu-only"},
                   1,
                   true,
                   {"--inject-gpu-error"}},
     runFilter});

} // namespace
