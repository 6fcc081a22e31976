// Start, Continue and Finish in process, driven by the test host's record and tile loop: editor
// stubs, engine stops, refused memory, the EXIF and XMP hand-over and the recent names.
#include "apps/testhost/HostTiff.h"
#include "apps/testhost/TestHost.h"
#include "engine/foundation/SystemAllocatorSeam.h"
#include "engine/operations/FilterRuns.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "host/entry/EditorSeam.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/widgets/MessageBoxes.h"
#include "host/core/PluginEnvironment.h"
#include "host/entry/PluginState.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StringConversion.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/NoisePlanes.h"

#include <QSettings>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// One portable folder for the whole process: the environment is set up once per load.
std::string g_base;
// This runs during static initialisation, before main and so before the first pluginMainEntry
// call, because the folders and variables must exist when the plug-in sets up its environment. The
// process id in the name keeps test processes running side by side apart. The exit handler is
// registered after g_base was constructed, so it runs before g_base is destroyed and can still use
// the path; the error_code overload keeps a failed removal from throwing during exit.
const bool kSandbox = [] {
  g_base = (fs::temp_directory_path() / ("zi-pluginstart-" + std::to_string(getpid()))).string();
  fs::create_directories(g_base + "/portable");
  setenv("HOME", g_base.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_base + "/.config").c_str(), 1);
  setenv("ZI8PS_PATH", (g_base + "/portable").c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
  });
  return true;
}();

// Filled by the box inspector that SetUp installs and emptied before each test, so within one test
// the texts of several runs pile up in the order the boxes appeared.
std::vector<std::string> g_messages;
// Answers the run's boxes; its texts land in g_messages.
std::unique_ptr<ModalRecorder> g_recorder;

// The transcript is matched as plain text, so a needle also hits longer numbers: "result: -1" is
// found in "result: -128". Where that matters, the needle has to end with the line break.
struct RunResult {
  int status = -1;
  std::string out;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa". An absent needle gives 0.
  int count(const std::string &needle) const {
    int n = 0;
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }
  bool has(const std::string &needle) const { return out.find(needle) != std::string::npos; }
};

// Splits at white space and knows no quoting, so a path handed to run() must not contain blanks.
std::vector<std::string> splitArgs(const std::string &args) {
  std::vector<std::string> parts;
  std::istringstream in(args);
  std::string part;
  while (in >> part) {
    parts.push_back(part);
  }
  return parts;
}

// A noisy picture: two flat halves and a soft ramp, seeded noise in host units.
HostPicture noisyPicture(int32_t width, int32_t height, int32_t samples, uint32_t seed = 7) {
  HostPicture p;
  p.width = width;
  p.height = height;
  p.samples = samples;
  p.bytesPerSample = 2;
  p.pixels.resize(static_cast<size_t>(p.rowBytes()) * height);
  // A fixed seed makes the picture the same on each run, so a result can be compared with an input
  // that is built only once.
  GaussianNoise noise(seed);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t k = 0; k < samples; ++k) {
        // The ramp runs down the picture and adds less than 2000 to either half. In a 200 x 150
        // picture, the pixel at x = 10, y = 75 has the base 9000 + 2000 * 75 / 150 = 10000. With a
        // width of 1 the left half is empty, because 1 / 2 is 0, and the whole column starts from
        // 20000.
        const double base = (x < width / 2 ? 9000.0 : 20000.0) + 2000.0 * y / std::max(1, height);
        const double v = std::clamp(base + 300.0 * noise.next(), 0.0, 32768.0);
        const auto s = static_cast<uint16_t>(v);
        // The samples are interleaved in a byte buffer, hence the factor 2 on the index and the
        // copy by memcpy instead of a write through a uint16_t pointer.
        std::memcpy(&p.pixels[((static_cast<size_t>(y) * width + x) * samples + k) * 2], &s, 2);
      }
    }
  }
  return p;
}

/// An editor stub: runs `body` with the task, then applies or cancels.
class StubEditor final : public TaskEditorWindow {
public:
  // The task is held by reference and belongs to the run, so the stub may not be used after the
  // run has deleted it.
  StubEditor(ZITask &task, std::function<void(ZITask &)> body, bool apply)
      : m_task(task), m_body(std::move(body)), m_apply(apply) {}
  // Stands in for the whole modal loop: it returns at once, without waiting for input. An empty
  // body is allowed and leaves only the decision to apply or cancel.
  void runModal() override {
    if (m_body) {
      m_body(m_task);
    }
    // Set after the body, so that whatever the body did to the task, the outcome is the one the
    // test asked for.
    m_task.applied = m_apply;
  }

private:
  ZITask &m_task;
  std::function<void(ZITask &)> m_body;
  bool m_apply;
};

