// zi-testhost runs of the real plug-in from Start to the last tile: the main job, the second run from
// the recent files, whole-image hosts, and one row per failure code.
#include "apps/testhost/HostTiff.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/CommandRun.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Declared ahead of kSandboxedHome, whose initialiser fills it; within one source file such
// objects are initialised in the order of their definitions.
std::string g_home;
// Runs before main. The test host is started as a separate program and inherits this environment,
// so its settings go to a throw-away home instead of the user's own. ZI8PS_PATH is removed because
// a value from the caller's shell would reach the runs as well, including those that expect no
// program folder.
const bool kSandboxedHome = [] {
  g_home = (fs::temp_directory_path() / ("zi-startrun-home-" + std::to_string(getpid()))).string();
  fs::create_directories(g_home);
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
  unsetenv("ZI8PS_PATH");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_home, ignored);
  });
  return true;
}();

#ifdef ZI_SANITIZED_TREE
// Read at run time by the tests that are too heavy for a sanitized tree. They are still compiled
// there and report themselves as skipped.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A file that cannot be opened gives an empty text, not an error. A check that something is absent
// therefore also passes when there is no file.
std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Samples: `samples` per pixel, `bytes` per sample; flat halves with seeded noise, alpha 0 or full.
HostPicture picture(int32_t width, int32_t height, int32_t samples, int32_t bytes, bool alphaZero = false) {
  // The same seed is used on each call, so two calls with equal arguments give equal pictures. The
  // mask test relies on this when it compares the output with its source.
  HostPicture p;
  p.width = width;
  p.height = height;
  p.samples = samples;
  p.bytesPerSample = bytes;
  p.pixels.resize(static_cast<size_t>(p.rowBytes()) * height);
  GaussianNoise noise(11);
  const bool alpha = samples == 2 || samples == 4;
  // The full value of each sample size: 255 for bytes, 32768 for 16-bit samples and 1.0 for
  // floats. At 16 bits the left half lies around 0.3 * 32768 = 9830, with a noise of about 0.012 *
  // 32768 = 393.
  const double top = bytes == 1 ? 255.0 : bytes == 2 ? 32768.0 : 1.0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t k = 0; k < samples; ++k) {
        double v = (x < width / 2 ? 0.3 : 0.65) + 0.012 * noise.next();
        if (alpha && k == samples - 1) {
          v = alphaZero ? 0.0 : (x < 8 || y < 8 ? 0.0 : 1.0); // a transparent border
        }
        // Clamped before scaling, so a noise peak cannot leave the range and wrap around in the
        // integer types.
        v = std::clamp(v, 0.0, 1.0) * top;
        const size_t at = ((static_cast<size_t>(y) * width + x) * samples + k) * bytes;
        if (bytes == 1) {
          p.pixels[at] = static_cast<uint8_t>(std::lround(v));
        } else if (bytes == 2) {
          const auto s = static_cast<uint16_t>(std::lround(v));
          std::memcpy(&p.pixels[at], &s, 2);
        } else {
          const auto f = static_cast<float>(v);
          std::memcpy(&p.pixels[at], &f, 4);
        }
      }
    }
  }
  return p;
}

// The sample's patches and ramps without its textured band: Auto Profile searches a third of the
// full sample's pixels.
const char *const kSampleSize = " --sample-size 800x800";

// Each test works in its own folder, with T as the plug-in's portable folder and T/Recent for the
// recent files. The host runs as a separate process, so a test sees no more than its exit status,
// its printed lines and the files it leaves. State passes from one run to the next only through
// the portable folder, which is how the tests hand results from run to run.
class StartRun : public ::testing::Test {
protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("zi-startrun-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    // The seeding helpers save straight into this folder before any host has run, so it has to
    // exist by then.
    fs::create_directories(m_dir / "T" / "Recent");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string &name) const { return (m_dir / name).string(); }
  std::string portable() const { return path("T"); }
  std::string recent(const std::string &name) const { return path("T/Recent/" + name); }

