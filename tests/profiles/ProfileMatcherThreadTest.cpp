// One matcher shared by a searching thread and a thread that invalidates it, as Smart Profile and the window do.
#include "engine/profiles/ProfileMatcher.h"

#include "engine/profiles/MemFile.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

using namespace matcher_fixtures;

namespace {

// Runs the same search on two threads while a third keeps invalidating the shared matcher and
// saving and reloading its cache. Whatever the interleaving, all 80 searches must find the Canon
// profile in the subfolder and not the Nikon one beside it. Misses are tallied in an atomic
// counter, compared with zero after both joins.
TEST(ProfileMatcherThreads, SearchAndInvalidateGiveConsistentResults) {
  TempFolder folder;
  std::filesystem::create_directory(folder.file("sub"));
  const Shot canon{"Canon", "EOS 5D", 400};
  const std::string expected = folder.file("sub/canon.dnp");
  ASSERT_EQ(writeProfile(expected, canon), 0);
  ASSERT_EQ(writeProfile(folder.file("nikon.dnp"), Shot{"NIKON CORPORATION", "D750", 400}), 0);

  ProfileMatcher matcher;
  const int32_t priorities[6] = {3, 2, 1, 1, 1, 1};
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  // Each run builds its own image and result path, which leaves the matcher as the only non-atomic
  // object the threads change together.
  auto search = [&] {
    ImageIO image;
    makeImage(image, canon);
    for (int k = 0; k < kRounds; ++k) {
      std::string path;
      if (matcher.findMatchingProfile(priorities, &image, false, folder.path(), path) != AutoMatchResult::Found ||
          path != expected)
        ++wrong;
    }
  };
  std::thread searcher(search);
  std::thread other([&] {
    for (int k = 0; k < kRounds; ++k) {
      matcher.invalidate();
      MemFile file;
      matcher.saveCache(file);
      file.seek(0);
      matcher.loadCache(file);
    }
  });
  search();
  searcher.join();
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
