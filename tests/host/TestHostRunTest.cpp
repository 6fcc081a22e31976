// zi-testhost driving the probe plug-in and the real plug-in, over TIFF files written here.
#include "apps/testhost/HostTiff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the zi-testhost command as a child process and judges it by exit status and printed text.
// runHost fills a RunOutput, whose count serves lines that must appear an exact number of times.
// The fixture gives each test its own temporary folder. For the pixel test, ramp makes the
// pictures written as TIFF files, and sampleAt reads source and result back as plain numbers
// whatever the sample size. The other tests cover selector results, first-call set-up, host
// versions and bad input.
struct RunOutput {
  int status = -1;
  std::string text;
  int count(const std::string &needle) const {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }
};

// Status stays -1 when the pipe cannot be opened or the child does not exit normally, which
// matches none of the expected 0, 1 and 2. Arguments reach the shell unquoted.
RunOutput runHost(const std::string &args) {
  RunOutput out;
  FILE *pipe = popen((std::string(ZI_TESTHOST) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buffer[4096];
  size_t n;
  // Reads until the child's end of the pipe closes; calling pclose earlier would lose the
  // remaining text and could end the child with SIGPIPE.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.text.append(buffer, n);
  }
  const int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class TestHostRun : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's files.
    m_dir = fs::temp_directory_path() / ("zi-testhost-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string path(const std::string &name) const { return (m_dir / name).string(); }

  fs::path m_dir;
};

// Since 37 is odd, 256 samples in a row take each value from 0 to 255 once. Sample 7 gives 259 %
// 256 = 3, stored as 3, as 3 * 128 = 384 or as 3 / 255. The largest 16-bit sample is 32640.
HostPicture ramp(int32_t width, int32_t height, int32_t samples, int32_t bytes) {
  HostPicture p;
  p.width = width;
  p.height = height;
  p.samples = samples;
  p.bytesPerSample = bytes;
  p.pixels.resize(static_cast<size_t>(p.rowBytes() * height));
  for (int64_t i = 0; i < int64_t{width} * height * samples; ++i) {
    const int64_t v = (i * 37) % 256;
    if (bytes == 1) {
      p.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    } else if (bytes == 2) {
      const auto s = static_cast<uint16_t>(v * 128);
      std::memcpy(&p.pixels[static_cast<size_t>(2 * i)], &s, 2);
    } else {
      const float f = static_cast<float>(v) / 255.0f;
      std::memcpy(&p.pixels[static_cast<size_t>(4 * i)], &f, 4);
    }
  }
  return p;
}

// The index counts samples, not pixels or bytes.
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

struct ProbeCase {
  const char *name;
  int32_t samples, bytes;
  const char *extra;
};

TEST_F(TestHostRun, ProbeInvertsInsideTheSelectionOnly) {
  const ProbeCase cases[] = {{"rgb16a", 4, 2, ""},          {"grey8", 1, 1, ""},  {"greyfloat", 1, 4, ""},
                             {"rgb8 AffP", 3, 1, "--hostsig AffP"}, {"rgb16a no-bigdoc", 4, 2, "--no-bigdoc"}};
  const int32_t width = 230, height = 150;
  HostPicture mask = ramp(width, height, 1, 1);
  for (int64_t i = 0; i < int64_t{width} * height; ++i) {
    // With a width of 230, columns 0 to 114 are fully selected and 115 to 229 not at all.
    mask.pixels[static_cast<size_t>(i)] = (i % width) < width / 2 ? 255 : 0;
  }
  std::string error;
  ASSERT_TRUE(writeHostTiff(path("sel.tif"), mask, error)) << error;
  for (const ProbeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const HostPicture source = ramp(width, height, c.samples, c.bytes);
    ASSERT_TRUE(writeHostTiff(path("in.tif"), source, error)) << error;
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PROBE_PLUGIN + " " + path("in.tif") + " --mask " +
                                  path("sel.tif") + " --out " + path("o.tif") + " --exif-tags make=Zed,iso=800 " +
                                  "--xmp-iso 800 " + c.extra);
    // Stops at a failed run, because o.tif could still hold the result of the case before.
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("live: 0 "), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("property: 8BIM/EXIF size: "), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("property: 8BIM/xmpd size: "), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("progress: 100/100"), std::string::npos) << run.text;
    HostPicture result;
    ASSERT_TRUE(readHostTiff(path("o.tif"), result, error)) << error;
    ASSERT_EQ(result.pixels.size(), source.pixels.size());
    // A 16-bit sample is inverted against 32768, not 65535, so 384 becomes 32384. With four
    // samples the first three are inverted and the fourth must come through unchanged.
    const double top = c.bytes == 1 ? 255.0 : c.bytes == 2 ? 32768.0 : 1.0;
    const int32_t colours = c.samples <= 2 ? 1 : 3;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        for (int32_t s = 0; s < c.samples; ++s) {
          const int64_t at = (int64_t{y} * width + x) * c.samples + s;
          const bool inverted = x < width / 2 && s < colours;
          const double expected = inverted ? top - sampleAt(source, at) : sampleAt(source, at);
          ASSERT_NEAR(sampleAt(result, at), expected, 1e-6) << "x " << x << " y " << y << " s " << s;
        }
      }
    }
  }
}

