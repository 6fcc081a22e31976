// Benchmarks of the profile search: a search over a trusted table, a warm rescan and a cold scan.
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ProfileMatcher.h"
#include "imageio/ImageIO.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/profiles/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

using namespace matcher_fixtures;

namespace {

const int32_t kPriorities[6] = {3, 2, 1, 1, 1, 1};
const Shot kCanon{"Canon", "EOS 5D", 400};

// Counting hook: every file-status query the matcher makes.
std::atomic<int64_t> g_statusQueries{0};
bool countingFileTime(const std::string &path, int64_t &seconds) {
  ++g_statusQueries;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return false;
  seconds = int64_t(status.st_mtime);
  return true;
}

/// `count` copies of one Canon profile spread over four sub-folders.
void fillFolder(const TempFolder &folder, int count) {
  const std::string first = folder.file("p0.dnp");
  writeProfile(first, kCanon);
  const std::string bytes = TempFolder::read(first);
  for (int k = 0; k < 4; ++k)
    std::filesystem::create_directory(folder.file("s" + std::to_string(k)));
  for (int k = 1; k < count; ++k)
    folder.write("s" + std::to_string(k % 4) + "/p" + std::to_string(k) + ".dnp", bytes);
}

/// Overwrites every profile with bytes no reader accepts, keeping its time: a profile read would drop it.
void poisonKeepingTimes(const ProfileMatcher &matcher) {
  for (const auto &item : matcher.entries) {
    struct stat status {};
    ::stat(item.first.c_str(), &status);
    std::ofstream(item.first, std::ios::binary | std::ios::trunc) << "not a profile";
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ::utimensat(AT_FDCWD, item.first.c_str(), times, 0);
  }
}

void BM_ProfileMatcher_SearchTrustedTable(benchmark::State &state) {
  TempFolder folder;
  fillFolder(folder, 1);
  ProfileMatcher matcher;
  ImageIO image;
  makeImage(image, kCanon);
  std::string path;
  matcher.findMatchingProfile(kPriorities, &image, false, folder.path(), path);
  // 999 more summaries of the same device in the table (from a cache in real use); only the
  // chosen file is ever examined, so they need no file on disk.
  const MatchEntry real = matcher.entries.begin()->second;
  for (int k = 1; k < 1000; ++k) {
    MatchEntry copy = real;
    copy.path = folder.file("cached" + std::to_string(k) + ".dnp");
    copy.quality = real.quality * 0.5f;
    matcher.entries[copy.path] = copy;
  }
  ProfileMatcher::setFileTimeFunctionForTesting(&countingFileTime);
  g_statusQueries = 0;
  int64_t searches = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(matcher.findMatchingProfile(kPriorities, &image, false, folder.path(), path));
    ++searches;
  }
  ProfileMatcher::setFileTimeFunctionForTesting(nullptr);
  if (matcher.entries.size() != 1000 || path != real.path)
    state.SkipWithError("the table was rebuilt or the wrong profile chosen");
  state.counters["status_queries_per_search"] = double(g_statusQueries) / double(searches ? searches : 1);
}
BENCHMARK(BM_ProfileMatcher_SearchTrustedTable)->Unit(benchmark::kMicrosecond);

void BM_ProfileMatcher_WarmRescan200(benchmark::State &state) {
  TempFolder folder;
  fillFolder(folder, 200);
  ProfileMatcher matcher;
  ImageIO image;
  makeImage(image, kCanon);
  std::string path;
  matcher.findMatchingProfile(kPriorities, &image, false, folder.path(), path);
  poisonKeepingTimes(matcher);
  for (auto _ : state) {
    matcher.invalidate();
    benchmark::DoNotOptimize(matcher.findMatchingProfile(kPriorities, &image, false, folder.path(), path));
  }
  // Every entry survived the poisoned files: no profile was read.
  if (matcher.entries.size() != 200)
    state.SkipWithError("a warm rescan read a profile");
  state.counters["profiles"] = benchmark::Counter(200.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProfileMatcher_WarmRescan200)->Unit(benchmark::kMicrosecond);

void BM_ProfileMatcher_ColdScan200(benchmark::State &state) {
  TempFolder folder;
  fillFolder(folder, 200);
  ImageIO image;
  makeImage(image, kCanon);
  std::string path;
  for (auto _ : state) {
    ProfileMatcher matcher;
    benchmark::DoNotOptimize(matcher.findMatchingProfile(kPriorities, &image, false, folder.path(), path));
    if (matcher.entries.size() != 200)
      state.SkipWithError("profiles left out");
  }
  state.counters["profiles"] = benchmark::Counter(200.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProfileMatcher_ColdScan200)->Unit(benchmark::kMillisecond);

} // namespace