// The factory keeps its own copies of the flag and the body, so it may be called after this
// function has returned, and once for each window. Whatever the body captures by reference must
// outlive the runs that use it. The factory stays in place for later runs of the same test until
// another one replaces it; SetUp and TearDown take it out.
void installStub(bool apply, std::function<void(ZITask &)> body = {}) {
  setTaskEditorFactoryForTesting([apply, body](ZITask &task) -> std::unique_ptr<TaskEditorWindow> {
    return std::make_unique<StubEditor>(task, body, apply);
  });
}

// Refuses, while switched on, the system requests for planes of the listed byte sizes (one plane or
// three in one block, with the allocator's header and alignment); everything else goes to malloc.
std::atomic<bool> g_refuse{false};
// Byte sizes, not pixel counts. The list is not cleared between tests, so a test assigns its own
// before it switches g_refuse on.
std::vector<uint64_t> g_refusedPlanes;
// Matches by size alone, since a request does not say what it is for. For the 200 x 150 plane of
// 60000 bytes it refuses 60000 to 60128 and, for three planes in one block, 180000 to 180128.
// Another request that happens to fall into such a range is refused as well, so the listed sizes
// should stay clear of the buffers a test still needs.
void *refusingAllocate(uint64_t size) {
  if (g_refuse.load()) {
    for (const uint64_t plane : g_refusedPlanes) {
      if ((size >= plane && size <= plane + 128) || (size >= 3 * plane && size <= 3 * plane + 128)) {
        return nullptr;
      }
    }
  }
  return std::malloc(size);
}

// Source regions of a 200 x 150 image: whole, then three shrinks of 16.5 % per side.
constexpr uint64_t kPlane16(int64_t w, int64_t h) {
  // Two bytes per sample: 134 x 101 gives 27068 bytes.
  return static_cast<uint64_t>(w * h * 2);
}
// Each shrink takes 16.5 % off both ends and truncates the edges. 200 loses 33 at either end and
// leaves 33 to 167, which is 134 wide; 150 leaves 24.75 to 125.25, truncated to 24 and 125, which
// is 101 high. The same step on that region gives 89 x 68. A change of the shrink factor or of the
// rounding in the plug-in means new sizes here, or the refusals no longer hit.
const std::vector<uint64_t> kWholeAndTwoShrinks = {kPlane16(200, 150), kPlane16(134, 101), kPlane16(89, 68)};
// The counterpart of refusingAllocate, whose blocks come from malloc. The two are installed as a
// pair.
void forwardFree(void *raw) {
  std::free(raw);
}

// Global because the host's advance callback is a plain function pointer and can capture nothing.
// It refers to the engine of the running task, so once the run has deleted that engine,
// forgetEngine has to come before the reset.
std::unique_ptr<StopAtProgress> g_stop;
void stopDuringPreparation(int32_t call) {
  // The first strip: the task and its engine exist, the preparation has not begun.
  if (call == 1 && pluginState().task != nullptr) {
    // The stop is bound to this run's engine and set to a progress of 0.01, so it comes early in
    // the work that follows the first strip.
    g_stop = std::make_unique<StopAtProgress>(*pluginState().task->engine, 0.01f);
  }
}

// Runs pluginMainEntry inside the test process. That lets a test look at pluginState(), replace
// the editor and the allocator and collect the texts of message boxes, while the host's calls and
// their results come back as transcript text. The price is shared state: globals, settings and the
// recent folder live on from test to test, so SetUp puts them into a known state and TearDown ends
// whatever run is left.
class PluginStart : public ::testing::Test {
protected:
  // Needed before the first SetUp, because recent() dereferences pluginFolders, which this call
  // has to have filled.
  static void SetUpTestSuite() {
    // Selector 6 does nothing but the first-call set-up of the load.
    FilterRecord record{};
    int16_t result = 0;
    pluginMainEntry(6, &record, nullptr, &result);
    ASSERT_NE(pluginFolders, nullptr);
  }

