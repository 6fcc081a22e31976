// zi-engine tiffdump run as a process on files written in code.
#include "tests/support/CommandRun.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the engine's tiffdump command as a separate process and compares its exit status and
// printed lines. Before each test the fixture writes a small big-endian file with one root
// directory and one EXIF sub-directory. The tests dump that file, dump it after a rewrite in
// memory, or overwrite it with a bad header first. Standard error is discarded, so the checks see
// standard output alone.
CommandRun tiffdump(const std::string &arguments) {
  return runCommandLine(std::string(ZI_ENGINE_PATH) + " tiffdump " + arguments + " 2>/dev/null");
}

class TiffDumpCommandTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file.
    path = testing::TempDir() + "tiffdump_" + std::to_string(getpid()) + ".tif";
    TiffFixtureWriter w(true);
    const int root = w.addDirectory(), exif = w.addDirectory();
    w.addInts(root, 256, 3, {640});
    w.addInts(root, 258, 3, {8, 8, 8});
    w.addPointer(root, 34665, {exif});
    w.addRationals(exif, 33434, 5, {{1, 2}});
    std::ofstream(path, std::ios::binary) << w.bytes();
    // The listing prints this offset, and the fixture writer chooses it, so the expected text is
    // built from it.
    exifOffset = w.offsetOf(exif);
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
  uint32_t exifOffset = 0;
};

TEST_F(TiffDumpCommandTest, ListsDirectoriesEntriesAndSubDirectories) {
  const CommandRun run = tiffdump(path);
  EXPECT_EQ(run.status, 0);
  // Tag 256 was written as type 3 but is listed as type 4, because reading widens it; tag 258
  // stays type 3.
  const std::string expected = "result: 0\nresult_name: ok\nbyte_order: MM\nversion: 42\nfirst_offset: 8\n"
                               "directory_count: 1\ndirectory_0: offset=8 next=0 entries=3\n"
                               "directory_0_entry_0: {256,4,1,(640)}\n"
                               "directory_0_entry_1: {258,3,3,([8,8,8])}\n"
                               "directory_0_entry_2: {34665,4,1,(" +
                               std::to_string(exifOffset) +
                               ")}\n"
                               "directory_0_sub_34665_0: offset=" +
                               std::to_string(exifOffset) +
                               " entries=1\n"
                               "directory_0_sub_34665_0_entry_0: {33434,5,1,(0.5)}\n";
  EXPECT_EQ(run.out, expected);
}

TEST_F(TiffDumpCommandTest, RewriteDumpsTheMemoryRoundTrip) {
  const CommandRun run = tiffdump(path + " --rewrite");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("byte_order: II\n"), std::string::npos) << run.out; // EXIF blocks are little-endian
  EXPECT_NE(run.out.find("directory_0_entry_1: {258,3,3,([8,8,8])}\n"), std::string::npos) << run.out;
  // Sub-directories are written before the root, so this one lands right after the 8-byte header.
  EXPECT_NE(run.out.find("directory_0_sub_34665_0: offset=8 entries=1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("directory_0_sub_34665_0_entry_0: {33434,5,1,(0.5)}\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rewritten_size: "), std::string::npos) << run.out;
}

TEST_F(TiffDumpCommandTest, LibraryErrorsExitWithOne) {
  // Replaces the fixture's file: "IX" is neither of the byte-order marks "II" and "MM".
  std::ofstream(path, std::ios::binary) << std::string("IX\x2A\0\x08\0\0\0", 8);
  const CommandRun run = tiffdump(path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "result: 5001\nresult_name: tiff_error\nmessage: Tiff magic number not found: " + path + "\n");
  // A missing path is a usage error with status 2, kept apart from status 1 for a file that cannot
  // be read.
  EXPECT_EQ(tiffdump("").status, 2);
}

} // namespace
