// Tests of TiffImageFile and its byte I/O: headers, modes, memory bounds, descriptors and the chain.
#include "imageio/tiff/TiffImageFile.h"

#include "imageio/tiff/TiffIO.h"
#include "tests/imageio/TiffTestSupport.h"
#include "tests/support/TiffFixtureWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// Opens, changes and closes TIFF files by path and in memory blocks, checking header bytes, flags,
// error codes and the directory chain. Opening reads the header and follows the chain of
// directories; closing writes what was added and releases stream and directories. Inputs come from
// the fixture writer or from literal bytes, and scratch files carry them where a real descriptor
// is needed. Counting the process's descriptors around a failed open shows that none is left
// behind.
std::string hexOf(const std::string &bytes, size_t n) {
  std::string out;
  // Room for a space, two hex digits and the terminating zero.
  char b[4];
  for (size_t i = 0; i < n && i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out += b;
  }
  return out;
}

// The count includes "." and ".." and the descriptor opendir() itself uses, so just the difference
// between two calls means anything. Without /proc the result is 0.
int openDescriptors() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) {
      ++n;
    }
    closedir(dir);
  }
  return n;
}

/// A scratch file in the test's temporary folder, removed afterwards.
class ScratchFile {
public:
  explicit ScratchFile(const std::string &bytes) {
    const char *tmp = std::getenv("TMPDIR");
    // Process id and counter together keep names apart, both between processes and between several
    // files in one test.
    path = std::string(tmp ? tmp : "/tmp") + "/tiff_test_" + std::to_string(getpid()) + "_" +
           std::to_string(counter()++) + ".tif";
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~ScratchFile() { std::remove(path.c_str()); }
  std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A function-local static gives the objects one shared counter without a separate definition
  // outside the class.
  static int &counter() {
    static int n = 0;
    return n;
  }
  std::string path;
};

// The smallest useful file: one value that fits in its entry, and three SHORTs (6 bytes) that have
// to be stored outside it.
std::string oneDirectory(bool bigEndian) {
  TiffFixtureWriter w(bigEndian);
  const int d = w.addDirectory();
  w.addInts(d, 256, 3, {640});
  w.addInts(d, 258, 3, {8, 8, 8});
  return w.bytes();
}

class TiffHeaderTest : public testing::TestWithParam<bool> {};

TEST_P(TiffHeaderTest, OpensOneDirectoryInEitherOrder) {
  MemoryTiff t(oneDirectory(GetParam()));
  EXPECT_EQ(hexOf(t.bytes, 4), GetParam() ? "4D 4D 00 2A" : "49 49 2A 00");
  ASSERT_EQ(t.file.directories.size(), 1u);
  EXPECT_EQ(t.file.header.version, 42);
  EXPECT_EQ(t.file.header.firstOffset, 8u);
  EXPECT_EQ(t.file.stream()->bigEndian, GetParam());
  // The swap flag is set for big-endian files alone, so this expectation presumes a little-endian
  // machine.
  EXPECT_EQ((t.file.stream()->flags & kTiffFlagSwab) != 0, GetParam());
  EXPECT_EQ(t.file.getDirectory(1), nullptr);
  // The index is cut to 16 bits, so 65536 becomes 0 and finds the first directory, while 1 is
  // simply out of range.
  EXPECT_EQ(t.file.getDirectory(65536), t.file.getDirectory(0));
  EXPECT_EQ(t.dir(0).offset, 8);
  EXPECT_EQ(t.dir(0).index, 0);
  EXPECT_EQ(t.dir(0).parentTag, 0);
  EXPECT_EQ(printedEntry(t.dir(0), 256), "{256,4,1,(640)}");
  EXPECT_EQ(printedEntry(t.dir(0), 258), "{258,3,3,([8,8,8])}");
  // Read-only files chop single strips and own their strip buffer.
  EXPECT_EQ(t.file.stream()->flags & (kTiffFlagStripChop | kTiffFlagOwnBuffer | 1),
            kTiffFlagStripChop | kTiffFlagOwnBuffer | 1);
}

TEST_P(TiffHeaderTest, NewFileHeaderBytes) {
  // Filled with 'x' so that zeros in the header can only come from the write.
  std::string buffer(64, 'x');
  TiffImageFile file;
  file.openMemory(&buffer[0], 64, GetParam() ? "wb" : "wl");
  // The last four bytes, the offset of the first directory, stay zero because no directory was
  // added.
  EXPECT_EQ(hexOf(buffer, 8), GetParam() ? "4D 4D 00 2A 00 00 00 00" : "49 49 2A 00 00 00 00 00");
  // A new big-endian file keeps its version in file order, as written.
  EXPECT_EQ(file.header.version, GetParam() ? 0x2A00 : 42);
  EXPECT_TRUE(file.directories.empty());
  int64_t size = -1;
  file.close(&size);
  // With no directories, closing adds nothing to the 8-byte header.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(file.stream(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, TiffHeaderTest, testing::Bool(), orderName);

struct BadHeader {
  const char *name;
  std::string bytes;
  int code;
  const char *message;
};

// The messages end after the colon because a memory block has no file name. In the five-byte case
// the first four bytes are read, and the 4-byte offset at 4 then runs past the end.
TEST(TiffImageFileTest, BadHeadersInMemory) {
  const BadHeader cases[] = {
      {"magic", std::string("IX\x2A\0\x08\0\0\0", 8), 5001, "Tiff magic number not found: "},
      {"BigTIFF version", std::string("II\x2B\0\x08\0\0\0", 8), 5001, "Not a TIFF file: "},
      {"five bytes", std::string("II\x2A\0\x08", 5), 4002,
       "TiffMemoryIO::read - can't read beyond image buffer, current offset: 4, size: 4, buffer size: 5"},
  };
  for (const BadHeader &c : cases) {
    SCOPED_TRACE(c.name);
    // openMemory() takes a writable pointer, so the constant table entry is copied first.
    std::string bytes = c.bytes;
    TiffImageFile file;
    const TiffError e = catchTiffError([&] { file.openMemory(&bytes[0], int32_t(bytes.size()), "r"); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(file.stream(), nullptr);
    // Closing after a failed open is allowed and must not throw.
    file.close();
  }
  // The explicit length keeps the zero bytes. A first offset of 0 is valid and means that the file
  // has no directories.
  std::string noDirectory("II\x2A\0\0\0\0\0", 8);
  MemoryTiff empty(noDirectory);
  EXPECT_TRUE(empty.file.directories.empty());
}

// Same five bytes as in memory, but by path the short header gives code 5001 and names the file,
// where the memory block gave 4002.
TEST(TiffImageFileTest, BadHeadersByPathCloseTheirDescriptors) {
  ScratchFile five(std::string("II\x2A\0\x08", 5));
  ScratchFile magic(std::string("XX\x2A\0\x08\0\0\0", 8));
  // Taken after the scratch files are written and closed, so their streams do not count.
  const int before = openDescriptors();
  struct Case {
    std::string path;
    const char *mode;
    int code;
    std::string message;
  } cases[] = {
      {five.path, "r", 5001, "Could not read TIFF header from file: " + five.path},
      {magic.path, "r", 5001, "Tiff magic number not found: " + magic.path},
      {magic.path, "r+", 5001, "Tiff magic number not found: " + magic.path},
      {five.path + ".missing", "r", 4001, "Could not open file: " + five.path + ".missing"},
      {five.path, "x", 4001, "Invalid file mode specification: x"},
      {five.path, "", 4001, "Invalid file mode specification: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    TiffImageFile file;
    const TiffError e = catchTiffError([&] { file.open(c.path, c.mode); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    // Checked while file is still alive: the failed open itself has to close the descriptor, not
    // the destructor.
    EXPECT_EQ(openDescriptors(), before);
  }
  ScratchFile good(oneDirectory(true));
  {
    TiffImageFile file;
    file.open(good.path, "rMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"); // a mode text of any length
    EXPECT_EQ(file.name, good.path);
    EXPECT_EQ(file.stream()->flags & kTiffFlagMapped, kTiffFlagMapped);
    EXPECT_EQ(file.directories.size(), 1u);
    EXPECT_EQ(openDescriptors(), before + 1);
    // The descriptor is marked close-on-exec, so programs started from this process do not inherit
    // it.
    EXPECT_GE(fcntl(file.stream()->descriptor, F_GETFD) & FD_CLOEXEC, 1);
    file.close();
  }
  EXPECT_EQ(openDescriptors(), before);
}

// "w" empties the file and "a" does not. "a" maps to plain read and write without O_APPEND, so
// writes can go to any position, such as the header at 0.
TEST(TiffImageFileTest, ModeTexts) {
  EXPECT_EQ(parseTiffOpenMode("r"), O_RDONLY);
  EXPECT_EQ(parseTiffOpenMode("r+"), O_RDWR);
  EXPECT_EQ(parseTiffOpenMode("w"), O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_EQ(parseTiffOpenMode("a"), O_RDWR | O_CREAT);
  EXPECT_EQ(catchTiffError([] { parseTiffOpenMode(nullptr); }).code, 4001);

  // A memory block is never marked mapped; 'c' keeps single strips whole; 'L' sets the fill order.
  std::string bytes = oneDirectory(false);
  TiffImageFile file;
  file.openMemory(&bytes[0], int32_t(bytes.size()), "rMcL");
  // Of the masked bits only the fill order, 2, is left: 'M' had no effect on memory and 'c'
  // cleared strip chopping.
  EXPECT_EQ(file.stream()->flags & (kTiffFlagMapped | kTiffFlagStripChop | kTiffFillOrderMask), 2u);
  file.close();
}

// Follows one position through seeks, reads and writes in a 12-byte block. The second argument of
// seek() counts from the start (0), the current position (1) or the end (2).
TEST(TiffImageFileTest, MemoryBoundsAndSize) {
  TiffIO stream;
  char buffer[12] = {};
  TiffMemoryIO io(&stream, buffer, 12);
  char out[8];
  EXPECT_EQ(io.seek(10, 0), 10);
  const TiffError e = catchTiffError([&] { io.read(out, 4); });
  EXPECT_EQ(e.code, 4002);
  EXPECT_EQ(e.message, "TiffMemoryIO::read - can't read beyond image buffer, current offset: 10, size: 4, "
                       "buffer size: 12");
  // Seeking outside the block is accepted, even below zero; the error comes with the next read.
  EXPECT_EQ(io.seek(100, 0), 100);
  EXPECT_EQ(catchTiffError([&] { io.read(out, 1); }).code, 4002);
  EXPECT_EQ(io.seek(-5, 0), -5);
  EXPECT_EQ(catchTiffError([&] { io.read(out, 1); }).code, 4002);
  // size() tells how far data was written, not the block's capacity, so it is still 0 after the
  // failed reads.
  EXPECT_EQ(io.size(), 0);
  io.seek(2, 0);
  EXPECT_EQ(io.write("abcd", 4), 4);
  EXPECT_EQ(io.size(), 6);
  // The end is the written size, 2 + 4 = 6, and not the capacity of 12.
  EXPECT_EQ(io.seek(0, 2), 6);
  EXPECT_EQ(io.seek(3, 1), 9);
  EXPECT_EQ(catchTiffError([&] { io.write("abcd", 4); }).message,
            "TiffMemoryIO::write - can't write beyond image buffer, current offset: 9, size: 4, buffer size: 12");
  EXPECT_EQ(io.seek(1, 0), 1);
  EXPECT_EQ(io.read(out, 4), 4);
  // Bytes 1 to 4: the untouched zero, then the first three letters written at 2.
  EXPECT_EQ(std::string(out, 4), std::string("\0abc", 4));
  EXPECT_EQ(io.seek(INT64_MAX, 0), INT64_MAX);
  EXPECT_EQ(io.seek(10, 1), INT64_MAX); // saturates, never wraps
}

TEST(TiffImageFileTest, ByteSwaps) {
  uint16_t s = 0x1234;
  uint32_t l = 0x12345678;
  swapShort(s);
  swapLong(l);
  EXPECT_EQ(s, 0x3412);
  EXPECT_EQ(l, 0x78563412u);
  uint64_t ll[2] = {0x0102030405060708ull, 1};
  swapLong64Array(ll, 2);
  EXPECT_EQ(ll[0], 0x0807060504030201ull);
  EXPECT_EQ(ll[1], 0x0100000000000000ull);
  // A default-constructed stream has no swapping switched on, so the value passes through
  // unchanged.
  TiffIO noSwap;
  uint32_t v = 7;
  noSwap.swapLongIfNeeded(v);
  EXPECT_EQ(v, 7u);
}

// Damaged chains must neither loop forever nor fail the open: reading stops at a directory already
// seen or one that cannot be read, and keeps those before it.
TEST(TiffImageFileTest, ChainLoopsAndUnreadableDirectoriesEndTheChain) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffFixtureWriter w(big);
    const int a = w.addDirectory(), b = w.addDirectory(), c = w.addDirectory();
    w.addInts(a, 256, 4, {1});
    w.addInts(b, 256, 4, {2});
    w.addInts(c, 256, 4, {3});
    w.setNext(a, b);
    w.setNext(b, a); // A -> B -> A
    MemoryTiff cyclic(w.bytes());
    EXPECT_EQ(cyclic.file.directories.size(), 2u);

    w.setNext(b, b); // B -> B
    MemoryTiff self(w.bytes());
    EXPECT_EQ(self.file.directories.size(), 2u);

    // Replaces the loop with a link to the third directory, giving a sound chain to compare the
    // cut one with.
    w.setNext(b, c);
    std::string bytes = w.bytes();
    MemoryTiff all(bytes);
    ASSERT_EQ(all.file.directories.size(), 3u);
    EXPECT_EQ(all.dir(2).index, 2);
    // The third directory's entries cut off: the chain keeps the first two.
    MemoryTiff cut(bytes.substr(0, w.offsetOf(c) + 6));
    // Six bytes of the third directory are left: its entry count and 4 of the 12 bytes of its
    // first entry.
    EXPECT_EQ(cut.file.directories.size(), 2u);
  }
}

TEST(TiffImageFileTest, UpdateModesRewriteTheDirectories) {
  for (const char *mode : {"r+", "a"}) {
    SCOPED_TRACE(mode);
    ScratchFile f(oneDirectory(true));
    {
      TiffImageFile file;
      file.open(f.path, mode);
      ASSERT_EQ(file.directories.size(), 1u);
      // The change lives in memory until close() writes the directory out.
      file.directories[0]->addEntry(TiffTagEntryT<std::string>(305, 2, 4, std::string("zoz")));
      file.close();
    }
    TiffImageFile again;
    again.open(f.path, "r");
    // Still one directory: the rewritten one takes the old one's place in the chain.
    ASSERT_EQ(again.directories.size(), 1u);
    EXPECT_EQ(printedEntry(*again.directories[0], 256), "{256,4,1,(640)}");
    EXPECT_EQ(printedEntry(*again.directories[0], 305), "{305,2,4,(zoz)}");
    // The old directory was at 8; the header now points to a new copy further on.
    EXPECT_GT(again.header.firstOffset, 8u);
    again.close();
  }
}

// A file too short to hold a header is treated as new in the update modes, and its old bytes are
// overwritten.
TEST(TiffImageFileTest, ShortFileOpenedForUpdateGetsItsHeaderAtTheStart) {
  ScratchFile f(std::string("abc"));
  TiffImageFile file;
  file.open(f.path, "a");
  EXPECT_TRUE(file.directories.empty());
  file.close();
  // hexOf() stops at the end of the contents, so eight bytes printed out of 16 asked show that the
  // file holds just the header.
  EXPECT_EQ(hexOf(f.contents(), 16), "49 49 2A 00 00 00 00 00");

  // In memory too: 6 bytes that cannot hold a header are rewritten from the start (the header then fails).
  std::string small("IIabcd", 6);
  TiffImageFile memory;
  // The 8-byte header does not fit the 6-byte block, so the write fails with 4003 instead of
  // running past it.
  EXPECT_EQ(catchTiffError([&] { memory.openMemory(&small[0], 6, "r+"); }).code, 4003);
}

// Without open() the object serves as a plain container: it numbers and owns its directories,
// whose stream is null.
TEST(TiffImageFileTest, AddDirectoryWithoutStreamHoldsDirectories) {
  TiffImageFile holder;
  TiffDirectory *a = holder.addDirectory();
  TiffDirectory *b = holder.addDirectory();
  EXPECT_EQ(a->stream, nullptr);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(holder.getDirectory(1), b);
  holder.close(); // nothing to write; the directories are deleted
  EXPECT_TRUE(holder.directories.empty());
}

} // namespace