  void seedPreset() const { ASSERT_EQ(builtInFilterParameters.saveToFile(recent("RecentPreset.zpr").c_str()), 0); }
  /// Writes the sample with its EXIF and patch files and seeds the recent preset; returns the
  /// arguments that run the host on it, empty when the sample could not be made.
  std::string makeSampleRun() const {
    const std::string sample = path("sample.tif");
    const CommandRun made = runCommandLine(std::string(ZI_TESTHOST) + " --make-sample " + sample + kSampleSize);
    EXPECT_EQ(made.status, 0) << made.out;
    // The function returns a value, so it cannot use fatal assertions. It returns an empty string
    // instead, and the callers stop on that.
    if (made.status != 0 || builtInFilterParameters.saveToFile(recent("RecentPreset.zpr").c_str()) != 0)
      return {};
    return " --exif " + sample + ".exif --noise-patches " + sample + ".patches " + sample;
  }
  // Gives a run a ready-made profile, so that tests that are not about Auto Profile need not build
  // one.
  void seedProfile() const {
    DeviceNoiseProfile profile;
    makeMeasuredProfile(profile, 4.0f, 1, 128);
    ASSERT_EQ(profile.saveToFile(recent("RecentProfile.dnp").c_str(), true), 0);
  }
  std::string write(const std::string &name, const HostPicture &p) const {
    std::string error;
    EXPECT_TRUE(writeHostTiff(path(name), p, error)) << error;
    return path(name);
  }
  // Standard error is merged into the output, because message boxes and error-log lines are
  // counted there together with the transcript. The arguments go through a shell unchanged, so
  // anything with semicolons has to bring its own quotes.
  CommandRun host(const std::string &args) const {
    return runCommandLine(std::string(ZI_TESTHOST) + " --portable " + portable() + " " + args + " 2>&1");
  }
  // Read anew on each call, so it shows what the last finished run has written.
  std::string settings() const { return readText(path("T/Settings.ini")); }

  fs::path m_dir;
};

// Takes the last report, not the highest, so progress that fell back at the end would show.
// Without any report the result is -1, which fails the callers' lower bound.
int lastProgress(const std::string &out) {
  int last = -1;
  const std::regex line("progress: (\\d+)/100");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    last = std::stoi((*it)[1]);
  }
  return last;
}

// If the line is missing the result is 9.0, far above the limit of two thirds, so a run that
// measured nothing cannot pass.
double worstNoiseRatio(const std::string &out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("noise-ratio-worst: ([0-9.]+)")) ? std::stod(m[1]) : 9.0;
}