  void SetUp() override {
    g_messages.clear();
    // The recorder must be in place before a run can open a box, since it gives the answer that a
    // user would give. The inspector copies the text out while the box still exists.
    g_recorder = std::make_unique<ModalRecorder>();
    g_recorder->setBoxInspector([](OSXMessageBox &box) { g_messages.push_back(box.informativeText().toStdString()); });
    setTaskEditorFactoryForTesting({});
    m_dir = fs::path(g_base) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_dir);
    // The recent files lie in the folder shared by the whole process, so those of the test before
    // have to go. A test that needs them seeds them itself.
    fs::remove(recent(kRecentProfile));
    fs::remove(recent(kRecentPreset));
    // The default for the tests is the profile from the recent files without fine tuning; tests of
    // Auto Profile switch to mode 1.
    setMode(3, false);
    writeSettingString(userSettings, "RecentProfileName", "Custom profile");
    writeSettingString(userSettings, "RecentPresetName", "Custom preset");
  }

  void TearDown() override {
    g_recorder.reset();
    setTaskEditorFactoryForTesting({});
    // A test that a fatal assertion ended early can leave the refusing allocator installed. With
    // the switch off it passes requests on to malloc, so neither the Finish calls here nor the
    // next test run short of memory.
    g_refuse = false;
    // A run that failed before the stop leaves its task to the Finish calls below.
    if (g_stop && pluginState().task == nullptr)
      g_stop->forgetEngine();
    // Comes before the Finish calls, which may delete a task that is still there together with the
    // engine the stop is attached to.
    g_stop.reset();
    // Finish twice more: no double deletion, nothing left of the run.
    FilterRecord record{};
    int16_t result = 0;
    pluginMainEntry(filterSelectorFinish, &record, nullptr, &result);
    pluginMainEntry(filterSelectorFinish, &record, nullptr, &result);
    EXPECT_EQ(pluginState().task, nullptr);
    fs::remove_all(m_dir);
  }

  static constexpr const char *kRecentProfile = "RecentProfile.dnp";
  static constexpr const char *kRecentPreset = "RecentPreset.zpr";

  std::string recent(const char *name) const { return toStdString(pluginFolders->recentFolder) + "/" + name; }
  std::string path(const std::string &name) const { return (m_dir / name).string(); }

  // Written to the user settings, from which the next Start takes them, so it has to be called
  // before run(). The values outlast the run; SetUp sets them back for the next test.
  static void setMode(int mode, bool fineTune) {
    writeSettingInt(userSettings, "StartupProfileMode", mode);
    writeSettingBool(userSettings, "StartupAutoFineTune", fineTune);
  }
  // A fatal assertion in a helper leaves only the helper. After a failed save the test goes on and
  // fails again at its run, for want of the preset.
  void seedPreset() const { ASSERT_EQ(builtInFilterParameters.saveToFile(recent(kRecentPreset).c_str()), 0); }
  void seedProfile() const {
    DeviceNoiseProfile profile;
    makeMeasuredProfile(profile, 4.0f, 1, 128);
    ASSERT_EQ(profile.saveToFile(recent(kRecentProfile).c_str(), true), 0);
  }
  std::string writePicture(const std::string &name, const HostPicture &picture) const {
    std::string error;
    EXPECT_TRUE(writeHostTiff(path(name), picture, error)) << error;
    return path(name);
  }

  // Drives a complete host session and returns when it is over. The transcript is written straight
  // into the local result, which therefore has to stay in place until runTestHost returns. A bad
  // argument marks the test as failed but does not end it. The callback is called at the host's
  // advances and is the one way to act between two steps of the plug-in.
  RunResult run(const std::string &args, void (*onAdvance)(int32_t) = nullptr) const {
    TestHostOptions options;
    std::string error;
    EXPECT_TRUE(parseTestHostArgs(splitArgs(args), options, error)) << error;
    RunResult result;
    options.entry = &pluginMainEntry;
    options.transcript = &result.out;
    options.onAdvance = onAdvance;
    result.status = runTestHost(options);
    return result;
  }

  fs::path m_dir;
};

// Pins how a name is chosen. In mode 3 an empty path and the recent file itself both give the
// custom name, while another file gives its bare name, as "/p/Canon 5D ISO 800.dnp" gives "Canon
// 5D ISO 800.dnp". Presets follow the same pattern in mode 1, except that a true last argument
// gives the custom name even for a named file.
TEST_F(PluginStart, RecentNamesTable) {
  const QString recentProfile = pluginFolders->recentFolder + "/RecentProfile.dnp";
  const QString recentPreset = pluginFolders->recentFolder + "/RecentPreset.zpr";
  EXPECT_EQ(recentProfileNameFor(3, ""), "Custom profile");
  EXPECT_EQ(recentProfileNameFor(3, recentProfile), "Custom profile");
  EXPECT_EQ(recentProfileNameFor(3, "/p/Canon 5D ISO 800.dnp"), "Canon 5D ISO 800.dnp");
  EXPECT_EQ(recentProfileNameFor(3, "Custom profile"), "Custom profile");
  for (int mode : {1, 2, 5}) {
    EXPECT_EQ(recentProfileNameFor(mode, "/p/Other.dnp"), "") << mode;
  }
  EXPECT_EQ(recentPresetNameFor(1, "", false), "Custom preset");
  EXPECT_EQ(recentPresetNameFor(1, recentPreset, false), "Custom preset");
  EXPECT_EQ(recentPresetNameFor(1, "/q/Strong.zpr", false), "Strong.zpr");
  EXPECT_EQ(recentPresetNameFor(1, "/q/Strong.zpr", true), "Custom preset");
  EXPECT_EQ(recentPresetNameFor(2, "/q/Strong.zpr", false), "");
}

