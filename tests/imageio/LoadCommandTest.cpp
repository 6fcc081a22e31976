// zi-engine load run as a process on files written in code.
#include "tests/support/CommandRun.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the zi-engine program as a separate process on small TIFF and PNG files and checks its exit
// status and the text it prints. The fixture writes a valid TIFF with an EXIF directory before a
// test and deletes the scratch files after it; some tests first replace that TIFF with a damaged
// one or write a PNG beside it. Most tests run the command as one line of text with stderr
// dropped. The PNG test forks and executes the program itself, because it also needs the peak
// memory of that process.
CommandRun zi(const std::string &arguments) {
  return runCommandLine(std::string(ZI_ENGINE_PATH) + " " + arguments + " 2>/dev/null");
}

/// A run of zi-engine and the peak resident set size of its process, in kilobytes (-1 when it did not run).
struct MeasuredRun {
  CommandRun run;
  long peakKilobytes = -1;
};

/// Runs zi-engine with `arguments` (no shell in between, whose memory would count too) and reads its peak
/// memory from wait4.
MeasuredRun ziMeasured(const std::vector<std::string> &arguments) {
  // Built before the fork: the child only redirects and executes.
  std::vector<char *> argv{const_cast<char *>(static_cast<const char *>(ZI_ENGINE_PATH))};
  // The pointers borrow the strings' storage, so `arguments` has to stay unchanged until the child
  // has called execv. The casts are there because execv takes non-const pointers.
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  // execv finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  MeasuredRun measured;
  int out[2];
  if (pipe(out) != 0)
    return measured;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
      dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output copied from the
    // test process, which exit would run a second time.
    _exit(127);
  }
  // The parent has to drop its write end: while any copy is open, read waits for more data instead
  // of reporting the end.
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  // The output is drained before the wait. Waiting first could hang, with the child blocked on a
  // full pipe and the parent blocked on the child. An interrupted read is tried again, and a
  // failed fork (-1) skips the loop.
  while (child > 0 && ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0)
      measured.run.out.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    // A process ended by a signal has no exit code and is reported as -1, so a crash can't pass
    // for an expected status.
    measured.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.peakKilobytes = usage.ru_maxrss;
  }
  return measured;
}

class LoadCommandTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from writing each other's
    // files.
    const std::string stem = testing::TempDir() + "zi_load_" + std::to_string(getpid());
    tiff = stem + ".tif";
    block = stem + "_block.tif";
    png = stem + ".png";
    TiffFixtureWriter w(false);
    const int root = w.addDirectory(), exif = w.addDirectory();
    // Width 4, height 2, 8 bits, one grey sample per pixel: 4 * 2 * 1 = 8 bytes, exactly the strip
    // "abcdefgh" added below.
    w.addInts(root, 256, 4, {4});
    w.addInts(root, 257, 4, {2});
    w.addInts(root, 258, 3, {8});
    w.addInts(root, 262, 3, {1});
    w.addInts(root, 277, 3, {1});
    w.addAscii(root, 271, "Maker");
    w.addAscii(root, 272, "Model X");
    w.addRationals(root, 282, 5, {{300, 1}});
    w.addRationals(root, 283, 5, {{300, 1}});
    w.addPointer(root, 34665, {exif});
    w.addRationals(exif, 33434, 5, {{1, 125}});
    w.addInts(exif, 34855, 3, {400});
    w.addStrips(root, {w.addBlob("abcdefgh")});
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // a command opens it.
    std::ofstream(tiff, std::ios::binary) << w.bytes();
  }
  void TearDown() override {
    std::remove(tiff.c_str());
    std::remove(block.c_str());
    std::remove(png.c_str());
  }
  std::string tiff, block, png;
};

// The added newline stops "width: 4" from matching "width: 40". The start of the line is not
// checked.
bool has(const std::string &out, const std::string &line) { return out.find(line + "\n") != std::string::npos; }

TEST_F(LoadCommandTest, PrintsImageAndExifDescription) {
  const CommandRun run = zi("load " + tiff);
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 can match only at the start, so this is a "starts with" test that also
  // fixes the order of the first lines.
  EXPECT_EQ(run.out.rfind("result: 0\nresult_name: ok\ndetail: 0\nfile_type: 3\nwidth: 4\nheight: 2\n", 0), 0u)
      << run.out;
  EXPECT_EQ(run.out.find("message:"), std::string::npos);
  // The exposure time 1/125 is printed as 0.008. The file has no f-number, which is printed as
  // "-".
  for (const char *line : {"grey: true", "has_pixels: true", "resolution: 300 300", "exif_valid: 1", "exif_make: Maker",
                           "exif_model: Model X", "exif_iso: 400", "exif_exposure_time: 0.008", "exif_f_number: -",
                           "exif_compression: 255", "exif_has_exif_directory: 1"})
    EXPECT_TRUE(has(run.out, line)) << line << "\n" << run.out;

  const CommandRun info = zi("load " + tiff + " --info --json");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("\"has_pixels\": false"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"width\": 4"), std::string::npos) << info.out;
}

