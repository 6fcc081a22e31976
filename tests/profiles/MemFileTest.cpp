// Tests of the in-memory file and the format-version table.
#include "engine/profiles/MemFile.h"

#include "engine/foundation/Checksums.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/FormatVersion.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

/// Counts buffers and fills new ones with a pattern, so that stale heap bytes would show.
class CountingAllocator final : public BaseAllocator {
public:
  // Notes the count and the tag before it decides whether to fail, so a refused request is
  // recorded too. The test of a load too large for memory depends on that.
  void *allocate(uint64_t size, uint64_t tag) override {
    ++allocations;
    tags.push_back(tag);
    // Only requests tagged as allowed to fail are refused; requests with other tags still get a
    // block.
    if (failMayFail && tag == kTagMayFail)
      return nullptr;
    void *block = std::malloc(size);
    std::memset(block, 0xCD, size);
    return block;
  }
  // Counted so that a test can match releases against allocations once the file is destroyed.
  void deallocate(void *block) override {
    ++deallocations;
    std::free(block);
  }

  int allocations = 0;
  int deallocations = 0;
  bool failMayFail = false;
  std::vector<uint64_t> tags;
};

// Copies the used size, not the capacity, so spare buffer bytes never enter a comparison. A file
// without a buffer gives an empty vector.
std::vector<uint8_t> bytesOf(const MemFile &file) {
  return std::vector<uint8_t>(file.data(), file.data() + file.size());
}

// Gives the bytes 1, 8, 15 and so on, modulo 256. Neighbours differ, so shifted data shows, and
// the first zero comes only at index 73 (73 * 7 + 1 = 512), so shorter ramps can be told from
// zeroed memory.
std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Growth follows the current capacity and not the size asked for: 0 becomes 2 * 0 + 16 = 16, and
// when 23 bytes no longer fit, 2 * 16 + 16 = 48.
TEST(MemFileTest, CapacityGrowsTwicePlusSixteenFromTheCurrentCapacity) {
  CountingAllocator allocator;
  {
    MemFile file(allocator);
    EXPECT_EQ(file.capacity(), 0);
    EXPECT_EQ(file.data(), nullptr);
    const auto bytes = ramp(23);
    file.write(bytes.data(), 3);
    EXPECT_EQ(file.capacity(), 16);
    file.write(bytes.data() + 3, 20);
    EXPECT_EQ(file.capacity(), 48);
    EXPECT_EQ(file.size(), 23);
    EXPECT_EQ(bytesOf(file), bytes);
  }
  // Checked after the inner scope has ended, so the destructor has already released the last
  // buffer: one block of 16 and one of 48.
  EXPECT_EQ(allocator.allocations, 2);
  EXPECT_EQ(allocator.deallocations, 2);
  for (uint64_t tag : allocator.tags)
    EXPECT_EQ(tag, MemFile::kTagMemFile);
}

// The requested capacity is rounded up along the growth series 0, 16, 48, 112, 240, 496, 1008,
// 2032. As 1008 is below 1024, the buffer starts at 2032.
TEST(MemFileTest, InitialCapacityIsTheFirstGrowthValueAndLastsUntilItIsFull) {
  CountingAllocator allocator;
  MemFile file(1024, allocator);
  EXPECT_EQ(file.capacity(), 2032);
  EXPECT_EQ(file.size(), 0);
  const auto bytes = ramp(2033);
  // Fills the buffer to its last byte without a new allocation. The single byte after it forces
  // the next step, 2 * 2032 + 16 = 4080, and all 2033 bytes must survive the move.
  file.write(bytes.data(), 2032);
  EXPECT_EQ(allocator.allocations, 1);
  file.write(bytes.data() + 2032, 1);
  EXPECT_EQ(allocator.allocations, 2);
  EXPECT_EQ(file.capacity(), 4080);
  EXPECT_EQ(bytesOf(file), bytes);

  // Zero and negative capacities allocate nothing, so the count stays at the 2 blocks of the first
  // file.
  MemFile none(0, allocator);
  MemFile negative(-5, allocator);
  EXPECT_EQ(none.capacity(), 0);
  EXPECT_EQ(negative.data(), nullptr);
  EXPECT_EQ(allocator.allocations, 2);
}

