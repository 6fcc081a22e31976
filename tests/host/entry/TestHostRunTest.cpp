// zi-testhost driving the probe plug-in and the real plug-in, over TIFF files written here.
#include "apps/testhost/HostTiff.h"
#include "apps/testhost/TestHost.h"
#include "imageio/ImageIO.h"
#include "tests/support/CommandRun.h"
#include "tests/support/LibtiffFixtureWriter.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

using RunOutput = CommandRun;

// zi-testhost runs the real plug-in, whose first call sets up settings and folders under the user's
// home: every child of this binary gets a home of its own, removed at exit.
std::string g_sandboxHome;
// A namespace-scope initialiser runs before main starts any test, so each child process inherits
// these variables. The string above is constructed first, so the exit handler registered here runs
// before that string is destroyed and can still read the folder name.
const bool kSandboxedHome = [] {
  g_sandboxHome = (fs::temp_directory_path() / ("zi-testhost-home-" + std::to_string(getpid()))).string();
  fs::create_directories(g_sandboxHome);
  setenv("HOME", g_sandboxHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_sandboxHome + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_sandboxHome + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_sandboxHome + "/.cache").c_str(), 1);
  // An inherited value would pass on to the children just like the folders above, and the runs
  // would then depend on the shell that started the tests.
  unsetenv("ZI8PS_PATH");
  std::atexit([] {
    // The overload taking an error code does not throw when removal fails; an exception leaving an
    // exit handler would terminate the process.
    std::error_code ignored;
    fs::remove_all(g_sandboxHome, ignored);
  });
  return true;
}();

// The arguments are pasted into the command line as they stand, so a caller must quote a path that
// holds shell characters, as the settings test does. Standard error is merged into the output,
// which lets the tests match error lines and normal lines in the same text.
RunOutput runHost(const std::string &args) {
  return runCommandLine(std::string(ZI_TESTHOST) + " " + args + " 2>&1");
}

// Gives each test an empty working folder of its own and removes it with everything in it
// afterwards. Files are left over between the cases of one test but not between tests, which is
// why some loops delete o.tif before a run.
class TestHostRun : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps apart two copies of this binary running at once, and the test name
    // keeps apart the tests within one process.
    m_dir = fs::temp_directory_path() / ("zi-testhost-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string path(const std::string &name) const { return (m_dir / name).string(); }

  fs::path m_dir;
};

// Makes a repeatable picture whose neighbouring samples differ. 37 is odd, so 256 samples in a row
// take every value from 0 to 255 once: sample 1 is 37, sample 6 is 222 and sample 7 wraps to 259 -
// 256 = 3. A shifted or swapped sample therefore shows up in a comparison.
HostPicture ramp(int32_t width, int32_t height, int32_t samples, int32_t bytes) {
  HostPicture p;
  p.width = width;
  p.height = height;
  p.samples = samples;
  p.bytesPerSample = bytes;
  // The loop below numbers samples straight through the picture, so it counts on rows that follow
  // each other without padding.
  p.pixels.resize(static_cast<size_t>(p.rowBytes() * height));
  for (int64_t i = 0; i < int64_t{width} * height * samples; ++i) {
    const int64_t v = (i * 37) % 256;
    if (bytes == 1) {
      p.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    } else if (bytes == 2) {
      // The largest value is 255 * 128 = 32640, which stays below the 32768 that the probe test
      // uses as the top of the 16-bit range, so an inverted sample cannot fall below zero.
      const auto s = static_cast<uint16_t>(v * 128);
      // Copied bytewise because the pixels live in a byte vector, where a typed pointer to a wider
      // sample would break the aliasing rules.
      std::memcpy(&p.pixels[static_cast<size_t>(2 * i)], &s, 2);
    } else {
      const float f = static_cast<float>(v) / 255.0f;
      std::memcpy(&p.pixels[static_cast<size_t>(4 * i)], &f, 4);
    }
  }
  return p;
}

// The index counts samples, not bytes, and the value comes back in the picture's own scale: 0 to
// 255 for one byte, the stored integer for two. Any other size is read as a 4-byte float, so
// callers pass only the sizes that ramp makes.
double sampleAt(const HostPicture &p, int64_t index) {
  if (p.bytesPerSample == 1) {
    return p.pixels[static_cast<size_t>(index)];
  }
  if (p.bytesPerSample == 2) {
    uint16_t v;
    std::memcpy(&v, &p.pixels[static_cast<size_t>(2 * index)], 2);
    return v;
  }
  float f;
  std::memcpy(&f, &p.pixels[static_cast<size_t>(4 * index)], 4);
  return f;
}

// One picture layout, with further host options that are put at the end of the command line.
struct ProbeCase {
  const char *name;
  int32_t samples, bytes;
  const char *extra;
};

