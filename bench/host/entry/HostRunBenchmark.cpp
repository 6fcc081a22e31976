// A complete in-process filter run through the plug-in's entry (Prepare, Start, every Continue,
// Finish) with the recent profile, next to the engine's tile loop alone on the same picture.
#include "apps/testhost/HostTiff.h"
#include "apps/testhost/TestHost.h"
#include "bench/support/Cores.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/MessageBoxes.h"
#include "host/core/PluginEnvironment.h"
#include "host/entry/PluginState.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StringConversion.h"
#include "tests/support/FilterRunDoubles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 2 megapixels keep the ctest run short; ZI_BENCH_FULL_SIZE=1 runs the 8-megapixel picture.
bool fullSize() {
  // Only the presence of the variable counts, so even ZI_BENCH_FULL_SIZE=0 selects the large
  // picture.
  return std::getenv("ZI_BENCH_FULL_SIZE") != nullptr;
}
int64_t width() {
  // The small picture is 1632 x 1224 = 1,997,568 pixels, half of 3264 x 2448 in each direction and
  // so a quarter of its area.
  return fullSize() ? 3264 : 1632;
}
int64_t height() {
  return fullSize() ? 2448 : 1224;
}

// Gives the plug-in a home of its own. The constructor redirects the environment, makes the first
// entry call, and only then writes the recent preset, profile and picture, because their folder
// comes from pluginFolders, which is read after that call.
struct Sandbox {
  std::string base;
  std::string input;
  Sandbox() {
    // The process id keeps the folders of benchmark processes running at the same time apart.
    base = (fs::temp_directory_path() / ("zi-hostrun-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(base + "/portable");
    setenv("HOME", base.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("ZI8PS_PATH", (base + "/portable").c_str(), 1);
    // A platform chosen by the caller is kept; otherwise the toolkit needs no display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    FilterRecord record{};
    int16_t result = 0;
    pluginMainEntry(6, &record, nullptr, &result);
    // Every box of the runs is answered at once.
    setMessageBoxHook([](OSXMessageBox &box) { return automaticAnswer(box); });
    const std::string recent = toStdString(pluginFolders->recentFolder);
    builtInFilterParameters.saveToFile((recent + "/RecentPreset.zpr").c_str());
    DeviceNoiseProfile profile;
    // tileLoopSeconds builds its profile with the same arguments; change both together or the two
    // timings stop being comparable.
    makeMeasuredProfile(profile, 4.0f, 1, 128);
    profile.saveToFile((recent + "/RecentProfile.dnp").c_str(), true);
    writeSettingInt(userSettings, "StartupProfileMode", 3);
    // The picture: the engine's synthetic source in host units.
    Image source;
    makeSyntheticImage(source, width(), height(), kSampleUInt16, false, false);
    HostPicture picture;
    picture.width = static_cast<int32_t>(width());
    picture.height = static_cast<int32_t>(height());
    picture.samples = 3;
    picture.bytesPerSample = 2;
    picture.pixels.resize(static_cast<size_t>(picture.rowBytes() * picture.height));
    for (int64_t i = 0; i < width() * height(); ++i) {
      for (int k = 0; k < 3; ++k) {
        uint16_t v;
        std::memcpy(&v, source.planes[k] + i * 2, 2);
        // Halving brings the engine's 16-bit range into the host's, which ends at 32768: 65535
        // becomes 32767.
        v = static_cast<uint16_t>(v / 2);
        // Planes become interleaved samples of two bytes: pixel 2, channel 1 lands at byte (2 * 3
        // + 1) * 2 = 14.
        std::memcpy(&picture.pixels[static_cast<size_t>(i * 3 + k) * 2], &v, 2);
      }
    }
    input = base + "/in.tif";
    std::string error;
    writeHostTiff(input, picture, error);
  }
  ~Sandbox() {
    // With an error code, remove_all reports a failed removal without throwing a filesystem error
    // out of the destructor.
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

// Built at the first call and shared by both thread settings; the folder is removed at normal
// process exit.
Sandbox &sandbox() {
  static Sandbox instance;
  return instance;
}

int64_t threadsOf(const benchmark::State &state) {
  return state.range(0) == 0 ? std::max<int64_t>(1, benchsupport::coreCount()) : state.range(0);
}

// The engine's tile loop alone: the same profile, preset and picture, planar tiles cut in memory.
double tileLoopSeconds(const Image &source) {
  // The engine is handed pointers to the local profile and preset, so both must live until
  // endTiledFilter.
  NoiseEngine engine;
  DeviceNoiseProfile profile;
  makeMeasuredProfile(profile, 4.0f, 1, 128);
  UserFilterParameters preset = builtInFilterParameters;
  engine.setProfile(&profile);
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  Image input, output;
  // Engine set-up stays outside this time, but cutting the tiles is inside it.
  const auto t0 = std::chrono::steady_clock::now();
  beginTiledFilter(engine, width(), height(), 0, 0, width(), height());
  int64_t ix, iy, iw, ih, ox, oy, ow, oh;
  while (nextTile(engine, ix, iy, iw, ih, ox, oy, ow, oh)) {
    input.allocate(iw, ih, kSampleUInt16, false, false, false);
    for (int k = 0; k < 3; ++k) {
      for (int64_t r = 0; r < ih; ++r) {
        // Source rows are packed at two bytes per sample: with width 1632, ix = 16, iy = 2 and r =
        // 0, the copy starts at byte (2 * 1632 + 16) * 2 = 6560.
        std::memcpy(input.planes[k] + r * iw * 2, source.planes[k] + ((iy + r) * width() + ix) * 2,
                    static_cast<size_t>(iw * 2));
      }
    }
    benchmark::DoNotOptimize(filterTile(engine, input, output, nullptr));
  }
  endTiledFilter(engine);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Argument: threads (0 = all).
void BM_HostRun_RecentProfile(benchmark::State &state) {
  // Taken before the loop, so that building the sandbox is not timed.
  Sandbox &box = sandbox();
  // The count is process-wide state; it also governs the tile loop below and is put back at the
  // end.
  const int64_t savedThreads = processorThreadCount();
  setProcessorThreadCount(threadsOf(state));
  TestHostOptions options;
  options.hostSig = kPhotoshopSignature;
  options.input = box.input;
  options.entry = &pluginMainEntry;
  std::string transcript;
  options.transcript = &transcript;
  options.quiet = true;
  double runSeconds = 0.0;
  int64_t bytesAfterFirstTile = 0;
  for (auto _ : state) {
    // Emptied for each run, so the search below can't match an earlier run's line.
    transcript.clear();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(runTestHost(options));
    runSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::smatch m;
    // Without a matching line the counter keeps its previous value, at first 0.
    if (std::regex_search(transcript, m, std::regex("host-bytes-after-first-tile: (\\d+)"))) {
      bytesAfterFirstTile = std::stoll(m[1]);
    }
  }
  Image source;
  makeSyntheticImage(source, width(), height(), kSampleUInt16, false, false);
  // Runs after the benchmark loop, so it adds nothing to the reported time.
  const double loop = tileLoopSeconds(source);
  const double perRun = runSeconds / static_cast<double>(state.iterations());
  state.counters["megapixels_per_second"] =
      benchmark::Counter(double(width() * height()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  // A loop of 0.8 s in a run of 1.0 s gives 0.8; the remaining 0.2 is the share spent outside the
  // tile loop.
  state.counters["tile_loop_over_run"] = perRun > 0.0 ? loop / perRun : 0.0;
  state.counters["host_bytes_after_first_tile"] = static_cast<double>(bytesAfterFirstTile);
  setProcessorThreadCount(savedThreads);
}
BENCHMARK(BM_HostRun_RecentProfile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