TEST_F(PluginStart, ARecentFileThatIsAPipeOrTooLargeIsRefusedAtOnceWithItsReadersError) {
  const std::string input = writePicture("in.tif", noisyPicture(64, 48, 3));
  const struct {
    const char *file;
    const char *result;
  } places[] = {{kRecentProfile, "selector: Start result: -13"}, {kRecentPreset, "selector: Start result: -20"}};
  for (const auto &place : places) {
    for (bool pipe : {true, false}) {
      SCOPED_TRACE(std::string(place.file) + (pipe ? " pipe" : " 3 GB"));
      // Both files are written anew in each round, so that the one replaced below is the only bad
      // one and the result code points to its reader.
      seedPreset();
      seedProfile();
      const std::string target = recent(place.file);
      fs::remove(target);
      if (pipe) {
        // Opening a pipe for reading normally waits for a writer, and none ever comes here. A
        // reader that simply opened the file would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      } else {
        // The temporary stream is closed at the end of the statement, so the byte is on disk
        // before the file is stretched to 3221225472 bytes.
        std::ofstream(target, std::ios::binary).put('x');
        fs::resize_file(target, uintmax_t{3} << 30); // sparse: read whole it would take seconds
      }
      const RunResult r = run(input);
      EXPECT_TRUE(r.has(place.result)) << r.out;
      EXPECT_EQ(pluginState().task, nullptr);
      fs::remove(target);
    }
  }
}

TEST_F(PluginStart, CancellingEditorEndsWithUserCancelAndFreesTheRun) {
  seedPreset();
  seedProfile();
  // The stub refuses to apply although preset and profile are both in order, so the cancel is the
  // only reason for the run to end.
  installStub(false);
  const std::string input = writePicture("in.tif", noisyPicture(96, 80, 3));
  const RunResult r = run("--dialog " + input);
  EXPECT_TRUE(r.has("selector: Start result: -128")) << r.out;
  EXPECT_EQ(pluginState().task, nullptr);
  EXPECT_FALSE(pluginState().inputImage);
  EXPECT_TRUE(pluginState().runWithoutWindow);
  EXPECT_FALSE(fs::exists(recent(kRecentProfile) + ".tmp"));
}

TEST_F(PluginStart, ApplyingStubWithPendingAutoProfileOnWholeImageHostWritesNothing) {
  // The stub applies without running the pending Auto Profile; the filter run then fails on it.
  seedPreset();
  setMode(1, false);
  bool pending = false;
  installStub(true, [&pending](ZITask &task) { pending = task.pendingAutoProfile; });
  // At 60 x 60 the picture is too small for Auto Profile, which makes the pending profile fail
  // with -10 in the filter run. No --dialog is passed, yet the stub has to be used: only its body
  // can set pending.
  const std::string input = writePicture("in.tif", noisyPicture(60, 60, 3));
  const RunResult r = run("--hostsig AffP " + input);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(r.has("selector: Start result: -10")) << r.out;
  EXPECT_TRUE(r.has("result-differs: no")) << r.out;
  EXPECT_FALSE(fs::exists(recent(kRecentProfile)));
}

TEST_F(PluginStart, StopDuringDoriDidaZavoEndsMinus11) {
  seedPreset();
  seedProfile();
  // Fine tuning gives the run work to do before its first tile, and that work is what the stop
  // interrupts.
  setMode(3, true);
  const std::string input = writePicture("in.tif", noisyPicture(512, 384, 3));
  const RunResult r = run(input, &stopDuringPreparation);
  // Null here means that the first advance came without a task, so the stop was never placed and
  // the checks below would prove nothing.
  ASSERT_NE(g_stop, nullptr);
  EXPECT_TRUE(g_stop->fired());
  // The task and its engine ended with the run.
  g_stop->forgetEngine();
  g_stop.reset();
  EXPECT_TRUE(r.has("selector: Start result: -11")) << r.out;
  EXPECT_EQ(pluginState().task, nullptr);
}