TEST_F(LoadCommandTest, FailuresPrintCodeNameAndMessage) {
  const CommandRun cancelled = zi("load " + tiff + " --cancel");
  EXPECT_EQ(cancelled.status, 1);
  EXPECT_EQ(cancelled.out.rfind("result: 13\nresult_name: cancelled\ndetail: 0\nmessage: ", 0), 0u) << cancelled.out;
  EXPECT_NE(cancelled.out.find("Image loading was terminated by user."), std::string::npos);
  // Cancelling loses the pixels, but the size and the EXIF description are still printed.
  EXPECT_TRUE(has(cancelled.out, "width: 4"));
  EXPECT_TRUE(has(cancelled.out, "has_pixels: false"));
  EXPECT_TRUE(has(cancelled.out, "exif_make: Maker"));

  const CommandRun missing = zi("load " + tiff + ".missing.jpg");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out.rfind("result: 1\nresult_name: no_file\n", 0), 0u) << missing.out;
  EXPECT_NE(missing.out.find("message: "), std::string::npos);

  // Without a file name the status is 2, which sets wrong usage apart from a failed load (1).
  EXPECT_EQ(zi("load").status, 2);
}

TEST_F(LoadCommandTest, OutWritesTheExifBlock) {
  const CommandRun run = zi("load " + tiff + " --out " + block);
  EXPECT_EQ(run.status, 0) << run.out;
  // The written block is itself a TIFF, so tiffdump can read it back. "Maker" counts 6 with its
  // closing NUL, and tag 273 (StripOffsets) must be absent because the block carries no image
  // data.
  const CommandRun dump = zi("tiffdump " + block);
  EXPECT_EQ(dump.status, 0) << dump.out;
  EXPECT_NE(dump.out.find("{271,2,6,(Maker)}"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("{259,3,1,(1)}"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("{273,"), std::string::npos) << dump.out;
}

TEST_F(LoadCommandTest, FileClaimingMoreThanItHoldsIsDamaged) {
  using tiff_fixtures::ClaimedImage;
  const std::string files[] = {tiff_fixtures::repeatedStripImage(ClaimedImage{}),
                               tiff_fixtures::repeatedTileImage(ClaimedImage{})};
  for (const std::string &bytes : files) {
    // Replaces the fixture's valid TIFF under the same name, so TearDown still removes it.
    std::ofstream(tiff, std::ios::binary | std::ios::trunc) << bytes;
    const CommandRun run = zi("load " + tiff);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("result: 5\n", 0), 0u) << run.out;
    EXPECT_TRUE(has(run.out, "has_pixels: false")) << run.out;
  }
}

TEST_F(LoadCommandTest, PngChunkLyingAboutItsLengthIsNotPngWithoutTheMemoryItClaims) {
  // Signature and header chunk of a real file, then a chunk stating 2 GiB over three bytes: 44 bytes.
  const std::string header = pngfixture::writePng(pngfixture::PngImage{}).substr(0, 33);
  for (const char *type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"}) {
    std::ofstream(png, std::ios::binary | std::ios::trunc)
        << header + pngfixture::chunkHeader(type, 0x7fffffff) + "abc";
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"load", png}, std::vector<std::string>{"load", png, "--info"}}) {
      SCOPED_TRACE(std::string(type) + (arguments.size() == 3 ? " --info" : ""));
      const MeasuredRun measured = ziMeasured(arguments);
      EXPECT_EQ(measured.run.status, 1);
      EXPECT_EQ(measured.run.out.rfind("result: 14\nresult_name: not_png\n", 0), 0u) << measured.run.out;
      EXPECT_NE(measured.run.out.find("could not be read as PNG."), std::string::npos) << measured.run.out;
      // A run that did not happen reports -1, which would pass the upper limit below.
      ASSERT_GT(measured.peakKilobytes, 0);
#ifndef ZI_SANITIZER_BUILD
      // The sanitizers' shadow memory makes the peak meaningless there.
      EXPECT_LT(measured.peakKilobytes, 200 * 1024);
#endif
    }
  }
}

} // namespace
