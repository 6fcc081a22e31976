// Writes a fuzz target's seeds as files into a corpus folder.
#include "fuzz/support/FuzzSeeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

// Takes one folder argument, creates the folder if needed and writes the seeds there as seed_0,
// seed_1 and so on, replacing files of the same name. Higher-numbered files from an earlier,
// longer list stay in place.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  std::vector<std::string> seeds = ziFuzzSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed_" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %zu\n", i);
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), argv[1]);
  return 0;
}