TEST_F(StartRun, MainJobThenSecondRunFromTheRecentFiles) {
  if (kSanitized) {
    GTEST_SKIP() << "Auto Profile on the sample belongs to the plain tree";
  }
  const std::string common = makeSampleRun();
  ASSERT_FALSE(common.empty());
  // Mode 1 builds the profile from the picture itself. No recent profile has been seeded, so the
  // one found after the run was made by it.
  const CommandRun first = host("--setting StartupProfileMode=1" + common + " --out " + path("out1.tif"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.count(" result: 0"), 4) << first.out;
  EXPECT_EQ(first.count("advance: in=0,0,800,64 out=empty mask=empty"), 1) << first.out;
  // 640000 is 800 x 800: Auto Profile has the complete picture read, in strips, before the first
  // tile is filtered.
  EXPECT_EQ(first.count("pixels-before-first-tile: 640000"), 1) << first.out;
  EXPECT_EQ(first.count("coverage: exact"), 1) << first.out;
  EXPECT_GE(lastProgress(first.out), 99) << first.out;
  EXPECT_LE(worstNoiseRatio(first.out), 2.0 / 3.0) << first.out;
  // Blocks of lazily made statics go back at exit, after the plug-in's own exit handler.
  EXPECT_EQ(first.count("host-blocks-at-exit: live: 0\n"), 1) << first.out;
  EXPECT_TRUE(fs::exists(recent("RecentProfile.dnp")));
  DeviceNoiseProfile saved;
  bool rebuild = false;
  ASSERT_EQ(saved.loadFromFile(recent("RecentProfile.dnp").c_str(), rebuild), 0);
  EXPECT_NE(saved.built, 0);
  // After Auto Profile the profile name is written but left empty; the line break in the needle
  // makes sure that nothing follows the equals sign. The preset does come from the recent file and
  // gets its custom name.
  EXPECT_NE(settings().find("RecentProfileName=\n"), std::string::npos) << settings();
  EXPECT_NE(settings().find("RecentPresetName=Custom preset"), std::string::npos) << settings();

  // The second run reads nothing before the first tile and filters with what the first left.
  const CommandRun second = host("--setting StartupProfileMode=3" + common + " --compare " + path("out1.tif"));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.count("pixels-before-first-tile: 0"), 1) << second.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(second.out, m, std::regex("max-difference: ([0-9.]+)"))) << second.out;
  // The first run filtered with the profile it held in memory and this one with the saved copy, so
  // a small difference is allowed.
  EXPECT_LE(std::stod(m[1]), 2.0);
  EXPECT_NE(settings().find("RecentProfileName=Custom profile"), std::string::npos) << settings();
  // Both rounds run in one host process, so the second also shows that nothing of the first is
  // left behind to change the result.
  const CommandRun twice = host("--repeat 2" + common + " --compare " + path("out1.tif"));
  ASSERT_EQ(twice.status, 0) << twice.out;
  EXPECT_EQ(twice.count("pixels-before-first-tile: 0"), 2) << twice.out;
  EXPECT_EQ(twice.count("max-difference: "), 2) << twice.out;
  // Each needle ends with the line break, so 1 does not match 12. The three counts add up to 2
  // only if both rounds report a difference of 0, 1 or 2.
  EXPECT_EQ(twice.count("max-difference: 0\n") + twice.count("max-difference: 1\n") +
                twice.count("max-difference: 2\n"),
            2)
      << twice.out;
}