// Runs the probe over several layouts with the left half selected and compares every sample with
// one computed here. Selected colour samples must be inverted, while the unselected half and the
// alpha must come back unchanged.
TEST_F(TestHostRun, ProbeInvertsInsideTheSelectionOnly) {
  const ProbeCase cases[] = {{"rgb16a", 4, 2, ""},          {"grey8", 1, 1, ""},  {"greyfloat", 1, 4, ""},
                             {"rgb8 AffP", 3, 1, "--hostsig AffP"}, {"rgb16a no-bigdoc", 4, 2, "--no-bigdoc"}};
  const int32_t width = 230, height = 150;
  // Only the size and layout of this ramp matter, as the loop overwrites every pixel. With a width
  // of 230, columns 0 to 114 are selected and 115 to 229 are not.
  HostPicture mask = ramp(width, height, 1, 1);
  for (int64_t i = 0; i < int64_t{width} * height; ++i) {
    mask.pixels[static_cast<size_t>(i)] = (i % width) < width / 2 ? 255 : 0;
  }
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("sel.tif"), mask, error)) << error;
  std::vector<uint8_t> exif;
  ASSERT_TRUE(buildExifFromTags("make=Zed,iso=800", exif, error)) << error;
  // The expected sizes come from blocks built in this process with the same values as on the
  // command line, so the checks below fail if the plug-in is given a shortened or missing block.
  const size_t exifSize = exif.size(), xmpSize = xmpWithIso(800).size();
  for (const ProbeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const HostPicture source = ramp(width, height, c.samples, c.bytes);
    ASSERT_TRUE(writeHostTiff(path("in.tif"), source, error)) << error;
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --mask " +
                                  path("sel.tif") + " --out " + path("o.tif") + " --exif-tags make=Zed,iso=800 " +
                                  "--xmp-iso 800 " + c.extra);
    ASSERT_EQ(run.status, 0) << run.out;
    // The live count belongs to the host's block statistics: what was allocated during the run
    // must have been freed by its end.
    EXPECT_NE(run.out.find("live: 0 "), std::string::npos) << run.out;
    EXPECT_EQ(run.count("property: 8BIM/EXIF size: " + std::to_string(exifSize) + "\n"), 1) << run.out;
    EXPECT_EQ(run.count("property: 8BIM/xmpd size: " + std::to_string(xmpSize) + "\n"), 1) << run.out;
    EXPECT_NE(run.out.find("progress: 100/100"), std::string::npos) << run.out;
    HostPicture result;
    ASSERT_TRUE(readHostTiff(path("o.tif"), result, error)) << error;
    ASSERT_EQ(result.pixels.size(), source.pixels.size());
    // Inversion is top minus sample, and the top depends on the depth. A 16-bit sample of 37 * 128
    // = 4736 must become 32768 - 4736 = 28032.
    const double top = c.bytes == 1 ? 255.0 : c.bytes == 2 ? 32768.0 : 1.0;
    // One or two samples mean a single grey channel, more mean three colours. In a four-sample
    // picture, sample 3 is thus alpha and is expected to stay as it was, even inside the
    // selection.
    const int32_t colours = c.samples <= 2 ? 1 : 3;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t s = 0; s < c.samples; ++s) {
          const int64_t at = (int64_t{y} * width + x) * c.samples + s;
          const bool inverted = x < width / 2 && s < colours;
          const double expected = inverted ? top - sampleAt(source, at) : sampleAt(source, at);
          // An assertion that ends the test at the first wrong sample, since a four-sample picture
          // has 138,000 of them. The tolerance is for the float case, where the plug-in's rounding
          // may differ from the double arithmetic here.
          ASSERT_NEAR(sampleAt(result, at), expected, 1e-6) << "x " << x << " y " << y << " s " << s;
        }
      }
    }
  }
}

// Drives the real plug-in by a bare list of selectors, then with different host properties, and
// last through a full run that fails in Start.
TEST_F(TestHostRun, RealPluginSelectorsAndFirstCallSetUp) {
  // Seven selectors repeated three times make 21 calls in one process. Each must report success
  // three times, including 6 and 99, which are printed by number, while the set-up line may appear
  // just once because it belongs to the first call alone.
  const RunOutput table =
      runHost(std::string("--plugin ") + ZI_PLUGIN + " --report-set-up --selectors 1,2,4,5,6,99,0 --repeat 3");
  for (const char *line : {"selector: Parameters result: 0", "selector: Prepare result: 0", "selector: Continue result: 0",
                           "selector: Finish result: 0", "selector: 6 result: 0", "selector: 99 result: 0",
                           "selector: About result: 0"}) {
    EXPECT_EQ(table.count(line), 3) << line << "\n" << table.out;
  }
  EXPECT_EQ(table.count("first-call set-up"), 1) << table.out;
  EXPECT_EQ(table.status, 0) << table.out;

  struct VersionCase {
    const char *args;
    const char *theme;
  };
  // Only a host that reports version 13 gets theme 1. Version 12, version 0 and a host without the
  // property suite get 0, and so does version 13 when --about is added.
  const VersionCase versions[] = {{"--no-property-suite", "default-theme: 0"},
                                  {"--host-version 0", "default-theme: 0"},
                                  {"--host-version 12", "default-theme: 0"},
                                  {"--host-version 13", "default-theme: 1"},
                                  {"--about --host-version 13", "default-theme: 0"}};
  for (const VersionCase &v : versions) {
    SCOPED_TRACE(v.args);
    // Each case is a new process, so the first-call set-up happens again and reports its theme
    // afresh.
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PLUGIN + " --report-set-up --selectors 2,5 " + v.args);
    EXPECT_EQ(run.count("first-call set-up"), 1) << run.out;
    EXPECT_NE(run.out.find(v.theme), std::string::npos) << run.out;
  }

  // Without the test switch the plug-in writes nothing of its own to the host's output.
  const RunOutput plain = runHost(std::string("--plugin ") + ZI_PLUGIN + " --selectors 1,2,4,5,6,99,0");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.count("selector: "), 7) << plain.out;
  EXPECT_EQ(plain.count("plugin:"), 0) << plain.out;

  // Without a portable folder or InitDir Start fails (no program folder); the host still finishes the run.
  const RunOutput run = runHost(std::string("--plugin ") + ZI_PLUGIN + " --max-space 1000000000");
  // The maxSpace line shows the value the host offered and the value the plug-in left behind. It
  // must be there even though this run fails later, in Start.
  EXPECT_NE(run.out.find("maxSpace: 1000000000 -> 5012288"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("selector: Finish result: 0"), std::string::npos) << run.out;
  // Status 1 stands for a run that started and failed; the tests expect 2 where the command line
  // or an input file is refused.
  EXPECT_EQ(run.status, 1);
}