TEST(MemFileTest, ReadIsAllOrNothing) {
  CountingAllocator allocator;
  MemFile file(allocator);
  const auto bytes = ramp(10);
  file.write(bytes.data(), 10);
  // Writing leaves the position behind the last byte, so reading back needs a rewind first.
  file.seek(0);

  uint8_t out[16] = {};
  ASSERT_TRUE(file.read(out, 4));
  EXPECT_EQ(file.position(), 4);
  EXPECT_EQ(0, std::memcmp(out, bytes.data(), 4));

  // The pattern shows whether a refused read touches the target. Six bytes remain at position 4,
  // so asking for 7 must fail as a whole, not deliver 6.
  std::memset(out, 0x55, sizeof out);
  EXPECT_FALSE(file.read(out, 7));
  EXPECT_EQ(file.position(), 4);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_TRUE(file.read(out, 0));
  EXPECT_FALSE(file.read(out, -1));
  // Position 4 plus INT64_MAX does not fit in 64 bits, so the length has to be compared with the
  // bytes left, not added to the position.
  EXPECT_FALSE(file.read(out, INT64_MAX));
  EXPECT_EQ(file.position(), 4);
  // Asking for exactly the remaining 6 bytes is allowed and ends at the file's size.
  EXPECT_TRUE(file.read(out, 6));
  EXPECT_EQ(file.position(), 10);
}

// A write without a positive length must not even create a buffer. INT64_MIN is included because
// it has no positive counterpart in 64 bits.
TEST(MemFileTest, NegativeAndZeroWritesDoNothing) {
  CountingAllocator allocator;
  MemFile file(allocator);
  uint8_t byte = 1;
  file.write(&byte, 0);
  file.write(&byte, -1);
  file.write(&byte, INT64_MIN);
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(allocator.allocations, 0);
}

TEST(MemFileTest, SeekBeyondTheCapacityKeepsTheBytesAndZeroesTheGap) {
  CountingAllocator allocator;
  MemFile file(allocator);
  const auto bytes = ramp(20);
  file.write(bytes.data(), 20);
  // Going back to 0 puts the position below the size before the file grows. Growth that kept only
  // the bytes before the position would lose all 20.
  file.seek(0);
  file.seek(5000);
  ASSERT_EQ(file.size(), 5000);
  EXPECT_EQ(file.position(), 5000);
  EXPECT_GE(file.capacity(), 5000);
  EXPECT_EQ(0, std::memcmp(file.data(), bytes.data(), 20));
  // The allocator fills its blocks with 0xCD, so these zeros can only come from the seek itself.
  for (int i = 20; i < 5000; ++i)
    ASSERT_EQ(file.data()[i], 0) << "byte " << i;
}

// A negative target becomes 0, a target inside the file only moves the position, and the size
// shrinks only when the second argument asks for it.
TEST(MemFileTest, SeekClampsAndTruncates) {
  CountingAllocator allocator;
  MemFile file(allocator);
  const auto bytes = ramp(30);
  file.write(bytes.data(), 30);

  file.seek(-7);
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(file.size(), 30);

  file.seek(12);
  EXPECT_EQ(file.size(), 30);
  file.seek(12, true);
  EXPECT_EQ(file.size(), 12);

  // A later extension past the cut reads zeros, not the cut bytes.
  file.seek(20);
  EXPECT_EQ(file.size(), 20);
  // These places held non-zero ramp bytes before the cut, for example 85 at index 12, so the
  // extension has to clear them even though the buffer did not need to grow.
  for (int i = 12; i < 20; ++i)
    EXPECT_EQ(file.data()[i], 0);
}