// The windowed Start driven by the harness's script: the editor window builds the profile, shows both
// tabs and applies; a cancelled window ends -128 and writes nothing.
TEST_F(StartRun, WindowedStartByScript) {
  if (kSanitized) {
    GTEST_SKIP() << "Auto Profile on the sample belongs to the plain tree";
  }
  const std::string common = makeSampleRun();
  ASSERT_FALSE(common.empty());
  const std::string profileShot = path("editor-profile.png");
  const std::string filterShot = path("editor-filter.png");
  // The quotes keep the shell from taking the semicolons as the ends of commands. The steps run in
  // order: wait-ready stands before the first picture and before apply, because the profile has to
  // be built by then.
  const CommandRun run = host("--dialog --dialog-script \"boxes:yes;wait-ready:120;grab:" + profileShot +
                              ";tab:1;grab:" + filterShot + ";apply\" --setting StartupProfileMode=1" + common +
                              " --out " + path("out.tif"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.count("selector: Start result: 0"), 1) << run.out;
  EXPECT_EQ(run.count("autopilot: wait-ready:120 ok"), 1) << run.out;
  EXPECT_EQ(run.count("autopilot: tab:1 ok"), 1) << run.out;
  EXPECT_EQ(run.count("autopilot: apply ok"), 1) << run.out;
  // The default rule also ends a window. Its absence shows that the script's apply did it.
  EXPECT_EQ(run.count("autopilot: default"), 0) << run.out;
  EXPECT_LE(worstNoiseRatio(run.out), 2.0 / 3.0) << run.out;
  EXPECT_TRUE(fs::exists(recent("RecentProfile.dnp")));
  EXPECT_TRUE(fs::exists(recent("RecentPreset.zpr")));
  for (const std::string &shot : {profileShot, filterShot}) {
    SCOPED_TRACE(shot);
    ASSERT_TRUE(fs::exists(shot));
    // The size is a coarse check that each tab was really drawn into a picture; the contents are
    // not compared.
    EXPECT_GT(fs::file_size(shot), 1000u);
  }

  // The run above has left a profile and its settings behind. Starting from an empty folder makes
  // the missing profile at the end a statement about the cancelled run.
  fs::remove_all(portable());
  fs::create_directories(recent(""));
  seedPreset();
  const CommandRun cancelled = host("--dialog --dialog-script \"boxes:yes;cancel\" --setting StartupProfileMode=1" +
                                    common + " --out " + path("cancelled.tif"));
  EXPECT_EQ(cancelled.count("selector: Start result: -128"), 1) << cancelled.out;
  EXPECT_EQ(cancelled.count("autopilot: cancel ok"), 1) << cancelled.out;
  EXPECT_FALSE(fs::exists(path("cancelled.tif")));
  EXPECT_FALSE(fs::exists(recent("RecentProfile.dnp")));
}

// An empty script is no script: outside ctest's automatic answers the window still ends by its default
// rule (a built profile from the recent files: apply) instead of waiting for somebody.
TEST_F(StartRun, AnEmptyScriptEndsTheWindowByItsDefaultRule) {
  seedPreset();
  seedProfile();
  const std::string input = write("in.tif", picture(160, 120, 3, 1));
  // Both variables are removed for the child only. They could answer the window or supply a
  // script, and the default rule would then not be what ends it.
  const CommandRun run =
      runCommandLine("env -u ZI_TEST_AUTO_ANSWER -u ZI_EDITOR_SCRIPT " + std::string(ZI_TESTHOST) + " --portable " +
                     portable() + " --dialog --dialog-script \"\" " + input + " --out " + path("out.tif") + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.count("autopilot: default apply"), 1) << run.out;
  EXPECT_EQ(run.count("selector: Start result: 0"), 1) << run.out;
  EXPECT_TRUE(fs::exists(path("out.tif")));
}

TEST_F(StartRun, LayoutsMaskAndWholeImageHosts) {
  seedPreset();
  seedProfile();
  // The rows vary the sample type, the number of channels and the kind of host. Arguments are
  // given only for the whole-image hosts, and the checks below tell the two kinds apart by that.
  struct Case {
    const char *name;
    HostPicture picture;
    std::string args;
  };
  const Case cases[] = {
      {"grey16 with transparent border", picture(160, 130, 2, 2), ""},
      {"rgb8", picture(150, 120, 3, 1), ""},
      {"float rgb", picture(140, 100, 3, 4), ""},
      {"whole-image host", picture(150, 120, 3, 2), "--hostsig AffP"},
      {"whole-image host grey", picture(150, 120, 2, 2), "--hostsig PffA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = write("in.tif", c.picture);
    // The profile is replaced before each row, so that a row starts from the seeded one and not
    // from what the row before has saved.
    fs::remove(recent("RecentProfile.dnp"));
    seedProfile();
    const CommandRun r = host(c.args + " " + input + " --out " + path("o.tif"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.count("coverage: exact"), 1) << r.out;
    EXPECT_EQ(r.count("result-differs: yes"), 1) << r.out;
    const bool whole = !c.args.empty();
    // At these sizes a tiled host needs exactly one tile. A whole-image host is finished within
    // Start and gets no Continue.
    EXPECT_EQ(r.count("selector: Continue"), whole ? 0 : 1) << r.out;
    if (whole) {
      // Grey from a whole-image host comes without transparency: planes 0..0.
      EXPECT_EQ(r.count("property: 8BIM/EXIF"), 1) << r.out;
      EXPECT_TRUE(fs::exists(recent("RecentPreset.zpr")));
      EXPECT_NE(settings().find("RecentProfileName=Custom profile"), std::string::npos);
    }
  }
  // Unselected pixels stay as they were.
  HostPicture mask;
  mask.width = 150;
  mask.height = 120;
  mask.samples = 1;
  mask.bytesPerSample = 1;
  mask.pixels.assign(150 * 120, 0);
  for (int32_t y = 30; y < 90; ++y) {
    // Selects columns 40 to 99 in rows 30 to 89, which is 60 x 60 = 3600 pixels. More than 1000 of
    // them must change; outside them not a single one may.
    std::fill_n(mask.pixels.begin() + y * 150 + 40, 60, 255);
  }
  const HostPicture source = picture(150, 120, 3, 2);
  const std::string input = write("in.tif", source);
  const std::string maskPath = write("mask.tif", mask);
  const CommandRun r = host(input + " --mask " + maskPath + " --out " + path("o.tif"));
  ASSERT_EQ(r.status, 0) << r.out;
  HostPicture out;
  std::string error;
  ASSERT_TRUE(readHostTiff(path("o.tif"), out, error)) << error;
  size_t changedOutside = 0, changedInside = 0;
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 150; ++x) {
      // Six bytes per pixel: three samples of 16 bits without alpha, so the comparison covers the
      // complete pixel.
      const size_t at = (static_cast<size_t>(y) * 150 + x) * 6;
      const bool differs = std::memcmp(&out.pixels[at], &source.pixels[at], 6) != 0;
      (mask.pixels[y * 150 + x] != 0 ? changedInside : changedOutside) += differs ? 1 : 0;
    }
  }
  EXPECT_EQ(changedOutside, 0u);
  EXPECT_GT(changedInside, 1000u);

  // An all-zero mask: no tile is filtered, progress is still reported, the picture stays.
  mask.pixels.assign(150 * 120, 0);
  // Overwrites the file that maskPath names, so the run below uses the new mask with the same
  // argument.
  write("mask.tif", mask);
  const CommandRun none = host(input + " --mask " + maskPath);
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.count("result-differs: no"), 1) << none.out;
  EXPECT_GE(lastProgress(none.out), 99) << none.out;
}