// The maxSpace result reveals which width the plug-in read: 6920000 if it used the 32-bit fields,
// 0 if it used the 16-bit ones.
TEST_F(TestHostRun, RealPluginPicksCoordinateFieldsPerHost) {
  // 40,000 columns fit only the 32-bit fields; the 16-bit width reads as -25536, a memory need of 0.
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("wide.tif"), ramp(40000, 16, 3, 1), error)) << error;
  struct Case {
    const char *args;
    const char *maxSpace;
    const char *flag;
  };
  // A null flag means that no bigdoc-flag line may be printed at all, unlike GKON, where the line
  // must be there with the value 0. The line ends in the expected texts stop a longer number from
  // matching by its first digits.
  const Case cases[] = {{"", "maxSpace: 1000000000 -> 6920000\n", "bigdoc-flag: 1\n"},
                        {"--hostsig AffP", "maxSpace: 1000000000 -> 6920000\n", "bigdoc-flag: 1\n"},
                        {"--hostsig GKON", "maxSpace: 1000000000 -> 0\n", "bigdoc-flag: 0\n"},
                        {"--no-bigdoc", "maxSpace: 1000000000 -> 0\n", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string common = std::string("--plugin ") + ZI_PLUGIN + " " + path("wide.tif") + " " + c.args;
    // The status is left unchecked because a full run without a portable folder ends in 1, as the
    // selector test expects; the second run stops at Prepare and must succeed.
    EXPECT_EQ(runHost(common).count(c.maxSpace), 1);
    const RunOutput flag = runHost(common + " --selectors 2");
    EXPECT_EQ(flag.status, 0) << flag.out;
    EXPECT_EQ(flag.count("bigdoc-flag: "), c.flag != nullptr ? 1 : 0) << flag.out;
    if (c.flag != nullptr) {
      EXPECT_EQ(flag.count(c.flag), 1) << flag.out;
    }
  }
}

// Status 2 covers an unknown option, an input that does not exist and a plug-in file that does not
// exist.
TEST_F(TestHostRun, BadInputGivesStatusTwo) {
  EXPECT_EQ(runHost("--no-such-option").status, 2);
  EXPECT_EQ(runHost(path("missing.tif")).status, 2);
  const RunOutput badPlugin = runHost("--plugin " + path("nothing.so"));
  EXPECT_EQ(badPlugin.status, 2);
}

/// Opens the write end of the FIFO `path` and closes it again, on a thread of its own: a host that
/// wrongly opened the FIFO reads an end of file then, and the test fails instead of hanging. Its end
/// opens the read end without waiting, which releases a writer that no host met.
class FifoReleaser {
public:
  explicit FifoReleaser(std::string path)
      : m_path(std::move(path)), m_writer([this] {
          // Opening a FIFO for writing blocks until someone opens the read end, hence the separate
          // thread. The close-on-exec flag keeps the host process from inheriting this write end,
          // which would hold back the end of file it is meant to see.
          const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0)
            ::close(fd);
        }) {}
  ~FifoReleaser() {
    // A non-blocking open for reading returns at once even without a writer, and lets a writer
    // that is still waiting go on.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The read end must stay open until the thread is done. If it were closed first, a writer that
    // had not yet reached its open would find no reader and the join would wait for ever.
    m_writer.join();
    if (fd >= 0)
      ::close(fd);
  }

private:
  // Members are initialised in the order of declaration, so the path must stay ahead of the thread
  // that reads it.
  std::string m_path;
  std::thread m_writer;
};

// Every file the host reads must be a regular file: a pipe, a folder or a device given as the input,
// mask, EXIF, XMP, compared picture or patch list is a usage error naming the option and what the path
// is, before any read that could wait for a writer.
TEST_F(TestHostRun, FilesToReadThatAreNotRegularFilesAreRefusedAtOnce) {
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(20, 20, 3, 1), error)) << error;
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directories(path("folder"));
  const std::string in = path("in.tif");
  // The first three cases replace the input itself; the others keep a readable input, so that the
  // option named in the message is the only thing to refuse.
  const struct {
    std::string args;
    std::string line;
  } cases[] = {
      {path("pipe"), "error: the input " + path("pipe") + " is a pipe, not a regular file\n"},
      {path("folder"), "error: the input " + path("folder") + " is a folder, not a regular file\n"},
      {"/dev/null", "error: the input /dev/null is a device, not a regular file\n"},
      {in + " --mask " + path("pipe"), "error: --mask " + path("pipe") + " is a pipe, not a regular file\n"},
      {in + " --mask " + path("folder"), "error: --mask " + path("folder") + " is a folder, not a regular file\n"},
      {in + " --exif " + path("pipe"), "error: --exif " + path("pipe") + " is a pipe, not a regular file\n"},
      {in + " --xmp " + path("pipe"), "error: --xmp " + path("pipe") + " is a pipe, not a regular file\n"},
      {in + " --compare " + path("pipe"), "error: --compare " + path("pipe") + " is a pipe, not a regular file\n"},
      {in + " --noise-patches " + path("pipe"),
       "error: --noise-patches " + path("pipe") + " is a pipe, not a regular file\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    // Built before the host starts and destroyed after its output has been checked, once per case,
    // so that each run finds a writer waiting at the pipe.
    FifoReleaser releaser(path("pipe"));
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + c.args);
    EXPECT_EQ(run.status, 2) << run.out;
    // The whole output is compared, not searched: nothing may come before or after the error line,
    // so no selector may have been reported.
    EXPECT_EQ(run.out, c.line);
  }
}