// The trailer is the 4-byte block checksum of everything before it, so 61 payload bytes give a
// size of 65.
TEST(MemFileTest, ChecksumTrailerRoundTripsAndEveryFlippedByteIsDetected) {
  CountingAllocator allocator;
  MemFile file(allocator);
  const auto payload = ramp(61);
  file.write(payload.data(), 61);
  file.appendChecksum();
  ASSERT_EQ(file.size(), 65);

  const uint32_t sum = blockChecksum(payload.data(), payload.size());
  const uint8_t *trailer = file.data() + 61;
  // The sum is stored with its low byte first. The last byte is widened before the shift because a
  // value of 128 or more shifted by 24 does not fit in an int.
  EXPECT_EQ(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | static_cast<uint32_t>(trailer[3]) << 24, sum);

  // Verification works from the current position, which has to be the first byte of the trailer.
  file.seek(file.size() - 4);
  EXPECT_TRUE(file.verifyChecksum());

  const std::vector<uint8_t> good = bytesOf(file);
  // Runs over the trailer as well as the payload: a damaged sum must be refused just like damaged
  // data.
  for (size_t flip = 0; flip < good.size(); ++flip) {
    SCOPED_TRACE(flip);
    // Starts from the good bytes each time, so exactly one bit is wrong in each round.
    std::vector<uint8_t> bad = good;
    bad[flip] ^= 0x01;
    MemFile damaged(allocator);
    damaged.write(bad.data(), static_cast<int64_t>(bad.size()));
    damaged.seek(damaged.size() - 4);
    EXPECT_FALSE(damaged.verifyChecksum());
  }
}

// Without a buffer, appending adds nothing, not even the sum of zero bytes, and verification fails
// whenever fewer than 4 bytes are there to compare.
TEST(MemFileTest, ChecksumNeedsABufferAndFourBytes) {
  CountingAllocator allocator;
  MemFile empty(allocator);
  empty.appendChecksum();
  EXPECT_EQ(empty.size(), 0);
  EXPECT_FALSE(empty.verifyChecksum());

  MemFile small(allocator);
  const uint8_t bytes[3] = {1, 2, 3};
  small.write(bytes, 3);
  small.seek(0);
  EXPECT_FALSE(small.verifyChecksum());

  // Fewer than 4 bytes after the position.
  MemFile shortTail(allocator);
  const auto payload = ramp(10);
  shortTail.write(payload.data(), 10);
  // Position 8 of 10 leaves only 2 bytes, although the file as a whole is long enough.
  shortTail.seek(8);
  EXPECT_FALSE(shortTail.verifyChecksum());
}

