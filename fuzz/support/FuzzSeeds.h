// Seed corpus hook that every fuzz target defines next to LLVMFuzzerTestOneInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Seed inputs built in code; written as the corpus of a fuzz run and replayed in plain builds.
std::vector<std::string> ziFuzzSeeds();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
