// The GPU layer started over the real drivers, for tests that need an OpenCL device (PoCL's CPU
// device with ZI_OPENCL_ALLOW_CPU=1, as the gpu label's environment sets).
#pragma once

#include "engine/foundation/GPUMemoryStack.h"
#include "engine/gpu/GPULayer.h"
#include "engine/gpu/OpenCLBackEnd.h"

#include <gtest/gtest.h>

/// True when the gpu label's switch ZI_OPENCL_ALLOW_CPU=1 is set; it then admits OpenCL CPU devices
/// itself, so that a tree without the test hooks (whose layer reads no switch) finds PoCL too.
bool admitOpenCLCpuDevicesForTests();

/// Starts the layer with every detected device enabled (`slotsPerDevice` slots each) and stops it
/// at the end of the test. `ready()` is false, with the test failed, when the switch is on and no
/// OpenCL device was found (so CI cannot lose GPU coverage silently), or skipped without the switch.
class PoclGpuTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Call first in each test: `if (!ready()) return;`.
  bool ready() const { return m_ready; }
  OpenCLGpuApi &openCL() { return *currentOpenCLBackEnd(); }
  /// Takes a slot of the OpenCL device for the calling thread; false when none is free.
  bool acquireSlot();
  void releaseSlot();
  GPUMemoryStack *stack() const { return m_stack; }

  /// A device buffer of `bytes` bytes as a view of 4-byte elements, freed at tear-down.
  GPUBufferView buffer(uint64_t bytes);

  uint64_t slotsPerDevice = 2;

private:
  bool m_ready = false;
  GPUMemoryStack *m_stack = nullptr;
  std::vector<uint64_t> m_buffers;
};