// Counts line ends, so a last line without one is not counted.
int countLines(const std::string &text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A file that cannot be opened reads as an empty text, which then fails the comparison in the
// caller.
std::string readText(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file that is already there, so the same name can serve several cases.
void writeBytes(const std::string &file, const std::vector<uint8_t> &bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG marker segment: FF, marker, 16-bit big-endian length (counting itself), payload.
void appendSegment(std::vector<uint8_t> &jpeg, uint8_t marker, const std::vector<uint8_t> &payload) {
  // The two extra bytes are the length field itself: a payload of 63 bytes gives 65, written as 00
  // 41. The field holds 16 bits, so a payload may have at most 65,533.
  const size_t length = payload.size() + 2;
  jpeg.insert(jpeg.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  jpeg.insert(jpeg.end(), payload.begin(), payload.end());
}

// Keeps zero bytes inside the text, provided the caller built the string with an explicit length.
std::vector<uint8_t> bytesOf(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The picture the libtiff fixture writer puts into a tiled file: each tile numbered from its own start.
HostPicture expectedTiled(const LibtiffFixtureSpec &fixture) {
  HostPicture p;
  p.width = static_cast<int32_t>(fixture.width);
  p.height = static_cast<int32_t>(fixture.height);
  p.samples = fixture.samples;
  p.bytesPerSample = fixture.bits / 8;
  p.pixels.resize(static_cast<size_t>(p.rowBytes() * p.height));
  // Sizes are taken in bytes from here on, so one loop serves every depth and sample count.
  const uint32_t pixelBytes = fixture.samples * (fixture.bits / 8u), side = fixture.tileSide;
  for (uint32_t y = 0; y < fixture.height; ++y) {
    for (uint32_t x = 0; x < fixture.width; ++x) {
      // The left and top edge of the tile that holds this pixel: with a side of 16, x = 20 lies in
      // the tile starting at 16.
      const uint32_t tx = x / side * side, ty = y / side * side;
      for (uint32_t b = 0; b < pixelBytes; ++b) {
        // The byte's place within its tile. Rows are a full tile side apart even where the image
        // ends inside the tile. For x = 20, y = 17, side 16 and three bytes per pixel it is (1 *
        // 16 + 4) * 3 = 60 for the first byte, and the tile start handed on is 16 + 16 = 32.
        const uint32_t i = ((y - ty) * side + (x - tx)) * pixelBytes + b;
        p.pixels[(size_t{y} * fixture.width + x) * pixelBytes + b] = libtiffFixtureByte(i, tx + ty, 0);
      }
    }
  }
  // The loop above made the bytes as they stand in the file. 16-bit samples go through the
  // file-to-host conversion before they are compared with what the reader returns; 8-bit and float
  // samples are compared unconverted.
  if (p.bytesPerSample == 2) {
    for (size_t i = 0; i < p.pixels.size(); i += 2) {
      uint16_t v;
      std::memcpy(&v, &p.pixels[i], 2);
      v = fileToHost16(v);
      std::memcpy(&p.pixels[i], &v, 2);
    }
  }
  return p;
}

// Checks the reader directly on several tiled layouts first, then sends one tiled file through the
// host and the probe.
TEST_F(TestHostRun, TiledInputIsReadWholeIncludingPartialEdgeTiles) {
  struct Case {
    const char *name;
    uint16_t bits, samples;
    bool isFloat;
    uint32_t width, height, side;
  };
  // 40 by 35 with side 16 needs three by three tiles, the last column 8 pixels wide and the last
  // row 3 high. 33 by 20 leaves a column of a single pixel, and 16 by 16 is the case with no
  // partial tile.
  const Case cases[] = {{"rgb8", 8, 3, false, 40, 35, 16},
                        {"grey16 alpha", 16, 2, false, 33, 20, 16},
                        {"rgba8 one tile", 8, 4, false, 16, 16, 16},
                        {"grey float", 32, 1, true, 50, 17, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LibtiffFixtureSpec fixture;
    fixture.bits = c.bits;
    fixture.samples = c.samples;
    fixture.isFloat = c.isFloat;
    fixture.width = c.width;
    fixture.height = c.height;
    fixture.tileSide = c.side;
    std::string error;
    ASSERT_TRUE(writeLibtiffFixture(path("tiled.tif"), fixture, error)) << error;
    HostPicture picture;
    ASSERT_TRUE(readHostTiff(path("tiled.tif"), picture, error)) << error;
    const HostPicture expected = expectedTiled(fixture);
    // Width and samples are compared by themselves because other shapes can have the same number
    // of bytes. A wrong height then shows in the size of the pixel vectors.
    ASSERT_EQ(picture.width, expected.width);
    ASSERT_EQ(picture.samples, expected.samples);
    EXPECT_TRUE(picture.pixels == expected.pixels);
  }

  // The same file through a whole run: every pixel inverted, written back stripped.
  LibtiffFixtureSpec fixture;
  fixture.samples = 3;
  // 130 by 110 with side 48 again ends in partial tiles, 34 pixels wide and 14 high.
  fixture.width = 130;
  fixture.height = 110;
  fixture.tileSide = 48;
  std::string error;
  ASSERT_TRUE(writeLibtiffFixture(path("tiled.tif"), fixture, error)) << error;
  const RunOutput run =
      runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("tiled.tif") + " --out " + path("o.tif"));
  ASSERT_EQ(run.status, 0) << run.out;
  HostPicture result;
  ASSERT_TRUE(readHostTiff(path("o.tif"), result, error)) << error;
  const HostPicture source = expectedTiled(fixture);
  ASSERT_EQ(result.pixels.size(), source.pixels.size());
  for (size_t i = 0; i < source.pixels.size(); ++i) {
    // No mask is given and there is no alpha sample, so every byte of the output must be inverted.
    ASSERT_EQ(result.pixels[i], 255 - source.pixels[i]) << "byte " << i;
  }
}

// Feeds the host unsupported layouts, files whose claimed size their data does not bear out, and
// masks that do not fit. Each must end in status 2 with one line of output, and none may start the
// plug-in's work.
TEST_F(TestHostRun, UnsupportedFilesStopWithOneLineAndStatusTwo) {
  struct Case {
    const char *name;
    uint16_t bits, samples, planar;
    bool isFloat;
  };
  // Each row departs from the supported layouts in one way: the planar setting, the integer type
  // at 32 bits, the float type at 16 bits, or the number of samples.
  const Case cases[] = {{"separate planes", 8, 3, 2, false},
                        {"32-bit integer", 32, 1, 1, false},
                        {"16-bit float", 16, 1, 1, true},
                        {"five samples", 8, 5, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LibtiffFixtureSpec fixture;
    fixture.bits = c.bits;
    fixture.samples = c.samples;
    fixture.planar = c.planar;
    fixture.isFloat = c.isFloat;
    std::string error;
    ASSERT_TRUE(writeLibtiffFixture(path("odd.tif"), fixture, error)) << error;
    const RunOutput run =
        runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("odd.tif") + " --out " + path("o.tif"));
    EXPECT_EQ(run.status, 2);
    // A single line means that the run stopped at the error, before any selector line was printed.
    EXPECT_EQ(countLines(run.out), 1) << run.out;
    EXPECT_NE(run.out.find("unsupported TIFF layout"), std::string::npos) << run.out;
    // No run in this test succeeds, so an o.tif found here could only come from a run that should
    // have been refused.
    EXPECT_FALSE(fs::exists(path("o.tif")));
  }

  // A small file claiming a large image (below the 1 GiB any picture may take) is refused before its
  // pixels are allocated.
  const tiff_fixtures::ClaimedImage claim{20000, 20000, 1, 8, false};
  // The claim of 20000 by 20000 bytes is 400,000,000, under the limit of 1,073,741,824, so the
  // general size limit does not catch it. The refusal has to come from comparing the claim with
  // the file, as the expected message about a damaged file shows.
  const std::pair<const char *, std::string> bombs[] = {{"repeated strip", tiff_fixtures::repeatedStripImage(claim)},
                                                        {"repeated tile", tiff_fixtures::repeatedTileImage(claim)}};
  for (const auto &[name, bytes] : bombs) {
    SCOPED_TRACE(name);
    writeBytes(path("bomb.tif"), bytesOf(bytes));
    const RunOutput run =
        runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("bomb.tif") + " --out " + path("o.tif"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(countLines(run.out), 1) << run.out;
    EXPECT_NE(run.out.find("damaged TIFF file"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(path("o.tif")));
  }

  // A mask must be 8-bit grey of the image's size.
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(40, 30, 3, 1), error)) << error;
  // Each mask breaks one demand and meets the others: the depth, the sample count, or the height,
  // which is short by a single row.
  const std::pair<const char *, HostPicture> masks[] = {{"16-bit mask", ramp(40, 30, 1, 2)},
                                                        {"RGB mask", ramp(40, 30, 3, 1)},
                                                        {"smaller mask", ramp(40, 29, 1, 1)}};
  for (const auto &[name, mask] : masks) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(writeHostTiff(path("sel.tif"), mask, error)) << error;
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --mask " +
                                  path("sel.tif") + " --out " + path("o.tif"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(countLines(run.out), 1) << run.out;
  }
}

// Writes JPEG files with, without, with a cut and with an empty EXIF segment, checks the loader on
// them directly, then checks which size the plug-in is told for each source.
TEST_F(TestHostRun, ExifFromJpegRawFileOrTagsIsServedWhole) {
  std::vector<uint8_t> payload(57);
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i * 11 + 3);
  }
  // The explicit length of 6 is needed because the identifier ends in two zero bytes; a string
  // made from the plain literal would stop at the first of them.
  std::vector<uint8_t> exifApp1 = bytesOf(std::string("Exif\0\0", 6));
  exifApp1.insert(exifApp1.end(), payload.begin(), payload.end());

  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  // The EXIF segment comes third, behind an APP0 and another APP1, so the loader must step over
  // segments by their lengths and tell the two APP1 segments apart by identifier, not by marker.
  appendSegment(jpeg, 0xE0, bytesOf(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
  appendSegment(jpeg, 0xE1, bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34))); // APP1, not EXIF
  appendSegment(jpeg, 0xE1, exifApp1);
  // Start of scan, followed by a few bytes of image data and the end-of-image marker.
  appendSegment(jpeg, 0xDA, {0, 1, 2});
  jpeg.insert(jpeg.end(), {0x12, 0x34, 0xFF, 0xD9});
  writeBytes(path("photo.jpg"), jpeg);

  std::vector<uint8_t> noExif = {0xFF, 0xD8};
  appendSegment(noExif, 0xE0, bytesOf(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
  noExif.insert(noExif.end(), {0xFF, 0xD9});
  writeBytes(path("plain.jpg"), noExif);

  // A segment claiming more bytes than the file has is not taken.
  std::vector<uint8_t> cut = {0xFF, 0xD8};
  appendSegment(cut, 0xE1, exifApp1);
  // The file shrinks from 69 to 59 bytes, while the segment's length field still says 65, counted
  // from offset 4, and so points to offset 69.
  cut.resize(cut.size() - 10);
  writeBytes(path("cut.jpg"), cut);

  // An EXIF segment of its identifier alone (segment length 8): an empty block.
  std::vector<uint8_t> emptyExif = {0xFF, 0xD8};
  appendSegment(emptyExif, 0xE1, bytesOf(std::string("Exif\0\0", 6)));
  emptyExif.insert(emptyExif.end(), {0xFF, 0xD9});
  writeBytes(path("empty.jpg"), emptyExif);

  // These bytes do not begin with a JPEG's FF D8, so the file is expected to be taken whole as the
  // block.
  const std::vector<uint8_t> raw(100, 0x4D);
  writeBytes(path("block.exif"), raw);

  std::vector<uint8_t> block;
  std::string error;
  ASSERT_TRUE(loadExifFile(path("photo.jpg"), block, error)) << error;
  // Only the 57 bytes behind the six-byte identifier are returned, and the same number is expected
  // from the plug-in below.
  EXPECT_EQ(block, payload);
  ASSERT_TRUE(loadExifFile(path("block.exif"), block, error)) << error;
  EXPECT_EQ(block, raw);
  EXPECT_FALSE(loadExifFile(path("plain.jpg"), block, error));
  EXPECT_FALSE(loadExifFile(path("cut.jpg"), block, error));
  std::vector<uint8_t> tags;
  ASSERT_TRUE(buildExifFromTags("make=Zed,model=Q1,iso=200,exposure=1/60", tags, error)) << error;
  // The block begins with a little-endian TIFF header; the explicit length keeps its zero byte in
  // the comparison.
  EXPECT_EQ(std::string(tags.begin(), tags.begin() + 4), std::string("II*\0", 4));

  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(20, 20, 3, 1), error)) << error;
  // The content is not real XMP. Only the size of 321 is checked, so the packet is expected to
  // pass through without being parsed.
  writeBytes(path("packet.xmp"), bytesOf(std::string(321, 'x')));
  struct Case {
    std::string args;
    int status;
    std::string line;
  };
  // Cases with status 0 expect the size the plug-in was given, including 0 for an empty block,
  // which differs from the missing property of a run without EXIF. Cases with status 2 expect part
  // of the error line.
  const Case cases[] = {
      {"--exif " + path("photo.jpg"), 0, "property: 8BIM/EXIF size: 57\n"},
      {"--exif " + path("block.exif"), 0, "property: 8BIM/EXIF size: 100\n"},
      {"--exif " + path("empty.jpg"), 0, "property: 8BIM/EXIF size: 0\n"},
      {"--exif-tags make=Zed,model=Q1,iso=200,exposure=1/60", 0,
       "property: 8BIM/EXIF size: " + std::to_string(tags.size()) + "\n"},
      {"--xmp " + path("packet.xmp"), 0, "property: 8BIM/xmpd size: 321\n"},
      {"", 0, "property: 8BIM/EXIF missing\n"},
      {"--exif " + path("plain.jpg"), 2, "no EXIF APP1 segment"},
      {"--exif " + path("missing.jpg"), 2, "cannot read"},
      {"--exif-tags iso=fast", 2, "bad iso"},
      // A folder or a pipe is a usage error naming it, never an abort or a wait.
      {"--exif " + path("folder"), 2, "--exif " + path("folder") + " is a folder, not a regular file\n"},
      {"--exif " + path("pipe"), 2, "--exif " + path("pipe") + " is a pipe, not a regular file\n"},
      {"--xmp " + path("folder"), 2, "--xmp " + path("folder") + " is a folder, not a regular file\n"},
      {"--xmp " + path("missing.xmp"), 2, "--xmp needs a readable file: " + path("missing.xmp") + "\n"},
  };
  // The cases above hold only path names, so it is enough to make the folder and the pipe before
  // the first run.
  fs::create_directories(path("folder"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " " + c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.count(c.line), 1) << run.out;
  }
}

// Make and Model of every length read back through the plug-in's own EXIF reader: up to four bytes with
// the terminating zero they sit inside their entries, as EXIF requires, longer ones behind an offset.
TEST(TestHostExifTags, ShortAndLongTextsReadBackWhole) {
  // The model is always one character longer than the make, so each text tests two lengths. "T12"
  // takes exactly four bytes with its zero and still fits the entry, while "T129" takes five and
  // needs the offset.
  for (const char *text : {"Z", "T12", "Zeds", "Zedix", "a longer model name"}) {
    SCOPED_TRACE(text);
    const std::string value(text);
    std::vector<uint8_t> block;
    std::string error;
    ASSERT_TRUE(buildExifFromTags("make=" + value + ",model=" + value + "9,iso=400", block, error)) << error;
    // A new reader for each text, so nothing read from the previous block can satisfy the checks.
    ImageIO image;
    image.readExifData(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(std::string(image.exifInfo.make), value);
    EXPECT_EQ(std::string(image.exifInfo.model), value + "9");
  }
}

// -h and --help print one line per option and exit 0; a script without the window and a portable
// folder that is not there are handled as the usage says.
TEST_F(TestHostRun, UsageHelpScriptAndPortableFolder) {
  // The list must match the help text in both directions: an option missing from the help fails
  // the search, and one missing from this list fails the line count of 2 + 34 = 36.
  const char *const kOptions[] = {"--plugin",
                                  "--out",
                                  "--mask",
                                  "--filter-rect",
                                  "--no-transparency",
                                  "--hostsig",
                                  "--no-bigdoc",
                                  "--dialog",
                                  "--dialog-script",
                                  "--about",
                                  "--auto-answer",
                                  "--report-set-up",
                                  "--repeat",
                                  "--exif",
                                  "--exif-tags",
                                  "--xmp",
                                  "--xmp-iso",
                                  "--host-version",
                                  "--no-property-suite",
                                  "--no-handle-suite",
                                  "--no-basic-suite",
                                  "--max-space",
                                  "--host-block-limit",
                                  "--refuse-data",
                                  "--null-data",
                                  "--make-sample",
                                  "--sample-size",
                                  "--noise-patches",
                                  "--compare",
                                  "--home",
                                  "--portable",
                                  "--setting",
                                  "--selectors",
                                  "--help"};
  for (const char *flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const RunOutput help = runHost(flag);
    EXPECT_EQ(help.status, 0) << help.out;
    // The blanks around the name make it match as a whole word, so that --exif is not also found
    // in --exif-tags, nor --dialog in --dialog-script.
    for (const char *option : kOptions)
      EXPECT_EQ(help.count(" " + std::string(option) + " "), 1) << option << "\n" << help.out;
    // The usage line, its description and one line per option.
    EXPECT_EQ(countLines(help.out), 2 + int(std::size(kOptions))) << help.out;
    EXPECT_EQ(help.count("selector:"), 0) << help.out;
  }
  const RunOutput scriptAlone = runHost("--dialog-script apply");
  EXPECT_EQ(scriptAlone.status, 2);
  EXPECT_EQ(scriptAlone.count("error: --dialog-script needs --dialog"), 1) << scriptAlone.out;

  // None of the three nested folders exists, so the host has to create the parents too.
  const std::string folder = path("not/there/yet");
  const RunOutput portable = runHost("--plugin " + std::string(ZI_PROBE_PLUGIN) + " --portable " + folder);
  EXPECT_EQ(portable.status, 0) << portable.out;
  EXPECT_TRUE(fs::is_directory(folder));
  // A regular file where a parent folder is needed makes the creation fail whatever the user's
  // rights are.
  writeBytes(path("file"), {1});
  const RunOutput blocked = runHost("--plugin " + std::string(ZI_PROBE_PLUGIN) + " --portable " + path("file/sub"));
  EXPECT_EQ(blocked.status, 2);
  EXPECT_EQ(blocked.count("error: cannot create the portable folder " + path("file/sub") + "\n"), 1) << blocked.out;
}

// Takes away one host service at a time. The probe must still finish and write its picture, and
// the XMP property must still be asked for and served in every case.
TEST_F(TestHostRun, SuitesAndTheBlockBudgetAsTheHostOffersThem) {
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(120, 70, 4, 2), error)) << error;
  // The probe asks for three 4096-byte blocks in Start and frees those it got.
  struct Case {
    const char *args;
    const char *blocks;
  };
  // Three blocks of 4096 bytes make the peak of 12288. A limit of 8192 leaves room for two and a
  // limit of 0 for none. Without the basic suite no block is allocated, while leaving out the
  // handle suite changes nothing here.
  const Case cases[] = {
      {"", "host-blocks: allocated: 3 freed: 3 live: 0 peak: 3 peak-bytes: 12288 "},
      {"--no-basic-suite", "host-blocks: allocated: 0 freed: 0 live: 0 "},
      {"--host-block-limit 8192", "host-blocks: allocated: 2 freed: 2 live: 0 peak: 2 peak-bytes: 8192 "},
      {"--host-block-limit 0", "host-blocks: allocated: 0 freed: 0 live: 0 "},
      {"--no-handle-suite", "host-blocks: allocated: 3 freed: 3 live: 0 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    // Removed so that the check for the file below cannot be met by the previous case.
    fs::remove(path("o.tif"));
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --out " +
                                  path("o.tif") + " --xmp-iso 100 " + c.args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.count(c.blocks), 1) << run.out;
    EXPECT_EQ(run.count("property: 8BIM/xmpd size: "), 1) << run.out;
    EXPECT_TRUE(fs::exists(path("o.tif")));
  }
  EXPECT_EQ(runHost("--host-block-limit -1").status, 2);
}

TEST_F(TestHostRun, RefusedDataEndsTheRunThroughFinish) {
  std::string error;
  // 150 rows: Start reads three strips (calls 1-3); the host hands out the first tile (call 4).
  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(230, 150, 3, 1), error)) << error;
  struct Case {
    int refuse;
    const char *start;
    int continues;
  };
  // A refusal at calls 1 to 3 falls inside Start, which returns the error, and no Continue
  // follows. From call 4 on Start has succeeded and the expected number of Continue calls is the
  // refused call less 4: none for 4, one for 5 and five for 9.
  const Case cases[] = {{1, "selector: Start result: -30100", 0},
                        {3, "selector: Start result: -30100", 0},
                        {4, "selector: Start result: 0", 0},
                        {5, "selector: Start result: 0", 1},
                        {9, "selector: Start result: 0", 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refuse);
    fs::remove(path("o.tif"));
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --out " +
                                  path("o.tif") + " --refuse-data " + std::to_string(c.refuse));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.count(c.start), 1) << run.out;
    EXPECT_EQ(run.count("selector: Continue result: 0"), c.continues) << run.out;
    EXPECT_EQ(run.count("advance: refused"), 1) << run.out;
    // Finish must run after a refusal in either phase, and by then the blocks taken in Start must
    // be back with the host. The run as a whole still counts as failed and leaves no output file.
    EXPECT_EQ(run.count("selector: Finish result: 0"), 1) << run.out;
    EXPECT_EQ(run.count("live: 0 "), 1) << run.out;
    EXPECT_FALSE(fs::exists(path("o.tif")));
  }
  // Six tiles need eleven calls; refusing the twelfth never happens.
  const RunOutput whole = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --out " +
                                  path("o.tif") + " --refuse-data 11");
  EXPECT_EQ(whole.status, 0) << whole.out;
  EXPECT_TRUE(fs::exists(path("o.tif")));
}