TEST_F(StartRun, FailureTable) {
  const std::string small = write("small.tif", picture(60, 60, 3, 2));
  const std::string normal = write("normal.tif", picture(96, 80, 3, 2));
  // One pixel below the smallest width of 48, while the height of 100 is ample, so the width alone
  // has to cause the refusal.
  const std::string narrow = write("narrow.tif", picture(47, 100, 3, 2));
  const std::string empty = write("empty.tif", picture(96, 80, 4, 2, true));
  // An existing but empty folder: the search for a matching profile runs and finds nothing.
  fs::create_directories(path("nomatch"));
  const std::string noMatch = " --setting MatchingProfileDir=" + path("nomatch");
  // The two flags say which recent files exist before the run. A message is given only where the
  // run has to print one; the other rows must stay silent.
  struct Case {
    const char *name;
    bool preset, profile;
    std::string args;
    const char *start;
    const char *message; // null: nothing on standard error
  };
  const char *wrongData = "Information: Wrong input data are provided by the image editor.";
  // The rows also fix which check comes first. With neither recent file the result is -13, so the
  // profile is missed before the preset; -20 appears only when Auto Profile makes the recent
  // profile unnecessary. With the window the missing files are no error by themselves, and the run
  // ends as a cancel instead.
  const Case cases[] = {
      {"no recent profile", false, false, normal, "selector: Start result: -13", nullptr},
      {"no recent files with the window", false, false, "--dialog " + normal, "selector: Start result: -128", nullptr},
      {"auto profile without a recent preset", false, false, "--setting StartupProfileMode=1 " + normal,
       "selector: Start result: -20", nullptr},
      {"auto profile on 60 x 60", true, false, "--setting StartupProfileMode=1 " + small,
       "selector: Start result: -10", nullptr},
      {"no matching profile", true, false, "--setting StartupProfileMode=2" + noMatch + " " + normal,
       "selector: Start result: -12", nullptr},
      {"smart profile on 60 x 60", true, false, "--setting StartupProfileMode=5" + noMatch + " " + small,
       "selector: Start result: -14", nullptr},
      {"47 pixels wide", true, true, narrow, "selector: Start result: 6", nullptr},
      {"47 pixels wide with the window", true, true, "--dialog " + narrow, "selector: Start result: 6",
       "Information: Image is too small. It should be at least 48x48 pixels large."},
      {"empty layer", true, false, "--setting StartupProfileMode=1 " + empty, "selector: Start result: 7",
       "Information: Cannot open Zolt Image because selected layer is empty."},
      {"empty layer with the window", true, true, "--dialog " + empty, "selector: Start result: 7",
       "Information: Cannot open Zolt Image because selected layer is empty."},
      {"refused strip", true, false, "--setting StartupProfileMode=1 --refuse-data 2 " + normal,
       "selector: Start result: 9", wrongData},
      {"whole-image host refused", true, true, "--hostsig AffP --refuse-data 2 " + normal,
       "selector: Start result: 9", wrongData},
      {"filter rectangle outside", true, true, "--filter-rect 10,10,200,50 " + normal, "selector: Start result: 9",
       wrongData},
      {"inverted filter rectangle", true, true, "--filter-rect 50,10,20,40 " + normal, "selector: Start result: 9",
       wrongData},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and recent files of the row before would change the outcome, so each row gets a
    // fresh portable folder with just the files it asks for.
    fs::remove_all(portable());
    fs::create_directories(recent(""));
    if (c.preset) {
      seedPreset();
    }
    if (c.profile) {
      seedProfile();
    }
    // An output file is requested in each row, so that its absence afterwards shows that the
    // failed run wrote no picture.
    const CommandRun r = host(c.args + " --out " + path("o.tif"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.count(c.start), 1) << r.out;
    EXPECT_EQ(r.count("selector: Continue"), 0) << r.out;
    // The host calls Finish after a failed Start as well, and it has to succeed, because this is
    // where the rest of the run is released.
    EXPECT_EQ(r.count("selector: Finish result: 0"), 1) << r.out;
    if (c.message != nullptr) {
      EXPECT_EQ(r.count(c.message), 1) << r.out;
    } else {
      EXPECT_EQ(r.count("Information:"), 0) << r.out;
    }
    EXPECT_EQ(r.count("result-differs: yes"), 0) << r.out;
    EXPECT_EQ(r.count("host-blocks-at-exit: live: 0\n"), 1) << r.out;
    EXPECT_FALSE(fs::exists(path("o.tif")));
  }
  // Outside ctest's environment the test host's --auto-answer gives the same answers and lines.
  fs::remove_all(portable());
  fs::create_directories(recent(""));
  seedPreset();
  seedProfile();
  // With the environment variable removed, the option on the command line is the only source of
  // automatic answers.
  const CommandRun answered = runCommandLine("env -u ZI_TEST_AUTO_ANSWER " + std::string(ZI_TESTHOST) +
                                             " --auto-answer --portable " + portable() + " --dialog " + narrow +
                                             " 2>&1");
  EXPECT_EQ(answered.count("selector: Start result: 6"), 1) << answered.out;
  EXPECT_EQ(answered.count("Information: Image is too small. It should be at least 48x48 pixels large."), 1)
      << answered.out;
  // Without a portable folder or InitDir the program folder is unknown.
  const CommandRun noFolder =
      runCommandLine(std::string(ZI_TESTHOST) + " --home " + path("home") + " " + normal + " 2>&1");
  EXPECT_EQ(noFolder.count("selector: Start result: 2"), 1) << noFolder.out;
  EXPECT_EQ(noFolder.count("Information: Zolt Image plug-in could not initialize the data structures."), 1)
      << noFolder.out;
}

// Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM the toolkit runs offscreen instead of ending the
// host: About and a windowless run filter the image as with a display; a Start that would open the window
// returns its error with one error-log line instead of waiting on a window nobody sees, and a box is
// answered by itself. No signal either.
TEST_F(StartRun, WithoutADisplayTheWindowlessRoadsRunAndTheWindowIsRefused) {
  seedPreset();
  seedProfile();
  const std::string input = write("in.tif", picture(160, 120, 3, 1));
  // The three variables are removed for the child only, so the test behaves the same on a desktop
  // and on a build machine without a display.
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(ZI_TESTHOST) +
                                " --portable " + portable() + " ";
  // About is called in the same session as the filter run, so one process covers both of the ways
  // that need no window.
  const CommandRun windowless = runCommandLine(noDisplay + "--about " + input + " --out " + path("out.tif") + " 2>&1");
  EXPECT_EQ(windowless.status, 0) << windowless.out;
  EXPECT_EQ(windowless.count("selector: Start result: 0"), 1) << windowless.out;
  EXPECT_EQ(windowless.count("result-differs: yes"), 1) << windowless.out;
  EXPECT_TRUE(fs::exists(path("out.tif")));
  // A run that wants no window must not complain about a missing display.
  EXPECT_EQ(windowless.count("no display"), 0) << windowless.out;

  const CommandRun windowed =
      runCommandLine(noDisplay + "--dialog " + input + " --out " + path("dialog.tif") + " 2>&1");
  EXPECT_EQ(windowed.status, 1) << windowed.out;
  EXPECT_EQ(windowed.count("selector: Start result: -15"), 1) << windowed.out;
  EXPECT_EQ(windowed.count("Zolt Image cannot open its window: no display is available."), 1) << windowed.out;
  EXPECT_FALSE(fs::exists(path("dialog.tif")));

  // A box nobody can see (no program folder: no portable folder and no installation) goes to the error
  // log and takes its answer, also without the test's automatic answers; the bound only ends a hang.
  const CommandRun unseenBox =
      runCommandLine("timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                     "-u ZI_TEST_AUTO_ANSWER " +
                     std::string(ZI_TESTHOST) + " --home " + path("home") + " " + input + " 2>&1");
  EXPECT_EQ(unseenBox.status, 1) << unseenBox.out;
  EXPECT_EQ(unseenBox.count("selector: Start result: 2"), 1) << unseenBox.out;
  EXPECT_EQ(unseenBox.count("Zolt Image plug-in could not initialize the data structures."), 1) << unseenBox.out;
}

TEST_F(StartRun, NullDataInATiledRunEndsContinueWithoutRecentFiles) {
  if (kSanitized) {
    GTEST_SKIP() << "3000 x 2000 runs belong to the plain tree";
  }
  // With both files seeded the run needs no pixels in advance, so the advances counted by
  // --null-data are those of the tiles.
  seedPreset();
  seedProfile();
  const std::string input = write("big.tif", picture(3000, 2000, 1, 1));
  fs::remove(recent("RecentPreset.zpr.new"));
  // Taken after the seeding and before the run. An unchanged time at the end shows that the failed
  // run did not replace the preset.
  const auto presetTime = fs::last_write_time(recent("RecentPreset.zpr"));
  const CommandRun r = host("--null-data 3 " + input);
  EXPECT_EQ(r.status, 1) << r.out;
  // Advance 1 and 2 deliver tiles 1 and 2; the third brings null buffers.
  EXPECT_EQ(r.count("selector: Continue result: 0"), 2) << r.out;
  // The two finished tiles do not save the run: the error ends it, and the recent names stay
  // unwritten because they belong to a completed run.
  EXPECT_EQ(r.count("selector: Continue result: 9"), 1) << r.out;
  EXPECT_EQ(r.count("Information: Wrong input data are provided by the image editor."), 1) << r.out;
  EXPECT_EQ(fs::last_write_time(recent("RecentPreset.zpr")), presetTime);
  EXPECT_EQ(settings().find("RecentPresetName="), std::string::npos) << settings();
  // The full run: several tiles cover the filter rectangle once.
  const CommandRun full = host(input);
  ASSERT_EQ(full.status, 0) << full.out;
  // At least three tiles are needed for the first half to mean anything: there the third advance
  // has to be a tile of the run and not lie beyond its end.
  EXPECT_GE(full.count("selector: Continue result: 0"), 3) << full.out;
  EXPECT_EQ(full.count("coverage: exact"), 1) << full.out;
  EXPECT_GE(lastProgress(full.out), 99) << full.out;
}

} // namespace