TEST_F(PluginStart, ExifWithIsoAsksNoXmpAndXmpFillsAMissingIso) {
  seedPreset();
  seedProfile();
  // The expected ISO comes from EXIF when it has one, and the XMP property is then not even
  // requested. In the first row both are offered, and 400 wins over 800.
  struct Case {
    const char *args;
    bool asksXmp;
    bool known;
    int32_t iso;
  };
  const Case cases[] = {
      {"--exif-tags make=A,model=B,iso=400,exposure=1/100 --xmp-iso 800", false, true, 400},
      {"--exif-tags make=A,model=B,exposure=1/100 --xmp-iso 800", true, true, 800},
      {"--xmp-iso 3200", true, true, 3200},
  };
  const std::string input = writePicture("in.tif", noisyPicture(64, 64, 3));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // Both start with values that no row expects, so a run that never reaches the stub fails
    // instead of passing by chance.
    bool known = false;
    int32_t iso = -1;
    installStub(false, [&](ZITask &task) {
      known = task.source->exifInfo.hasIso != 0;
      iso = task.source->exifInfo.iso;
    });
    const RunResult r = run(std::string("--dialog ") + c.args + " " + input);
    EXPECT_EQ(r.has("property: 8BIM/xmpd"), c.asksXmp) << r.out;
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(iso, c.iso);
  }
  // A non-numeric item leaves the ISO unknown.
  const std::string bad = path("bad.xmp");
  {
    std::ofstream out(bad);
    out << "<a><exif:ISOSpeedRatings><rdf:Seq><rdf:li>fast</rdf:li></rdf:Seq></exif:ISOSpeedRatings></a>";
  }
  // Starts as true, the opposite of what is expected, so that only the stub's body can make the
  // check pass.
  bool known = true;
  installStub(false, [&](ZITask &task) { known = task.source->exifInfo.hasIso != 0; });
  run("--dialog --xmp " + bad + " " + input);
  EXPECT_FALSE(known);
}

TEST_F(PluginStart, RefusedMemoryEndsWithOrWithoutTheWindow) {
  seedPreset();
  seedProfile();
  // The seam is process-wide, so the previous functions are kept and put back at the end.
  const SystemAllocatorFns previous = setSystemAllocator({&refusingAllocate, &forwardFree});
  // Every plane of the source and of its shrinks is refused.
  const int32_t w = 200, h = 150;
  // The sizes follow the shrinks one after another: 200 x 150, 134 x 101, 89 x 68, 60 x 45 and 41
  // x 30. With only the first three listed, as in the shrinking tests below, the fourth would fit
  // and the run would go on.
  g_refusedPlanes = kWholeAndTwoShrinks;
  g_refusedPlanes.push_back(kPlane16(60, 45));
  g_refusedPlanes.push_back(kPlane16(41, 30));
  const std::string input = writePicture("in.tif", noisyPicture(w, h, 3));
  // Auto Profile needs the pixels in advance; the current profile would read them tile by tile.
  setMode(1, false);
  g_refuse = true;
  RunResult r = run("--host-block-limit 0 " + input);
  EXPECT_TRUE(r.has("selector: Start result: -8")) << r.out;
  EXPECT_TRUE(g_messages.empty());
  // With the window the same shortage ends in a positive 8 and a message box, where the windowless
  // run returned -8 and stayed silent.
  setMode(3, false);
  installStub(true);
  r = run("--dialog --host-block-limit 0 " + input);
  EXPECT_TRUE(r.has("selector: Start result: 8")) << r.out;
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back(),
            "The operating system or plug-in host failed to provide a free memory block requested by Zolt Image.");
  g_refuse = false;
  setSystemAllocator(previous);
}

TEST_F(PluginStart, OnePixelWideImageWithRefusedMemoryEndsWithoutEmptyStrips) {
  seedPreset();
  setMode(1, false);
  const SystemAllocatorFns previous = setSystemAllocator({&refusingAllocate, &forwardFree});
  // One plane is enough. Shrinking a width of 1 leaves 0.165 to 0.835, both truncated to 0, so the
  // next region has no width and must not be requested from the host. The absence of any advance
  // in the transcript shows that.
  g_refusedPlanes = {kPlane16(1, 300)};
  const std::string input = writePicture("in.tif", noisyPicture(1, 300, 3));
  g_refuse = true;
  const RunResult r = run("--host-block-limit 0 " + input);
  g_refuse = false;
  setSystemAllocator(previous);
  EXPECT_TRUE(r.has("selector: Start result: -8")) << r.out;
  EXPECT_EQ(r.count("advance: in="), 0) << r.out;
}

