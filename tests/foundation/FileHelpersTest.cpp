// Tests of the folder listings, file-name extensions, byte-order swaps and re-encoding of local texts.
#include "engine/foundation/FileHelpers.h"
#include "platform/elf/ElfObjectCheck.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// A temporary folder removed with its contents; paths are relative to it through `at`.
class TreeFixture : public testing::Test {
protected:
  // mkdtemp replaces the X characters inside the string's own buffer. A failed ASSERT here keeps
  // the test body from running with an empty m_root.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zi-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
  }
  // remove_all deletes symbolic links without following them. That matters because one test links
  // to "/" from inside this tree. The error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  std::string at(const std::string &relative) const { return m_root + "/" + relative; }
  // The parent folder must exist already, or no file is made and nothing reports it. The temporary
  // stream closes at the end of the statement, so the file is complete when the call returns.
  void file(const std::string &relative) const { std::ofstream(at(relative)) << "x"; }
  void folder(const std::string &relative) const { fs::create_directories(at(relative)); }

  /// The tree of the listing cases: a/x.DNP, a/b/y.dnp, a/.svn/z.dnp, a/b/c/, a/.hidden/.
  void makeListingTree() const {
    folder("a/b/c");
    folder("a/.svn");
    folder("a/.hidden");
    file("a/x.DNP");
    file("a/b/y.dnp");
    file("a/.svn/z.dnp");
  }

  std::string m_root;
};

// Counts the slashes after the root: for root ".../a", the path ".../a/1.dnp" has depth 1 and
// ".../a/b/2.dnp" has depth 2. `path` must begin with `root`, and `root` must not end in a slash.
int depthBelow(const std::string &root, const std::string &path) {
  const std::string rest = path.substr(root.size());
  return static_cast<int>(std::count(rest.begin(), rest.end(), '/'));
}

using ListFolderTest = TreeFixture;

TEST_F(ListFolderTest, MatchesFileNamesCaseInsensitivelyAndSkipsSvn) {
  makeListingTree();
  // A folder whose name matches the pattern, which must not be listed as a file.
  folder("a/folder.dnp");
  file("a/notes.txt");

  std::vector<std::string> flat;
  // The slash at the end of the folder must not be doubled in the resulting paths.
  listFolder(flat, at("a/"), "*.dnp", false);
  EXPECT_EQ(flat, std::vector<std::string>{at("a/x.DNP")});

  // Results are appended, so what the vector already held stays in front. The file in a/.svn
  // matches the pattern and must still be missing.
  std::vector<std::string> deep{"kept"};
  listFolder(deep, at("a"), "*.dnp", true);
  EXPECT_EQ(deep, (std::vector<std::string>{"kept", at("a/x.DNP"), at("a/b/y.dnp")}));
}

TEST_F(ListFolderTest, RecursionListsLevelByLevel) {
  // Created in mixed order, with depths from 1 to 4, so that creation order cannot pass for level
  // order.
  for (const char *name : {"a/b/c/d/4.dnp", "a/b/c/3.dnp", "a/e/2.dnp", "a/b/2.dnp", "a/1.dnp", "a/e/f/3.dnp"}) {
    folder(fs::path(name).parent_path().string());
    file(name);
  }
  std::vector<std::string> found;
  listFolder(found, at("a"), "*", true);
  ASSERT_EQ(found.size(), 6u);
  // Only the depth is compared, since the order of entries within one level depends on the file
  // system.
  for (size_t i = 1; i < found.size(); ++i)
    EXPECT_LE(depthBelow(at("a"), found[i - 1]), depthBelow(at("a"), found[i])) << found[i];
}

TEST_F(ListFolderTest, MissingOrUnreadableFoldersContributeNothing) {
  std::vector<std::string> found;
  listFolder(found, at("missing"), "*", true);
  listFolder(found, "", "*", false); // not the root folder
  EXPECT_TRUE(found.empty());

  if (::geteuid() != 0) { // the superuser reads every folder
    folder("a/locked");
    file("a/locked/x.dnp");
    file("a/y.dnp");
    fs::permissions(at("a/locked"), fs::perms::none);
    listFolder(found, at("a"), "*.dnp", true);
    // Access must come back before the test ends, or TearDown could not look into the folder to
    // empty it.
    fs::permissions(at("a/locked"), fs::perms::owner_all);
    EXPECT_EQ(found, std::vector<std::string>{at("a/y.dnp")});
  }
}

