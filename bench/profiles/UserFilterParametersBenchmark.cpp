// Benchmarks of the preset record: the effective checksum (every settings change computes it) and readFrom.
#include "engine/profiles/MemFile.h"
#include "engine/profiles/UserFilterParameters.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

void BM_UserFilterParameters_EffectiveChecksum(benchmark::State &state) {
  UserFilterParameters preset = builtInFilterParameters;
  std::strcpy(preset.description, "a description the normalisation clears");
  for (auto _ : state) {
    // A settings change between calls, as the sliders make.
    preset.channelReductionAmounts[0] += 0.001f;
    benchmark::DoNotOptimize(preset.effectiveChecksum());
  }
}
BENCHMARK(BM_UserFilterParameters_EffectiveChecksum);

void BM_UserFilterParameters_Checksum(benchmark::State &state) {
  const UserFilterParameters preset = builtInFilterParameters;
  for (auto _ : state)
    benchmark::DoNotOptimize(preset.checksum());
}
BENCHMARK(BM_UserFilterParameters_Checksum);

void BM_UserFilterParameters_ReadFrom(benchmark::State &state) {
  // A current file, or one whose record has no code and takes every upgrade step.
  UserFilterParameters record = builtInFilterParameters;
  if (state.range(0) == 1)
    std::memset(record.versionCode, 0, sizeof record.versionCode);
  std::string bytes(kPresetHeaderSize, '\0');
  bytes.replace(0, 3, "805");
  bytes[4] = static_cast<char>(kPresetMagic & 0xFF);
  bytes[5] = static_cast<char>(kPresetMagic >> 8);
  bytes.append(reinterpret_cast<const char *>(&record), sizeof record);
  MemFile file;
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));

  UserFilterParameters target;
  for (auto _ : state) {
    file.seek(0);
    if (target.readFrom(file) != 0) {
      state.SkipWithError("the preset did not load");
      return;
    }
    benchmark::DoNotOptimize(target);
  }
}
BENCHMARK(BM_UserFilterParameters_ReadFrom)->Arg(0)->Arg(1);

} // namespace