TEST_F(PluginStart, ShrunkSourceKeepsTheMaskAndTheTiledRunCoversTheFilterRectangle) {
  seedPreset();
  seedProfile();
  const int32_t w = 200, h = 150;
  const SystemAllocatorFns previous = setSystemAllocator({&refusingAllocate, &forwardFree});
  // Whole plane and the first two shrinks refused; the third (60 x 45 at 69, 51) fits.
  g_refusedPlanes = kWholeAndTwoShrinks;
  HostPicture mask;
  mask.width = w;
  mask.height = h;
  mask.samples = 1;
  mask.bytesPerSample = 1;
  // The mask selects the whole picture, so whatever cuts maskRect down must be the shrunk source.
  mask.pixels.assign(static_cast<size_t>(w) * h, 255);
  const std::string maskPath = writePicture("mask.tif", mask);
  const std::string input = writePicture("in.tif", noisyPicture(w, h, 3));
  VRect source{};
  QRect maskRect;
  // The rectangles are read while the window would be open. After the run they are gone together
  // with the task, so the checks below work on copies.
  installStub(true, [&](ZITask &task) {
    source = pluginState().sourceRect;
    maskRect = task.maskRect;
    g_refuse = false; // the tiles need their memory
  });
  g_refuse = true;
  const RunResult r = run("--dialog --host-block-limit 0 --mask " + maskPath + " " + input);
  g_refuse = false;
  setSystemAllocator(previous);
  EXPECT_TRUE(r.has("selector: Start result: 0")) << r.out;
  EXPECT_TRUE(r.has("coverage: exact")) << r.out;
  ASSERT_FALSE(g_messages.empty());
  EXPECT_NE(g_messages.front().find("only a part of the image"), std::string::npos);
  // Three shrinks of 16.5 % from 200 x 150, edges truncated.
  EXPECT_EQ(source.left, 69);
  // The right edge goes 200, 167, 144, 129: 16.5 % of the current width comes off each time, as in
  // 167 - 22.11 = 144.89, truncated to 144.
  EXPECT_EQ(source.right, 129);
  EXPECT_EQ(source.top, 51);
  // Down the picture the region goes from 0..150 to 24..125, 40..108 and 51..96. The last step
  // takes 11.22 from each end: 51.22 and 96.78 are truncated to 51 and 96.
  EXPECT_EQ(source.bottom, 96);
  // The mask covers the intersection with the shrunk region, relative to it.
  EXPECT_EQ(maskRect.left(), 0);
  EXPECT_EQ(maskRect.top(), 0);
  EXPECT_EQ(maskRect.width(), source.right - source.left);
  EXPECT_EQ(maskRect.height(), source.bottom - source.top);
}

TEST_F(PluginStart, WholeImageHostRefusesAShrunkSource) {
  seedPreset();
  seedProfile();
  const int32_t w = 200, h = 150;
  const SystemAllocatorFns previous = setSystemAllocator({&refusingAllocate, &forwardFree});
  g_refusedPlanes = kWholeAndTwoShrinks;
  const std::string input = writePicture("in.tif", noisyPicture(w, h, 3));
  // Memory is given back as soon as the stub runs, so a refused plane cannot be what fails
  // afterwards. What remains is the shrunk source, which a tiled host accepts in the test above.
  installStub(true, [](ZITask &) { g_refuse = false; });
  g_refuse = true;
  const RunResult r = run("--hostsig AffP --host-block-limit 0 " + input);
  g_refuse = false;
  setSystemAllocator(previous);
  EXPECT_TRUE(r.has("selector: Start result: 8")) << r.out;
  EXPECT_TRUE(r.has("result-differs: no")) << r.out;
}

// What the host's next Continue meets: set at the first advance of the tiled run (after Start).
enum class TileSabotage { kNone, kStop, kNoCurrentTile };
// Good for one use: sabotageFirstTile sets it back to kNone when it strikes, so later advances of
// the run go through untouched.
TileSabotage g_sabotage = TileSabotage::kNone;
void sabotageFirstTile(int32_t) {
  PluginState &state = pluginState();
  // The host also advances while Start reads its strips. Those calls are let pass, with the
  // sabotage still armed, until the tiled run has begun.
  if (g_sabotage == TileSabotage::kNone || !state.tiling || state.task == nullptr) {
    return;
  }
  NoiseEngine &engine = *state.task->engine;
  if (g_sabotage == TileSabotage::kStop) {
    identityStopEngine = &engine;
    // The stop is due at the next filter call, whatever number has been reached: after 4 calls it
    // is set for the fifth. Since it also names the engine, it is tied to this run.
    identityStopAtCall = identityFilterCalls.load() + 1;
  } else {
    engine.currentTile = nullptr; // a caller's error: no current tile
  }
  g_sabotage = TileSabotage::kNone;
}