TEST(MemFileTest, SaveAndLoadRoundTrip) {
  TempFolder folder;
  const std::string path = folder.file("data.bin");
  MemFile file;
  const auto bytes = ramp(3000);
  file.write(bytes.data(), 3000);
  ASSERT_EQ(file.saveToFile(path.c_str()), 0);
  // Only the size is written, never the spare capacity.
  EXPECT_EQ(std::filesystem::file_size(path), 3000u);

  MemFile loaded;
  ASSERT_TRUE(loaded.loadFromFile(path.c_str()));
  // Loading leaves the position at the start, so a caller can read at once without a seek.
  EXPECT_EQ(loaded.position(), 0);
  EXPECT_EQ(bytesOf(loaded), bytes);

  // Saving over the file leaves no temporary behind.
  MemFile shorter;
  // Five bytes replace 3000, so any rest of the old content would show in the comparison below.
  shorter.write(bytes.data(), 5);
  ASSERT_EQ(shorter.saveToFile(path.c_str()), 0);
  EXPECT_EQ(TempFolder::read(path), std::string(bytes.begin(), bytes.begin() + 5));
  int entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

// An empty file is a valid file: it is saved with 0 bytes and loads successfully without asking
// the allocator for anything. Reading 0 bytes from it succeeds, reading 1 fails.
TEST(MemFileTest, EmptyFilesSaveAndLoadWithoutABuffer) {
  TempFolder folder;
  const std::string path = folder.file("empty.bin");
  CountingAllocator allocator;
  MemFile empty(allocator);
  ASSERT_EQ(empty.saveToFile(path.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  MemFile loaded(allocator);
  ASSERT_TRUE(loaded.loadFromFile(path.c_str()));
  EXPECT_EQ(loaded.size(), 0);
  EXPECT_EQ(loaded.data(), nullptr);
  EXPECT_EQ(allocator.allocations, 0);
  uint8_t byte;
  EXPECT_FALSE(loaded.read(&byte, 1));
  EXPECT_TRUE(loaded.read(&byte, 0));
}

// The FIFO has no writer, so an ordinary blocking open would hang the test, and "/dev/zero" never
// reaches an end. The kind of file must therefore be settled without waiting or reading.
TEST(MemFileTest, LoadRefusesWhatIsNoReadableRegularFile) {
  TempFolder folder;
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
  const std::string cases[] = {folder.file("missing.bin"), folder.path(), "/dev/zero", folder.file("fifo")};
  for (const std::string &path : cases) {
    SCOPED_TRACE(path);
    MemFile file;
    EXPECT_FALSE(file.loadFromFile(path.c_str()));
    EXPECT_EQ(file.size(), 0);
  }
}

// The bound is inclusive: 4096 bytes load, 4097 are refused. An oversized file gets a result
// different from one that cannot be opened, so callers can tell the two apart.
TEST(MemFileTest, BoundedLoadRefusesALongerFileBeforeAllocatingOrReading) {
  TempFolder folder;
  constexpr int64_t kBound = 4096;
  const std::string exact = folder.write("exact.bin", std::string(kBound, 'x'));
  const std::string over = folder.write("over.bin", "");
  std::filesystem::resize_file(over, kBound + 1); // sparse
  const std::string huge = folder.write("huge.bin", "");
  // 3 GiB is more than a signed 32-bit size can hold, so a size cut to 32 bits would be noticed.
  std::filesystem::resize_file(huge, int64_t{3} << 30);
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);

  const struct {
    std::string path;
    MemFile::Load expected;
  } cases[] = {{exact, MemFile::Load::kLoaded},
               {over, MemFile::Load::kTooLarge},
               {huge, MemFile::Load::kTooLarge},
               {folder.file("fifo"), MemFile::Load::kCannotOpen},
               {folder.file("missing"), MemFile::Load::kCannotOpen}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    CountingAllocator allocator;
    MemFile file(allocator);
    EXPECT_EQ(file.loadBounded(c.path.c_str(), kBound), c.expected);
    // A refusal must come before the buffer is requested, hence no allocation at all; a successful
    // load asks for its buffer once.
    EXPECT_EQ(allocator.allocations, c.expected == MemFile::Load::kLoaded ? 1 : 0);
    EXPECT_EQ(file.size(), c.expected == MemFile::Load::kLoaded ? kBound : 0);
  }
}

// The load has to request its buffer with kTagMayFail and treat null as an ordinary failure. The
// single recorded tag shows that it does not ask again under another tag.
TEST(MemFileTest, LoadOfAFileTooLargeForMemoryFailsInsteadOfAlerting) {
  TempFolder folder;
  const std::string path = folder.write("large.bin", std::string(100, 'x'));
  CountingAllocator allocator;
  allocator.failMayFail = true;
  MemFile file(allocator);
  EXPECT_FALSE(file.loadFromFile(path.c_str()));
  ASSERT_EQ(allocator.tags.size(), 1u);
  EXPECT_EQ(allocator.tags[0], kTagMayFail);
  EXPECT_EQ(file.size(), 0);
}

// Each failure gives the code of the system's reason, and the old file stays.
TEST(MemFileTest, SaveFailuresGiveTheCodeOfTheirReason) {
  TempFolder folder;
  MemFile file;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  file.write(bytes, 4);
  // The last name has 255 + 4 = 259 bytes, above the 255 that common file systems allow for one
  // name. The other rows have no save code of their own and share kFileReadError.
  const struct {
    const char *name;
    std::string path;
    int code;
  } cases[] = {
      {"missing folder", folder.file("missing/file.bin"), kFileReadError},
      {"a folder at the name", folder.path(), kFileReadError},
      {"empty name", "", kFileReadError},
      {"a name of 259 bytes", folder.file(std::string(255, 'n') + ".dnp"), kFileSaveNameTooLong},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file.saveToFile(c.path.c_str()), c.code);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "no temporary file is left behind";

  if (::geteuid() != 0) { // the superuser may write read-only files
    // The folder stays writable here, and replacing a file by renaming needs permission on the
    // folder only. The refusal therefore has to come from the old file's own mode.
    const std::string readOnly = folder.write("readonly.bin", "old");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    EXPECT_EQ(file.saveToFile(readOnly.c_str()), kFileSaveNoPermission);
    EXPECT_EQ(TempFolder::read(readOnly), "old");
  }
}

// A link that leads out of its folder is refused: a save never replaces a file elsewhere on the disk.
TEST(MemFileTest, SaveRefusesALinkToAFileOutsideItsFolder) {
  TempFolder outside;
  TempFolder folder;
  const std::string secret = outside.write("secret.txt", "keep me");
  const std::string link = folder.file("good.jpg.dnp");
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  const std::string up = folder.file("up.dnp");
  // A relative link that climbs out of the folder must be refused like the absolute one, so the
  // target has to be resolved before it is judged.
  ASSERT_EQ(::symlink(("../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt").c_str(),
                      up.c_str()),
            0);
  // The target of this link does not exist yet. A save that followed it would create a file
  // outside, which the last check of this test rules out.
  const std::string dangling = folder.file("dangling.dnp");
  ASSERT_EQ(::symlink(outside.file("new.txt").c_str(), dangling.c_str()), 0);
  MemFile file;
  file.write("profile", 7);
  for (const std::string &path : {link, up, dangling}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file.saveToFile(path.c_str()), kFileSaveLinkOutside);
    // Refusing must also leave the link itself in place, not put a regular file there.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
  }
  EXPECT_EQ(TempFolder::read(secret), "keep me");
  EXPECT_FALSE(std::filesystem::exists(outside.file("new.txt")));
}

// Renaming a new file onto the link's path would replace the link and leave the real file old. The
// link has to be resolved first, so that the data reaches the target and the link survives.
TEST(MemFileTest, SaveThroughASymbolicLinkReplacesTheLinkedFile) {
  TempFolder folder;
  const std::string real = folder.write("real.bin", "old");
  const std::string link = folder.file("link.bin");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  MemFile file;
  file.write("new!", 4);
  ASSERT_EQ(file.saveToFile(link.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(TempFolder::read(real), "new!");

  // So does a link to a file in a folder below the link's.
  std::filesystem::create_directories(folder.file("sub"));
  const std::string deeper = folder.write("sub/real.bin", "old");
  const std::string down = folder.file("down.bin");
  // The target is relative to the folder of the link, not to the working directory of the process.
  ASSERT_EQ(::symlink("sub/real.bin", down.c_str()), 0);
  ASSERT_EQ(file.saveToFile(down.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(down));
  EXPECT_EQ(TempFolder::read(deeper), "new!");
}

// The result is an index into kFormatVersions, or -1 for a code not in the table. Only the first
// three characters count, so "805x" and "8059" both give 12, while "@." is too short to match.
TEST(FormatVersionTest, FindsThreeCharacterCodesFromTheNewestDown) {
  const struct {
    const char *code;
    int index;
  } cases[] = {
      {"805", 12}, {"800", 9}, {"801", 10}, {"802", 11}, {"@ .", 0},   {"@ ;", 1},
      {"20r", 6},  {"20q", 5}, {"804", -1}, {"@.", -1},  {"805x", 12}, {"8059", 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    char code[4] = {};
    // Copies up to 4 characters, so "805x" fills the buffer without a terminating zero. The lookup
    // must not rely on one.
    std::memcpy(code, c.code, std::min<size_t>(std::strlen(c.code), 4));
    EXPECT_EQ(findFormatVersion(code), c.index);
  }
}

TEST(FormatVersionTest, TableEntriesAreNulPaddedConstants) {
  // 13 entries of 24 bytes with no padding between the fields or entries.
  EXPECT_EQ(sizeof kFormatVersions, 13u * 24u);
  EXPECT_STREQ(kFormatVersions[kCurrentFormatVersion].code, "805");
  EXPECT_STREQ(kFormatVersions[0].name, "1.0 beta 3");
  EXPECT_STREQ(kFormatVersions[11].name, "zi8.0");
  for (const FormatVersion &version : kFormatVersions) {
    SCOPED_TRACE(version.name);
    EXPECT_EQ(version.code[3], '\0');
    EXPECT_EQ(std::strlen(version.code), 3u);
    // Checks the bytes after the name as well, so the unused part of the array is zero and not
    // only its first terminator.
    for (size_t i = std::strlen(version.name); i < sizeof version.name; ++i)
      EXPECT_EQ(version.name[i], '\0');
  }
}

} // namespace