TEST_F(TestHostRun, RealPluginSelectorsAndFirstCallSetUp) {
  // Selector 3, Start, is left out because it fails here. The list runs three times in one
  // process, so each result line is due three times but the set-up only once.
  const RunOutput table = runHost(std::string("--plugin ") + ZI_PLUGIN + " --selectors 1,2,4,5,6,99,0 --repeat 3");
  for (const char *line : {"selector: Parameters result: 0", "selector: Prepare result: 0", "selector: Continue result: 0",
                           "selector: Finish result: 0", "selector: 6 result: 0", "selector: 99 result: 0",
                           "selector: About result: 0"}) {
    EXPECT_EQ(table.count(line), 3) << line << "\n" << table.text;
  }
  EXPECT_EQ(table.count("first-call set-up"), 1) << table.text;
  EXPECT_EQ(table.status, 0) << table.text;

  struct VersionCase {
    const char *args;
    const char *theme;
  };
  // The theme value changes between host versions 12 and 13; About at version 13 and a missing
  // property suite both leave it at 0.
  const VersionCase versions[] = {{"--no-property-suite", "default-theme: 0"},
                                  {"--host-version 0", "default-theme: 0"},
                                  {"--host-version 12", "default-theme: 0"},
                                  {"--host-version 13", "default-theme: 1"},
                                  {"--about --host-version 13", "default-theme: 0"}};
  for (const VersionCase &v : versions) {
    SCOPED_TRACE(v.args);
    const RunOutput run = runHost(std::string("--plugin ") + ZI_PLUGIN + " --selectors 2,5 " + v.args);
    EXPECT_EQ(run.count("first-call set-up"), 1) << run.text;
    EXPECT_NE(run.text.find(v.theme), std::string::npos) << run.text;
  }

  // The placeholder Start fails, so the run ends there; the host still finishes it cleanly.
  const RunOutput run = runHost(std::string("--plugin ") + ZI_PLUGIN + " --max-space 1000000000");
  EXPECT_NE(run.text.find("maxSpace: 1000000000 -> 5012288"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("selector: Finish result: 0"), std::string::npos) << run.text;
  // Finish reports success, yet the failed Start still decides the exit status, which differs from
  // the 2 for bad input.
  EXPECT_EQ(run.status, 1);
}

TEST_F(TestHostRun, BadInputGivesStatusTwo) {
  EXPECT_EQ(runHost("--no-such-option").status, 2);
  EXPECT_EQ(runHost(path("missing.tif")).status, 2);
  const RunOutput badPlugin = runHost("--plugin " + path("nothing.so"));
  EXPECT_EQ(badPlugin.status, 2);
}

} // namespace