TEST_F(PluginStart, ContinueTellsAStopFromAFailedTile) {
  seedPreset();
  seedProfile();
  // Has to live through all the runs below, because the stop is triggered by the call counter of
  // the identity filter.
  IdentityFilterScope identity;
  const std::string input = writePicture("in.tif", noisyPicture(96, 80, 3));
  struct Case {
    const char *name;
    TileSabotage sabotage;
    const char *continued;
  };
  // The line break after -1 is part of the needle, because "-1" alone would also match the -128 of
  // a stop.
  const Case cases[] = {{"a stop during the tile", TileSabotage::kStop, "selector: Continue result: -128"},
                        {"a caller's error", TileSabotage::kNoCurrentTile, "selector: Continue result: -1\n"},
                        {"nothing", TileSabotage::kNone, "selector: Continue result: 0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recent(kRecentPreset) + ".new");
    // Emptied before each row, so that the name found after the run can only have been written by
    // that run.
    writeSettingString(userSettings, "RecentPresetName", "");
    g_sabotage = c.sabotage;
    const RunResult r = run(input + " --out " + path("o.tif"), &sabotageFirstTile);
    // Cleared after each row. The engine is gone by now, and neither its address nor the call
    // number may reach the next run.
    identityStopAtCall = 0;
    identityStopEngine = nullptr;
    EXPECT_EQ(r.count(c.continued), 1) << r.out;
    EXPECT_EQ(r.count("selector: Continue"), 1) << r.out;
    EXPECT_EQ(pluginState().task, nullptr);
    // Only a finished run leaves its recent names.
    const bool finished = c.sabotage == TileSabotage::kNone;
    EXPECT_EQ(readSettingString(userSettings, "RecentPresetName", "") == "Custom preset", finished);
  }
}

TEST_F(PluginStart, FullyTransparentTilesAreLeftAlone) {
  seedPreset();
  seedProfile();
  HostPicture picture = noisyPicture(640, 320, 4);
  constexpr int32_t kOpaqueFrom = 400;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      // Alpha is the fourth sample, hence the offset 3: zero left of column 400 and the full host
      // value of 32768 from there on.
      const uint16_t alpha = x < kOpaqueFrom ? 0 : 32768;
      std::memcpy(&picture.pixels[((static_cast<size_t>(y) * picture.width + x) * 4 + 3) * 2], &alpha, 2);
    }
  }
  const std::string input = writePicture("in.tif", picture);
  // A small budget cuts the picture into several tiles, so that some of them lie wholly in the
  // transparent part. The override is global and is taken back with 0 right after the run.
  setTileBudgetForTests(200 * 200);
  const RunResult r = run(input + " --out " + path("o.tif"));
  setTileBudgetForTests(0);
  EXPECT_TRUE(r.has("selector: Start result: 0")) << r.out;
  EXPECT_GE(r.count("selector: Continue result: 0"), 4) << r.out;
  EXPECT_EQ(r.count("selector: Continue result: -"), 0) << r.out;
  HostPicture out;
  std::string error;
  ASSERT_TRUE(readHostTiff(path("o.tif"), out, error)) << error;
  // Tiles whose input rectangle (the output plus its border) is wholly transparent are not written;
  // the opaque part is filtered.
  size_t changedLeft = 0, changedRight = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * picture.width + x) * 8;
      // Compares 6 of the 8 bytes of a pixel, the three colours without alpha.
      const bool differs = std::memcmp(&out.pixels[at], &picture.pixels[at], 6) != 0;
      // The 200 columns before the opaque part count for neither side, because a tile there may
      // reach opaque pixels and be filtered. So x = 150 must be unchanged, x = 300 may be either,
      // and x = 450 belongs to the filtered part.
      if (x < kOpaqueFrom - 200) {
        changedLeft += differs ? 1 : 0;
      } else if (x >= kOpaqueFrom) {
        changedRight += differs ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(changedLeft, 0u);
  EXPECT_GT(changedRight, 1000u);
}

