// The GPU settings record, its comparison, and the first wave's absent manager.
#include "engine/gpu/GPUManager.h"

#include <gtest/gtest.h>

#include <functional>

// The live global and a newly built record go through the same checks, so the defaults of the type
// and the state at load cannot drift apart. The live half holds only while nothing earlier in the
// process has changed liveGPUSettings.
TEST(GPUSettings, DefaultsAndLiveSettingsFromLoad) {
  const GPUSettings fresh;
  for (const GPUSettings *record : {static_cast<const GPUSettings *>(&liveGPUSettings), &fresh}) {
    SCOPED_TRACE(record == &fresh ? "constructed" : "live");
    EXPECT_EQ(record->useGPU, 1);
    EXPECT_EQ(record->deviceCount, 0);
    EXPECT_EQ(record->cudaDeviceCount, 0);
    EXPECT_EQ(record->openCLDeviceCount, 0);
    for (int i = 0; i < GPUSettings::kMaxDevices; ++i) {
      EXPECT_EQ(record->deviceEnabled[i], 0);
      EXPECT_EQ(record->memoryPercent[i], 100u);
    }
    EXPECT_EQ(record->enabledDeviceCount, 0);
    EXPECT_EQ(record->slotsPerDevice, 1u);
    EXPECT_EQ(record->freeEmptyBlocksOnRelease, 1);
    EXPECT_EQ(record->useOnlyGPU, 0);
  }
  EXPECT_EQ(gpuManager, nullptr) << "no manager in the first wave: every run takes the processor path";
  EXPECT_EQ(currentGPUThreadRecord(), nullptr);
}

TEST(GPUSettings, EqualityComparesTheListedFieldsOnly) {
  struct Case {
    const char *name;
    std::function<void(GPUSettings &)> change;
    bool equal;
  } cases[] = {
      {"nothing", [](GPUSettings &) {}, true},
      {"useGPU", [](GPUSettings &s) { s.useGPU = 0; }, false},
      {"deviceCount", [](GPUSettings &s) { s.deviceCount = 1; }, false},
      {"useOnlyGPU", [](GPUSettings &s) { s.useOnlyGPU = 1; }, false},
      {"enabledDeviceCount", [](GPUSettings &s) { s.enabledDeviceCount = 1; }, false},
      {"slotsPerDevice", [](GPUSettings &s) { s.slotsPerDevice = 2; }, false},
      {"freeEmptyBlocksOnRelease", [](GPUSettings &s) { s.freeEmptyBlocksOnRelease = 0; }, false},
      {"back-end counts ignored", [](GPUSettings &s) { s.cudaDeviceCount = 2; s.openCLDeviceCount = 1; }, true},
      {"device numbers ignored", [](GPUSettings &s) { s.deviceNumbers[0] = 7; }, true},
      {"device beyond the count ignored", [](GPUSettings &s) { s.deviceEnabled[2] = 1; s.memoryPercent[3] = 5; },
       true},
  };
  GPUSettings base;
  // A count of 2 brings table entries 0 and 1 into the comparison. The case that changes
  // deviceEnabled[2] and memoryPercent[3] therefore still compares equal, while the checks after
  // the loop change entry 1 and must not.
  base.deviceCount = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps the changes from adding up, so a result belongs to the named
    // field alone.
    GPUSettings other = base;
    c.change(other);
    EXPECT_EQ(base == other, c.equal);
    EXPECT_EQ(base != other, !c.equal);
  }
  GPUSettings two = base;
  two.deviceEnabled[1] = 1;
  EXPECT_FALSE(base == two) << "enable flag of a counted device";
  two = base;
  two.memoryPercent[1] = 90;
  EXPECT_FALSE(base == two) << "memory percent of a counted device";
  two = base;
  // Both records carry the count 200, so the count itself cannot make them differ. Only
  // memoryPercent[15] does, which shows that an oversized count still compares the entries the
  // table has.
  two.deviceCount = 200;
  GPUSettings three = two;
  three.memoryPercent[15] = 1;
  EXPECT_FALSE(two == three) << "a count above the table compares the whole table";
}