// A folder that anyone may have prepared: a confined listing enters links only where they stay inside it,
// stops when asked between entries, and ends at its depth bound.
TEST_F(ListFolderTest, AConfinedListingStaysInsideItsFolderAndStopsWhenAsked) {
  folder("a/b");
  file("a/x.dnp");
  file("a/b/y.dnp");
  folder("outside");
  file("outside/z.dnp");
  // Three kinds of link: to the file system's root, to a folder beside the listed one, and to a
  // folder inside it. Only the last may be entered. z.dnp must therefore not appear under a/out,
  // although a/linked.dnp, a link to that file itself, is listed.
  fs::create_directory_symlink("/", at("a/root"));
  fs::create_directory_symlink(at("outside"), at("a/out"));
  fs::create_directory_symlink(at("a/b"), at("a/inside"));
  fs::create_symlink(at("outside/z.dnp"), at("a/linked.dnp")); // links to files are listed as files

  ListingOptions confined;
  confined.confined = true;
  std::vector<std::string> files;
  EXPECT_EQ(listFolderBounded(files, at("a"), {"*.dnp"}, confined), ListingEnd::kComplete);
  std::sort(files.begin(), files.end());
  // The inner link reaches a folder listed already through its own name, so it adds nothing.
  EXPECT_EQ(files, (std::vector<std::string>{at("a/b/y.dnp"), at("a/linked.dnp"), at("a/x.dnp")}));

  // A stop already asked ends the walk at its first entry.
  std::atomic<bool> stop{true};
  // The options hold only the address of the flag, so the flag must outlive the listing that uses
  // them.
  confined.stop = &stop;
  std::vector<std::string> stopped;
  EXPECT_EQ(listFolderBounded(stopped, at("a"), {"*.dnp"}, confined), ListingEnd::kStopped);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(ListFolderTest, TheDepthOfAListingIsBounded) {
  // Starts with one folder and adds kMaxListingDepth + 4 more, so bottom.dnp lies deeper than the
  // bound while top.dnp is one level below the listed folder. The listing must still return what
  // it found above the bound.
  std::string deep = "d";
  for (int level = 1; level < kMaxListingDepth + 5; ++level)
    deep += "/d";
  folder(deep);
  file("d/d/top.dnp");
  file(deep + "/bottom.dnp");
  std::vector<std::string> files;
  listFolder(files, at("d"), "*.dnp", true);
  EXPECT_EQ(files, std::vector<std::string>{at("d/d/top.dnp")});
}

TEST_F(ListFolderTest, LinkCyclesEndAndEveryFileIsListedOnce) {
  folder("a/b");
  file("a/x.dnp");
  file("a/b/y.dnp");
  folder("outside");
  file("outside/z.dnp");
  // Both links lead from a/b back to a, one relative and one absolute. A walk that did not
  // recognise folders it had visited would go round until the depth bound and list x.dnp and y.dnp
  // many times.
  fs::create_directory_symlink("..", at("a/b/up"));
  fs::create_directory_symlink(at("a"), at("a/b/again"));
  fs::create_directory_symlink(at("outside"), at("a/link1"));
  fs::create_directory_symlink(at("outside"), at("a/link2"));

  std::vector<std::string> files;
  listFolder(files, at("a"), "*.dnp", true);
  // Only file names are compared, because z.dnp may be reached through link1 or link2, depending
  // on which the system returns first.
  std::vector<std::string> names;
  for (const std::string &path : files)
    names.push_back(fs::path(path).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x.dnp", "y.dnp", "z.dnp"}));

  std::vector<std::string> folders;
  listFolderRecursive(folders, at("a"));
  // a, a/b and the outside folder through one of its two links.
  EXPECT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders.front(), at("a"));
}

using ListFolderRecursiveTest = TreeFixture;

TEST_F(ListFolderRecursiveTest, ListsTheFolderThenItsSubFoldersDepthFirst) {
  makeListingTree();
  std::vector<std::string> found;
  listFolderRecursive(found, at("a/"));
  // The folder itself comes first, without the slash it was given with. Neither a/.svn nor
  // a/.hidden is listed.
  EXPECT_EQ(found, (std::vector<std::string>{at("a"), at("a/b"), at("a/b/c")}));

  folder("a/d/e");
  found.clear();
  listFolderRecursive(found, at("a"));
  ASSERT_EQ(found.size(), 5u);
  // Whichever branch the system returns first, a folder's sub-folders follow it directly.
  const auto b = std::find(found.begin(), found.end(), at("a/b"));
  const auto d = std::find(found.begin(), found.end(), at("a/d"));
  ASSERT_NE(b, found.end());
  ASSERT_NE(d, found.end());
  EXPECT_EQ(*(b + 1), at("a/b/c"));
  EXPECT_EQ(*(d + 1), at("a/d/e"));
}

TEST(FindFileExtensionTest, TextAfterTheLastDotOfTheWholeString) {
  // A name without a dot gives an empty extension, as does one that ends in a dot. Slashes get no
  // special treatment: "dir.v2/file" gives "v2/file", so a caller with a whole path must expect
  // this when a folder name contains a dot.
  const struct {
    const char *name;
    const char *extension;
  } cases[] = {
      {"photo.tif", "tif"},  {"archive.tar.gz", "gz"}, {"README", ""}, {"dir.v2/file", "v2/file"},
      {".hidden", "hidden"}, {"trailing.", ""},        {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const char *extension = findFileExtension(c.name);
    EXPECT_STREQ(extension, c.extension);
    // The result must point into the given name, at its terminating NUL if there is no extension.
    // It is therefore valid only as long as the name is.
    EXPECT_GE(extension, c.name);
    EXPECT_LE(extension, c.name + std::strlen(c.name));
  }
}

TEST(SwapBytesTest, ReversesEachValueAtAnyAlignment) {
  uint8_t bytes[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The count is in values, not bytes: two values cover bytes 1 to 8. The odd start makes them
  // unaligned, and byte 0 and bytes 9 to 16 must stay as they were.
  swapBytes32(bytes + 1, 2);
  const uint8_t swapped32[17] = {0, 4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(0, std::memcmp(bytes, swapped32, sizeof bytes));

  uint8_t wide[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Two values of eight bytes fill the array from byte 1 to its end, so only byte 0 can show a
  // write outside the range.
  swapBytes64(wide + 1, 2);
  const uint8_t swapped64[17] = {0, 8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9};
  EXPECT_EQ(0, std::memcmp(wide, swapped64, sizeof wide));

  const uint8_t untouched[4] = {1, 2, 3, 4};
  uint8_t same[4] = {1, 2, 3, 4};
  // Zero and negative counts must change nothing. INT64_MIN is included because it has no positive
  // counterpart and would overflow if negated or multiplied by the value size.
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    swapBytes32(same, count);
    swapBytes64(same, count);
  }
  EXPECT_EQ(0, std::memcmp(same, untouched, 4));

  // The file's order is little-endian, lowest byte first. The result must be 0x12345678 whatever
  // the byte order of the host.
  const uint8_t little[4] = {0x78, 0x56, 0x34, 0x12};
  uint32_t value;
  std::memcpy(&value, little, 4);
  EXPECT_EQ(fileToHostU32(value), 0x12345678u);
}

/// Names the environment's locale for the conversions of one test and restores it afterwards.
class EnvironmentLocale {
public:
  // LC_ALL takes precedence over LANG and the other LC_ variables. Only the environment changes
  // here, with no call to setlocale, so the conversion has to look up the locale's name itself.
  explicit EnvironmentLocale(const char *name) {
    if (const char *previous = std::getenv("LC_ALL"))
      m_previous = previous;
    ::setenv("LC_ALL", name, 1);
  }
  ~EnvironmentLocale() {
    // An LC_ALL that was set but empty is removed rather than restored, which selects the same
    // locale.
    if (m_previous.empty())
      ::unsetenv("LC_ALL");
    else
      ::setenv("LC_ALL", m_previous.c_str(), 1);
  }

private:
  std::string m_previous;
};

// `capacity` is what the conversion is told and `bufferSize` is what really exists, so capacities
// of 0 or below can be tried on a real buffer. A capacity above `bufferSize` would allow access
// past its end. The zero fill terminates shorter texts.
std::string converted(const std::string &text, int64_t capacity, size_t bufferSize = 64) {
  std::vector<char> buffer(bufferSize, '\0');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), bufferSize));
  convertThroughWide(buffer.data(), capacity);
  return std::string(buffer.data(), ::strnlen(buffer.data(), bufferSize));
}

TEST(ConvertThroughWideTest, ReencodesTextsThatDecode) {
  EnvironmentLocale environment("C.UTF-8");
  // The capacity includes the NUL: "abcdef" with 4 keeps "abc", and 1 leaves room for the NUL
  // alone. The two bytes of \xC3\xA9 do not fit into capacity 2, so the whole character goes. A
  // text that does not decode stays unchanged as a whole, including its valid part.
  const struct {
    const char *name;
    std::string text;
    int64_t capacity;
    std::string expected;
  } cases[] = {
      {"ascii", "Canon EOS 5D", 64, "Canon EOS 5D"},
      {"utf-8", "Caf\xC3\xA9 \xE2\x82\xAC", 64, "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"truncated to capacity - 1", "abcdef", 4, "abc"},
      {"no character is split", "\xC3\xA9", 2, ""},
      {"invalid bytes stay", "ok \xFF\xFE", 64, "ok \xFF\xFE"},
      {"cut-off sequence stays", "a\xE2\x82", 64, "a\xE2\x82"},
      {"capacity 0", "abc", 0, "abc"},
      {"negative capacity", "abc", -3, "abc"},
      {"capacity 1", "abc", 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converted(c.text, c.capacity), c.expected);
  }
}

TEST(ConvertThroughWideTest, ReadsNoFurtherThanTheCapacity) {
  EnvironmentLocale environment("C.UTF-8");
  // Four bytes without a NUL: only the capacity bounds the text.
  std::vector<char> buffer = {'a', 'b', 'c', 'd'};
  convertThroughWide(buffer.data(), 4);
  // The explicit length 4 makes the comparison include the NUL that must have replaced 'd'.
  EXPECT_EQ(std::string(buffer.data(), 4), std::string("abc\0", 4));
}

TEST(ConvertThroughWideTest, NeverChangesTheLocaleOtherThreadsSee) {
  EnvironmentLocale environment("C.UTF-8");
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

  std::atomic<bool> wrong{false};
  // Starts at the number of workers and not at 0, so the polling loop below cannot end before they
  // have begun. Each worker counts itself out as its last step.
  std::atomic<int> running{2};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (converted("Nikon D850 \xC3\xA9", 64) != "Nikon D850 \xC3\xA9")
          wrong = true;
      }
      --running;
    });
  }
  // While the workers convert, this thread must keep its single-byte "C" locale.
  bool localeChanged = false;
  while (running.load() > 0) {
    // With a null second argument setlocale only asks for the current name. The locale belongs to
    // the whole process, so a worker that switched it even briefly could be seen here, by its name
    // or by an MB_CUR_MAX above 1.
    const char *name = std::setlocale(LC_ALL, nullptr);
    if (name == nullptr || std::strcmp(name, "C") != 0 || MB_CUR_MAX != 1)
      localeChanged = true;
  }
  for (std::thread &worker : workers)
    worker.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_FALSE(localeChanged);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

} // namespace

