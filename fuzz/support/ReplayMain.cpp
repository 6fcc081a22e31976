// Plain-build driver for a fuzz target: replays its seeds, or the files named on the command line.
#include "fuzz/support/FuzzSeeds.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char **argv) {
  size_t runs = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      ++runs;
    }
  } else {
    for (const std::string &seed : ziFuzzSeeds()) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
      ++runs;
    }
    // The empty input is always worth a try.
    LLVMFuzzerTestOneInput(nullptr, 0);
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
