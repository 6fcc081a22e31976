// Benchmark of listFolder with recursion over a generated tree: 2,000 files in 20 folders.
#include "engine/foundation/FileHelpers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The expected counts follow from these two: 20 folders of 100 files make 2,000 files, of which
// 1,600 end in .DNP.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;

/// Profiles folder stand-in: four levels of five folders, every fifth file not a profile.
class GeneratedTree {
public:
  GeneratedTree() {
    // mkdtemp replaces the six X characters in place, so pattern must be a writable string. If it
    // fails, m_root stays empty, which both the destructor and the benchmark test for.
    std::string pattern = (fs::temp_directory_path() / "zi-listing-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return;
    m_root = pattern;
    for (int f = 0; f < kFolders; ++f) {
      // Folder 7 becomes level1/camera7; f / 5 runs from 0 to 3.
      const fs::path folder = fs::path(m_root) / ("level" + std::to_string(f / 5)) / ("camera" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i)
        std::ofstream(folder / ("iso" + std::to_string(i) + (i % 5 == 4 ? ".txt" : ".DNP")));
    }
  }
  ~GeneratedTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_root.empty())
      fs::remove_all(m_root, ignored);
  }
  const std::string &root() const { return m_root; }

private:
  std::string m_root;
};

void BM_ListFolder_RecursiveProfiles(benchmark::State &state) {
  GeneratedTree tree;
  if (tree.root().empty()) {
    state.SkipWithError("cannot create the tree");
    return;
  }
  std::vector<std::string> files;
  for (auto _ : state) {
    // Clearing before each pass leaves the size of a single pass for the matched counter.
    files.clear();
    // The pattern is lower case while the files end in .DNP, so matched reads 1,600 only if the
    // comparison ignores case.
    listFolder(files, tree.root(), "*.dnp", true);
    benchmark::DoNotOptimize(files.data());
  }
  // The rate counts all the files created, the .txt ones included.
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kFolders * kFilesPerFolder) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["matched"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ListFolder_RecursiveProfiles)->Unit(benchmark::kMillisecond);

} // namespace
