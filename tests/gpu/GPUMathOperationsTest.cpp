// The math module's operations on PoCL against what they must leave in device memory.
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using GPUMathOperationsTest = PoclGpuTest;

// A view at byte offset `offset` of a 512-byte buffer filled with 0xEE; cleared bytes read 0.
TEST_F(GPUMathOperationsTest, ClearsTakeWideUnitsOnlyFromASixteenByteBoundary) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  GPUThreadRecord *record = currentGPUThreadRecord();
  ASSERT_NE(nullptr, record);
  const struct {
    uint64_t offset, bytes;
    bool wide;
    uint64_t clearedEnd; // exclusive
  } cases[] = {
      {256, 10, true, 272}, // one 16-byte unit
      {260, 10, true, 272}, // three 4-byte units: nothing before the view
      {256, 10, false, 268}, {256, 0, true, 256}, {252, 1, true, 256},
  };
  const GPUBufferView whole = buffer(512);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.bytes << (c.wide ? " wide" : ""));
    std::vector<uint8_t> fill(512, 0xEE);
    openCL().memcpyHtoD(fill.data(), whole, 512);
    record->wideClearAllowed = c.wide ? 1 : 0;
    GPUBufferView view = whole;
    view.sizeLog2 = 0;
    view.offset = c.offset;
    gpuMathClear(view, c.bytes);
    std::vector<uint8_t> out(512);
    openCL().memcpyDtoH(whole, out.data(), 512);
    for (uint64_t i = 0; i < 512; ++i)
      ASSERT_EQ(i >= c.offset && i < c.clearedEnd ? 0 : 0xEE, out[i]) << "byte " << i;
  }
  record->wideClearAllowed = 1;
}

} // namespace