namespace {

/// A small loadable ELF object made in code, the same in every build type: the header, a program
/// header table of two loadable segments, the first over the headers' page, the second of
/// `kSecondSegmentBytes` after it, filled with a pattern.
constexpr uint64_t kPage = 4096;
// Large enough that the cuts at 20480 and 65536 below both fall inside the second segment, as the
// whole object has 4096 + 70000 = 74096 bytes.
constexpr uint64_t kSecondSegmentBytes = 70000;
constexpr uint64_t kSmallElfBytes = kPage + kSecondSegmentBytes;

std::string smallElfObject() {
  std::string bytes(kSmallElfBytes, '\0');
  for (uint64_t i = kPage; i < kSmallElfBytes; ++i)
    bytes[i] = static_cast<char>(i * 131 + 7);
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = elfcheck::kThisMachine;
  header.e_version = EV_CURRENT;
  // The program header table follows the 64-byte ELF header directly. Its two entries of 56 bytes
  // end at byte 176, so a copy cut to 100 bytes ends inside the table.
  header.e_phoff = sizeof header;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 2;
  std::memcpy(&bytes[0], &header, sizeof header);
  Elf64_Phdr segments[2]{};
  for (Elf64_Phdr &segment : segments) {
    segment.p_type = PT_LOAD;
    segment.p_flags = PF_R;
    segment.p_align = kPage;
  }
  segments[0].p_filesz = segments[0].p_memsz = kPage;
  // The second segment starts where the first ends and reaches the last byte of the file. Any cut,
  // even of a single byte, therefore leaves a segment incomplete.
  segments[1].p_offset = segments[1].p_vaddr = segments[1].p_paddr = kPage;
  segments[1].p_filesz = segments[1].p_memsz = kSecondSegmentBytes;
  std::memcpy(&bytes[header.e_phoff], segments, sizeof segments);
  return bytes;
}

class ElfObjectCheckTest : public TreeFixture {
protected:
  /// `bytes`, at most their first `length`, written to `name`.
  std::string write(const std::string &name, const std::string &bytes, uint64_t length = UINT64_MAX) const {
    // Opening the stream empties an existing file, so the cases can reuse one name without keeping
    // bytes of a longer earlier one.
    std::ofstream(at(name), std::ios::binary) << bytes.substr(0, std::min<uint64_t>(length, bytes.size()));
    return at(name);
  }
};

TEST_F(ElfObjectCheckTest, AcceptsAWholeObjectOfThisMachine) {
  std::string why;
  // The running test program serves as a real, complete object of this machine.
  EXPECT_TRUE(elfcheck::isCompleteElfObject("/proc/self/exe", &why)) << why;
  EXPECT_TRUE(elfcheck::isCompleteElfObject(write("small.so", smallElfObject()).c_str(), &why)) << why;
}

TEST_F(ElfObjectCheckTest, RefusesCutCopiesTextAndOtherMachines) {
  const std::string object = smallElfObject();
  // Each length stops at a different check: 63 is one byte short of the ELF header, 100 ends
  // inside the table, and from 1024 on the table is whole but a segment is not. At kPage the first
  // segment is complete and the second is missing entirely.
  const struct {
    uint64_t length;
    const char *why;
  } cuts[] = {
      {0, "is shorter than an ELF header"},
      {63, "is shorter than an ELF header"},
      {100, "is cut short inside its program header table"},
      {1024, "is cut short: a segment runs past the end of the file"},
      {kPage, "is cut short: a segment runs past the end of the file"},
      {20480, "is cut short: a segment runs past the end of the file"},
      {65536, "is cut short: a segment runs past the end of the file"},
      {kSmallElfBytes - 1, "is cut short: a segment runs past the end of the file"},
  };
  for (const auto &cut : cuts) {
    SCOPED_TRACE(cut.length);
    std::string why;
    EXPECT_FALSE(elfcheck::isCompleteElfObject(write("cut", object, cut.length).c_str(), &why));
    EXPECT_EQ(why, cut.why);
  }
  // A linker script under a library's name, as some systems install one.
  std::ofstream(at("text.so")) << "/* GNU ld script\n   Use the shared library, but some functions are only in\n"
                                  "   the static library.  */\nGROUP ( libc.so.6 libc_nonshared.a )\n";
  std::string why;
  EXPECT_FALSE(elfcheck::isCompleteElfObject(at("text.so").c_str(), &why));
  // The script is longer than 64 bytes, so it passes the length check and is refused for its
  // missing ELF magic.
  EXPECT_EQ(why, "is not an ELF file");

  std::string narrow = object;
  // Only the class byte differs from the good object, and in `foreign` only the machine field
  // does. The refusal therefore rests on that one value, and both give the same reason.
  narrow[EI_CLASS] = static_cast<char>(ELFCLASS32);
  std::string foreign = object;
  const uint16_t otherMachine = elfcheck::kThisMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  std::memcpy(&foreign[offsetof(Elf64_Ehdr, e_machine)], &otherMachine, sizeof otherMachine);
  for (const std::string *other : {&narrow, &foreign}) {
    EXPECT_FALSE(elfcheck::isCompleteElfObject(write("other", *other).c_str(), &why));
    EXPECT_EQ(why, "is an ELF file of another machine");
  }
}

TEST_F(ElfObjectCheckTest, RefusesPipesFoldersAndMissingFilesWithoutBlocking) {
  // Opening a pipe for reading normally waits for a writer, and there is none here. A check that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  folder("dir");
  std::string why;
  EXPECT_FALSE(elfcheck::isCompleteElfObject(at("pipe").c_str(), &why));
  EXPECT_EQ(why, "is not a regular file");
  // Only the refusal of a folder is checked. The reason given for it is left open.
  EXPECT_FALSE(elfcheck::isCompleteElfObject(at("dir").c_str(), &why));
  EXPECT_FALSE(elfcheck::isCompleteElfObject(at("missing").c_str(), &why));
  EXPECT_EQ(why, "cannot be opened");
}

} // namespace
