// The seams that earlier layers keep over a started GPU layer: the filter runs' scripted manager.
#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/GpuLayerFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Starts a scripted layer with one device, filters a synthetic image for reference, then filters
// it again while a fake manager stands in for the real one. The second run must still succeed, log
// that it carries on with the CPU only and give the same planes. Afterwards the real manager must
// be back with its slots free.
TEST(GpuLayerSeams, FilterRunDoubleOverAStartedLayer) {
  setenv("ZI_HEADLESS", "1", 1);
  ScriptedDevice device;
  device.name = "Scripted";
  ScriptedGpuLayer layer({device}, {});
  ASSERT_TRUE(layer.enableAll(1));
  GPUManager *real = gpuManager;
  ASSERT_EQ(real, gpuDeviceManager());

  IdentityFilterScope identity;
  EngineWithOwnProfile f;
  Image source;
  makeSyntheticImage(source, 400, 300, kSampleUInt16, false, false, 5);
  Image cpuOnly;
  ASSERT_TRUE(f.engine->filterAll(source, cpuOnly, kSampleUInt16));
  {
    // The braces bound the double's lifetime: it replaces gpuManager while it lives, and the check
    // after the block relies on its destruction having restored the pointer.
    FakeGpuManager fake(1, 40000, 1);
    EXPECT_EQ(gpuManager, &fake);
    Image out;
    testing::internal::CaptureStdout();
    const bool ok = f.engine->filterAll(source, out, kSampleUInt16);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(samePlanes(out, cpuOnly));
    EXPECT_EQ(fake.released.load(), fake.acquired.load());
    EXPECT_NE(log.find("Continuing processing this image using CPU only..."), std::string::npos);
  }
  EXPECT_EQ(gpuManager, real);
  EXPECT_EQ(layer.manager().freeSlotCount(), layer.manager().slotCount());
}

} // namespace
