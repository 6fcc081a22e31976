// The GPU layer's definitions before any GPU back end exists: default settings and no manager.
// The GPU layer replaces this translation unit as a whole.
#include "engine/gpu/GPUManager.h"

GPUSettings::GPUSettings()
    : useGPU(1), deviceCount(0), cudaDeviceCount(0), openCLDeviceCount(0), deviceNumbers{}, deviceEnabled{},
      memoryPercent{}, enabledDeviceCount(0), slotsPerDevice(1), freeEmptyBlocksOnRelease(1), useOnlyGPU(0) {
  for (uint64_t &percent : memoryPercent)
    percent = 100;
}

bool GPUSettings::operator==(const GPUSettings &other) const {
  if (useGPU != other.useGPU || deviceCount != other.deviceCount || useOnlyGPU != other.useOnlyGPU ||
      enabledDeviceCount != other.enabledDeviceCount || slotsPerDevice != other.slotsPerDevice ||
      freeEmptyBlocksOnRelease != other.freeEmptyBlocksOnRelease)
    return false;
  // A count above the table (never written by detection) compares the whole table, not beyond it.
  const int devices = deviceCount < kMaxDevices ? deviceCount : kMaxDevices;
  for (int i = 0; i < devices; ++i)
    if (deviceEnabled[i] != other.deviceEnabled[i] || memoryPercent[i] != other.memoryPercent[i])
      return false;
  return true;
}

GPUSettings liveGPUSettings;

GPUManager *gpuManager = nullptr;

// No manager is ever created here, so these run on no object; they answer "no slot".
uint64_t GPUManager::countFreeDeviceSlots(uint64_t) {
  return 0;
}

bool GPUManager::acquireDeviceSlot(GPUMemoryStack *&stackOut, int &, uint64_t, bool, bool) {
  stackOut = nullptr;
  return false;
}

void GPUManager::releaseDeviceSlot(bool) {}

void GPUManager::countDeviceError() {}

uint64_t GPUManager::usableDeviceMemory() {
  return 0;
}

int GPUManager::apiIndexOfThread() {
  return 0;
}

int GPUManager::deviceIndexOfThread() {
  return -1;
}

GPUThreadRecord *GPUManager::threadRecord() {
  return nullptr;
}

GPUThreadRecord *currentGPUThreadRecord() {
  return gpuManager ? gpuManager->threadRecord() : nullptr;
}

int gpuManagerApiIndexOfThread() {
  return gpuManager ? gpuManager->apiIndexOfThread() : 0;
}