// A filter rectangle beyond the image: the coverage is counted over the image only (under
// AddressSanitizer a read past its counts would end the host).
TEST_F(TestHostRun, CoverageOfAFilterRectangleBeyondTheImageStaysInsideIt) {
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("in.tif"), ramp(20, 20, 3, 1), error)) << error;
  // On a 20 by 20 image these are a rectangle that runs past the far edges, one that begins at
  // negative coordinates, and one that matches the image exactly.
  for (const char *rect : {"10,10,200,50", "-40,-40,10,10", "0,0,20,20"}) {
    SCOPED_TRACE(rect);
    const RunOutput run =
        runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --filter-rect " + rect);
    EXPECT_EQ(run.count(" coverage: "), 1) << run.out;
    // The sanitizer reports on standard error, which runHost merges into the output searched here.
    EXPECT_EQ(run.count("AddressSanitizer"), 0) << run.out;
  }
}

// Stores settings through the host twice for each kind of folder and compares the whole file after
// each run.
TEST_F(TestHostRun, SettingsLandInTheStoreOfHomeOrPortableFolder) {
  fs::create_directories(path("home"));
  fs::create_directories(path("portable"));
  // A home whose name would end a quoted shell word and start a command: the store is made without a shell.
  const std::string odd = path("it's; touch made-by-shell");
  fs::create_directories(odd);
  struct Case {
    std::string args;
    std::string store;
  };
  // A home folder keeps the store under its .config, a portable folder directly inside itself. The
  // odd name is put in double quotes so that the test's own command line hands it to the host
  // unchanged, with its apostrophe and semicolon.
  const Case cases[] = {{"--home " + path("home"), path("home") + "/.config/Tarnwick/ZoltImage8-PS.conf"},
                        {"--home \"" + odd + "\"", odd + "/.config/Tarnwick/ZoltImage8-PS.conf"},
                        {"--portable " + path("portable"), path("portable") + "/Settings.ini"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string settings = " --setting Theme=1 --setting Recent=/data/night.zpr";
    const RunOutput first = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + c.args + settings);
    ASSERT_EQ(first.status, 0) << first.out;
    // Settings of one run are stored in the order of the command line, with each value in quotes.
    EXPECT_EQ(readText(c.store), "[General]\nTheme=\"1\"\nRecent=\"/data/night.zpr\"\n");
    // A later run adds to the store and keeps what was there.
    const RunOutput second = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + c.args + " --setting Zoom=2");
    ASSERT_EQ(second.status, 0) << second.out;
    // The new key goes directly below the section header, ahead of the older ones, whose order and
    // values are kept.
    EXPECT_EQ(readText(c.store), "[General]\nZoom=\"2\"\nTheme=\"1\"\nRecent=\"/data/night.zpr\"\n");
  }
  // The two traces a broken quotation would leave: the file made by the touch command, relative to
  // the working directory that the children share with this test, and a folder name with a stray
  // quote at its end.
  EXPECT_FALSE(fs::exists("made-by-shell"));
  EXPECT_FALSE(fs::exists(path("it's; touch made-by-shell") + "/.config/Tarnwick'"));
  // A portable folder that cannot be made (below a file) stops the run before the settings.
  writeBytes(path("plain"), {1});
  EXPECT_EQ(runHost("--portable " + path("plain/nowhere") + " --setting Theme=1").status, 2);
  // A setting needs both an equals sign and a name in front of it; lacking either is a usage
  // error.
  EXPECT_EQ(runHost("--setting Theme").status, 2);
  EXPECT_EQ(runHost("--setting =1").status, 2);
}

} // namespace