TEST_F(PluginStart, WholeImageHostWritesTheRecentFilesAfterItsWrite) {
  seedPreset();
  seedProfile();
  const std::string input = writePicture("in.tif", noisyPicture(96, 80, 3));
  // Start has read the recent files by the first strip; from there the run alone may write them.
  const auto clearRecent = [](int32_t call) {
    // Acts once, at the first strip. The lambda captures nothing, as run() takes a plain function
    // pointer.
    if (call != 1 || pluginState().task == nullptr) {
      return;
    }
    const std::string folder = toStdString(pluginFolders->recentFolder);
    fs::remove(folder + "/" + kRecentProfile);
    fs::remove(folder + "/" + kRecentPreset);
    writeSettingString(userSettings, "RecentProfileName", "");
    writeSettingString(userSettings, "RecentPresetName", "");
  };
  const RunResult r = run("--hostsig AffP " + input + " --out " + path("o.tif"), clearRecent);
  EXPECT_TRUE(r.has("selector: Start result: 0")) << r.out;
  EXPECT_TRUE(r.has("result-differs: yes")) << r.out;
  // A whole-image host has its picture filtered within Start, so there is no Continue after which
  // the recent files could be written.
  EXPECT_EQ(r.count("selector: Continue"), 0) << r.out;
  EXPECT_TRUE(fs::exists(recent(kRecentProfile)));
  EXPECT_TRUE(fs::exists(recent(kRecentPreset)));
  EXPECT_EQ(readSettingString(userSettings, "RecentProfileName", ""), "Custom profile");
  EXPECT_EQ(readSettingString(userSettings, "RecentPresetName", ""), "Custom preset");
}

TEST_F(PluginStart, FinishAfterFailedAndSuccessfulStartsFreesOnce) {
  // Mode 3 without recent files fails at the profile.
  const std::string input = writePicture("in.tif", noisyPicture(64, 64, 3));
  // SetUp has chosen mode 3 and removed the recent files, so this run fails. The second run in the
  // same process then shows that nothing of the failed one stands in the way.
  RunResult r = run(input);
  EXPECT_TRUE(r.has("selector: Start result: -13")) << r.out;
  EXPECT_EQ(pluginState().task, nullptr);
  seedPreset();
  seedProfile();
  r = run(input);
  EXPECT_TRUE(r.has("selector: Start result: 0")) << r.out;
  EXPECT_EQ(pluginState().task, nullptr); // the host's Finish
}

} // namespace

// A changed preset applied in one run comes back in the next under its own name, still marked changed,
// with no undo step; the key that keeps the name names no file for a name that is none.
TEST_F(PluginStart, TheNextRunRestoresThePresetUnderTheNameTheUserSawWithoutAStep) {
  seedPreset();
  seedProfile();
  UserFilterParameters highest = builtInFilterParameters;
  highest.qualityMode = 2;
  // The preset lies in the test's own folder, outside the recent folder, so its path can be told
  // apart from the recent copy.
  const std::string preset = path("myhighest.zpr");
  ASSERT_EQ(highest.saveToFile(preset.c_str()), 0);
  const std::string input = writePicture("in.tif", noisyPicture(96, 80, 3));
  installStub(true, [&preset](ZITask &task) {
    PresetVariant &variant = *task.currentVariant;
    ASSERT_EQ(variant.loadFromFile(QString::fromStdString(preset)), 0);
    // The change is made after loading, so the parameters no longer match the file while the
    // variant keeps its name. This is the state the next run has to restore.
    UserFilterParameters changed = variant.params();
    changed.overallNoiseLevel = 1.2f;
    variant.setParams(changed, false);
  });
  ASSERT_TRUE(run("--dialog " + input + " --out " + path("o1.tif")).has("selector: Start result: 0"));
  EXPECT_EQ(readSettingString(userSettings, "RecentPresetFile", ""), QString::fromStdString(preset));

  // Each variable starts with a value that fails the checks below, so they pass only if the second
  // stub has really run.
  QString name;
  bool changed = false;
  bool undoable = true;
  float level = 0.0f;
  installStub(true, [&](ZITask &task) {
    const PresetVariant &variant = *task.currentVariant;
    name = variant.fileName();
    changed = variant.isChanged();
    undoable = variant.canUndo();
    level = variant.params().overallNoiseLevel;
  });
  ASSERT_TRUE(run("--dialog " + input + " --out " + path("o2.tif")).has("selector: Start result: 0"));
  EXPECT_EQ(name, QString::fromStdString(preset));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(undoable);
  // Compared exactly: the level has to survive saving and loading without rounding.
  EXPECT_EQ(level, 1.2f);

  // Only something that can be loaded again counts as an origin. Bare names and the recent file
  // itself give an empty string, a built-in name such as "default" is kept, and in mode 2 even a
  // full path gives nothing.
  EXPECT_EQ(recentPresetOriginFor(1, QStringLiteral("Custom preset")), QString());
  EXPECT_EQ(recentPresetOriginFor(1, QStringLiteral("Strong.zpr")), QString());
  EXPECT_EQ(recentPresetOriginFor(1, pluginFolders->recentFolder + "/RecentPreset.zpr"), QString());
  EXPECT_EQ(recentPresetOriginFor(1, QStringLiteral("default")), QStringLiteral("default"));
  EXPECT_EQ(recentPresetOriginFor(2, QString::fromStdString(preset)), QString());
}
