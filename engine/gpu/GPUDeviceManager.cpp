// Device detection and the per-thread device slots of the GPU manager.
#include "engine/gpu/GPUDeviceManager.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/GPUMemoryStack.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUErrors.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

uint64_t deviceErrorCounts[GPUSettings::kMaxDevices] = {};

namespace {

// A GPUError code holds 7 device bits, so a back end's devices are counted up to 127.
constexpr int kMaxBackEndDevices = 127;

// $TMPDIR when it names an existing absolute folder, else "/var/tmp/"; one trailing "/" removed.
std::string userTempFolder() {
  std::string folder = "/var/tmp/";
  if (const char *tmp = std::getenv("TMPDIR")) {
    struct stat info {};
    if (tmp[0] == '/' && stat(tmp, &info) == 0 && S_ISDIR(info.st_mode))
      folder = tmp;
  }
  // The size test keeps a bare "/" whole, while "/tmp/" becomes "/tmp".
  if (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// Gives a reference, so detectApi can write either back end's count through it; an index other
// than 0 means OpenCL.
uint8_t &apiDeviceCount(int api) {
  return api == 0 ? liveGPUSettings.cudaDeviceCount : liveGPUSettings.openCLDeviceCount;
}

} // namespace

// CUDA is detected before OpenCL, so CUDA devices get the lower device indexes. apiOfDevice relies
// on that order when it compares an index with the CUDA count.
GPUDeviceManager::GPUDeviceManager(RecordFactory factory, RecordDeleter deleter, const char *title,
                                   const GPUDetectionHooks &hooks, const GPUDetectionSetup &setup) {
  gpuDetectionLog.clear();
  m_deviceLimit = setup.deviceLimit > 0 ? setup.deviceLimit : logicalProcessorCount();
  // The cap keeps device indexes inside deviceNumbers and m_usableMemory, and two slots per device
  // inside m_slots.
  m_deviceLimit = std::min<int64_t>(m_deviceLimit, GPUSettings::kMaxDevices);
  if (title != nullptr) {
    gpuDetectionLog.append(title);
    gpuDetectionLog.append("\n\n");
  }
  liveGPUSettings.cudaDeviceCount = 0;
  liveGPUSettings.openCLDeviceCount = 0;
  gpuDetectionLogPointer = &gpuDetectionLog;

  detectApi(0, hooks.cudaAllowed, hooks.cudaStarting, hooks.cudaStarted, setup.cudaStart, setup.createCuda);
  gpuDetectionLog.append("\n");
  liveGPUSettings.openCLDeviceCount = 0;
  detectApi(1, hooks.openCLAllowed, hooks.openCLStarting, hooks.openCLStarted, setup.openCLStart, setup.createOpenCL);

  gpuDetectionLogPointer = nullptr;
  m_deviceCount = liveGPUSettings.cudaDeviceCount + liveGPUSettings.openCLDeviceCount;
  liveGPUSettings.deviceCount = static_cast<uint8_t>(m_deviceCount);
  m_threadRecordFactory = factory;
  m_threadRecordDeleter = deleter;
  // Slots i and i + m_deviceCount serve the same device: with 3 devices, slots 1 and 4 both belong
  // to device 1.
  m_slotCount = m_freeSlotCount = 2 * static_cast<uint64_t>(m_deviceCount);
  for (uint64_t i = 0; i < m_slotCount; ++i)
    m_slots[i].memoryStack = new GPUMemoryStack();
  // -1 marks a figure that usableDeviceMemory has yet to work out.
  std::fill(std::begin(m_usableMemory), std::end(m_usableMemory), -1);
  m_tempFolder = userTempFolder();
}

// A refusing allowed hook ends the step before the other two hooks run. Once past it, the after
// hook runs even when the driver start or the back end fails with a GPUError.
void GPUDeviceManager::detectApi(int api, bool (*allowed)(std::string *), void (*before)(), void (*after)(),
                                 bool (*start)(GPULogText &, uint8_t &), const std::function<GPUApi *()> &create) {
  if (allowed != nullptr) {
    std::string text;
    const bool go = allowed(&text);
    gpuDetectionLog.append(text);
    if (!go)
      return;
  }
  if (before != nullptr)
    before();
  uint8_t flag = 0;
  const bool started = start != nullptr && start(gpuDetectionLog, flag);
  if (started) {
    // Kept so that a GPUError half-way can give back the device indexes this back end has already
    // taken.
    const int firstInUse = m_devicesInUse;
    try {
      GPUApi *backEnd = create ? create() : nullptr;
      if (backEnd != nullptr) {
        // The table entry comes before init, so the catch branch finds the back end and deletes it
        // when init or a device query throws.
        gpuApiTable[api] = backEnd;
        backEnd->init();
        const int count = std::min<int>(backEnd->getDeviceCount(), kMaxBackEndDevices);
        apiDeviceCount(api) = static_cast<uint8_t>(count);
        int taken = 0;
        for (int d = 0; d < count; ++d) {
          if (!backEnd->testDevice(d, gpuDetectionLog)) {
            gpuDetectionLog.append("Check failed - will not use the device\n");
          } else if (m_devicesInUse < m_deviceLimit) {
            // Maps the manager's device index to the back end's own number. If CUDA devices 0 and
            // 2 pass and then OpenCL device 0, the array holds 0, 2, 0.
            liveGPUSettings.deviceNumbers[m_devicesInUse] = static_cast<uint8_t>(d);
            m_devicesInUse += 1;
            taken += 1;
            gpuDetectionLog.append("Check passed - will attempt to use the device\n");
          } else {
            gpuDetectionLog.append("Too many GPUs -- will not use the device\n");
          }
        }
        // The raw count stood here during the tests; from now on only the devices taken count.
        apiDeviceCount(api) = static_cast<uint8_t>(taken);
        // A back end without a usable device is deleted at once, and the null entry keeps the
        // destructor from deleting it again.
        if (taken == 0) {
          delete backEnd;
          gpuApiTable[api] = nullptr;
        }
      }
    } catch (const GPUError &) {
      apiDeviceCount(api) = 0;
      delete gpuApiTable[api];
      gpuApiTable[api] = nullptr;
      // Later detection overwrites the deviceNumbers entries from this index on.
      m_devicesInUse = firstInUse;
    }
  }
  // The start returned (whatever it found): the host may switch this driver on for later starts.
  if (after != nullptr)
    after();
}

// Saved contexts go first, since destroying them needs live back ends; then the records and memory
// stacks, and the back ends last.
GPUDeviceManager::~GPUDeviceManager() {
  const std::thread::id me = std::this_thread::get_id();
  for (uint64_t i = 0; i < m_slotCount; ++i) {
    DeviceSlot &slot = m_slots[i];
    if (slot.ownerThread != std::thread::id() || slot.savedContext == 0)
      continue;
    const uint64_t context = slot.savedContext;
    slot.ownerThread = me;
    slot.savedContext = 0;
    try {
      GPUApi *backEnd = gpuApiTable[apiOfDevice(deviceOfSlot(static_cast<int>(i)))];
      backEnd->acquireContext(context);
      slot.memoryStack->releaseUnusedBlocks();
      backEnd->destroyContext();
    } catch (const GPUError &) {
      // The error stays inside the loop, so the remaining slots still get their turn.
      slot.savedContext = context;
    }
    slot.ownerThread = std::thread::id();
  }
  for (uint64_t i = 0; i < m_slotCount; ++i) {
    // Runs for every slot, including those that never had an owner, so the deleter must accept
    // null.
    if (m_threadRecordDeleter != nullptr)
      m_threadRecordDeleter(m_slots[i].threadRecord);
    m_slots[i].threadRecord = nullptr;
    delete m_slots[i].memoryStack;
    m_slots[i].memoryStack = nullptr;
  }
  delete gpuApiTable[1];
  gpuApiTable[1] = nullptr;
  delete gpuApiTable[0];
  gpuApiTable[0] = nullptr;
}

// The caller holds m_lock. acquireDeviceSlot refuses a second slot to a thread that has one, so
// the first match is enough.
int GPUDeviceManager::ownSlotLocked() const {
  const std::thread::id me = std::this_thread::get_id();
  for (uint64_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].ownerThread == me)
      return static_cast<int>(i);
  return -1;
}

uint64_t GPUDeviceManager::countFreeDeviceSlots(uint64_t passLimit) {
  ZICriticalSectionGuard guard(m_lock);
  if (m_freeSlotCount == 0)
    return 0;
  if (passLimit == 0)
    passLimit = liveGPUSettings.slotsPerDevice;
  uint64_t count = 0;
  // The quotient i / m_deviceCount is the slot's pass. With 3 devices, slots 0 to 2 are pass 0 and
  // slots 3 to 5 pass 1, so a passLimit of 1 counts at most one slot per device.
  for (uint64_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].ownerThread == std::thread::id() && liveGPUSettings.deviceEnabled[deviceOfSlot(int(i))] &&
        i / m_deviceCount < passLimit)
      count += 1;
  return count;
}

// Reserves a slot under the lock, then makes its context current and undoes the reservation if
// that fails. On every failure stackOut is null and apiInOut unchanged; a GPUError is thrown on
// unless quiet is set.
bool GPUDeviceManager::acquireDeviceSlot(GPUMemoryStack *&stackOut, int &apiInOut, uint64_t passLimit, bool quiet,
                                         bool onlyGivenApi) {
  stackOut = nullptr;
  if (passLimit == 0)
    passLimit = liveGPUSettings.slotsPerDevice;
  int chosen = -1;
  uint64_t context = 0;
  {
    ZICriticalSectionGuard guard(m_lock);
    if (m_freeSlotCount == 0 || ownSlotLocked() >= 0)
      return false;
    // Slot order fills each eligible device once before any gets a second owner: with 3 devices
    // all held once, the next thread gets slot 3, which is device 0 again.
    for (uint64_t i = 0; i < m_slotCount && chosen < 0; ++i) {
      const int d = deviceOfSlot(int(i));
      if (liveGPUSettings.deviceEnabled[d] && i / m_deviceCount < passLimit &&
          m_slots[i].ownerThread == std::thread::id() && (!onlyGivenApi || apiOfDevice(d) == apiInOut))
        chosen = int(i);
    }
    if (chosen < 0)
      return false;
    m_freeSlotCount -= 1;
    context = m_slots[chosen].savedContext;
    // The handle leaves the slot while a thread uses the context; releaseDeviceSlot stores it
    // again.
    m_slots[chosen].savedContext = 0;
    m_slots[chosen].ownerThread = std::this_thread::get_id();
  }
  // The slot is marked as owned, so the context work runs outside the lock.
  DeviceSlot &slot = m_slots[chosen];
  const int d = deviceOfSlot(chosen);
  const int api = apiOfDevice(d);
  try {
    GPUApi *backEnd = gpuApiTable[api];
    if (context != 0)
      backEnd->acquireContext(context);
    else
      backEnd->createContext(liveGPUSettings.deviceNumbers[d], d, m_tempFolder.c_str(), 0);
  } catch (const GPUError &) {
    {
      ZICriticalSectionGuard guard(m_lock);
      // After a failed acquireContext the old handle goes back to the slot for the next owner to
      // try; after a failed createContext this is 0.
      freeSlotLocked(chosen, context);
    }
    if (quiet)
      return false;
    throw;
  }
  // The record belongs to the slot, not the thread: later owners get the same one, and the
  // destructor hands it to the deleter.
  if (slot.threadRecord == nullptr && m_threadRecordFactory != nullptr)
    slot.threadRecord = m_threadRecordFactory(api);
  apiInOut = api;
  stackOut = slot.memoryStack;
  return true;
}

// Gives back the calling thread's slot and does nothing for a thread without one. Errors are held
// until the slot is free and pending settings are handled, so a throw never leaves the slot taken.
void GPUDeviceManager::releaseDeviceSlot(bool quiet) {
  int index = -1;
  {
    ZICriticalSectionGuard guard(m_lock);
    index = ownSlotLocked();
    if (index < 0)
      return;
    // Freeing never throws: a block the device refuses to free is forgotten.
    if (liveGPUSettings.freeEmptyBlocksOnRelease)
      m_slots[index].memoryStack->releaseUnusedBlocks();
  }
  const int d = deviceOfSlot(index);
  GPUApi *backEnd = gpuApiTable[apiOfDevice(d)];
  uint64_t handle = 0;
  std::optional<GPUError> failure;
  try {
    // Fills the handle under which the slot keeps the context for its next owner.
    backEnd->releaseContext(handle, d);
  } catch (const GPUError &error) {
    // The back end has reported it. A context whose release failed is lost (a sticky fault fails
    // every later call in it): kept, it would leak, and its slot would fail every later owner.
    failure = error;
    discardLostContext(index, handle);
    handle = 0;
  }
  {
    ZICriticalSectionGuard guard(m_lock);
    freeSlotLocked(index, handle);
    // The last slot to come back puts waiting settings in force. The lock is still held, so no
    // thread can take a slot under the old settings in between, and later owners start with new
    // contexts.
    if (m_freeSlotCount == m_slotCount && m_settingsPending == 1) {
      putInForce(m_pendingSettings);
      m_settingsPending = 0;
      try {
        destroySavedContextsLocked();
      } catch (const GPUError &error) {
        // The first error wins: a failed release is not replaced by a later one from the saved
        // contexts.
        if (!failure)
          failure = error;
      }
    }
  }
  if (failure && !quiet)
    throw *failure;
}

// A handle of 0 means the release gave none, so the context is taken to be still current;
// otherwise it must be acquired again first.
void GPUDeviceManager::discardLostContext(int index, uint64_t handle) {
  DeviceSlot &slot = m_slots[index];
  GPUApi *backEnd = gpuApiTable[apiOfDevice(deviceOfSlot(index))];
  // Each step on its own: a second failure only means that less can be given back.
  bool current = handle == 0;
  if (handle != 0) {
    try {
      backEnd->acquireContext(handle);
      current = true;
    } catch (const GPUError &) {
    }
  }
  slot.memoryStack->releaseUnusedBlocks();
  // destroyContext takes no handle, so it may run only while the lost context counts as current.
  if (!current)
    return;
  try {
    backEnd->destroyContext();
  } catch (const GPUError &) {
  }
}

void GPUDeviceManager::freeSlotLocked(int index, uint64_t savedContext) {
  const int d = deviceOfSlot(index);
  m_freeSlotCount += 1;
  m_slots[index].ownerThread = std::thread::id();
  m_slots[index].savedContext = savedContext;
  // With both slots of the device free, the cached memory figure is dropped and the next owner's
  // query measures again. While either is held, the figure stays.
  if (m_slots[d].ownerThread == std::thread::id() && m_slots[d + m_deviceCount].ownerThread == std::thread::id())
    m_usableMemory[d] = -1;
}

// Unlike the destructor, this stops at the first failure: earlier slots are already emptied, later
// ones keep their contexts.
void GPUDeviceManager::destroySavedContextsLocked() {
  const std::thread::id me = std::this_thread::get_id();
  for (uint64_t i = 0; i < m_slotCount; ++i) {
    DeviceSlot &slot = m_slots[i];
    if (slot.savedContext == 0 || slot.ownerThread != std::thread::id())
      continue;
    const uint64_t context = slot.savedContext;
    // Owned by this thread first, so that its API lookup finds the slot's back end.
    slot.ownerThread = me;
    slot.savedContext = 0;
    try {
      GPUApi *backEnd = gpuApiTable[apiOfDevice(deviceOfSlot(int(i)))];
      backEnd->acquireContext(context);
      slot.memoryStack->releaseUnusedBlocks();
      backEnd->destroyContext();
    } catch (const GPUError &) {
      slot.savedContext = context;
      slot.ownerThread = std::thread::id();
      throw;
    }
    slot.ownerThread = std::thread::id();
  }
}

// Charges the error to the device of the calling thread's slot; without a slot nothing is counted.
void GPUDeviceManager::countDeviceError() {
  ZICriticalSectionGuard guard(m_lock);
  const int index = ownSlotLocked();
  if (index < 0)
    return;
  const int d = deviceOfSlot(index);
  deviceErrorCounts[d] += 1;
  // The third error disables the device. Testing the enable flag too lowers enabledDeviceCount
  // just once, however many errors follow. Threads that hold a slot keep it; only new requests
  // pass the device over.
  if (deviceErrorCounts[d] > 2 && liveGPUSettings.deviceEnabled[d]) {
    liveGPUSettings.deviceEnabled[d] = 0;
    liveGPUSettings.enabledDeviceCount -= 1;
    writeErrorLog("Too many errors, disabling GPU device...");
  }
}

// Clears the counts only; a device already disabled stays so.
void GPUDeviceManager::resetErrorCounts() {
  ZICriticalSectionGuard guard(m_lock);
  std::fill(std::begin(deviceErrorCounts), std::end(deviceErrorCounts), 0);
}

uint64_t GPUDeviceManager::usableDeviceMemory() {
  ZICriticalSectionGuard guard(m_lock);
  const int index = ownSlotLocked();
  if (index < 0)
    return 0;
  const int d = deviceOfSlot(index);
  // Measured once and then reused by both slots of the device until freeSlotLocked resets it.
  if (m_usableMemory[d] == -1) {
    int64_t total = 0;
    int64_t free = 0;
    gpuApiTable[apiOfDevice(d)]->getDeviceMemory(liveGPUSettings.deviceNumbers[d], -1, total, free);
    int64_t figure = total;
    // Blocks held by the device's two memory stacks are not free to the driver but can be reused
    // here, so they are added. With 5 GB free, 1 GB in blocks and 50 percent allowed, the result
    // is 3 GB.
    if (free != -1)
      figure =
          free + m_slots[d].memoryStack->totalBlockBytes() + m_slots[d + m_deviceCount].memoryStack->totalBlockBytes();
    const float share = static_cast<float>(liveGPUSettings.memoryPercent[d]) / 100.0f;
    m_usableMemory[d] = static_cast<int64_t>(static_cast<uint64_t>(share * static_cast<float>(figure)));
  }
  return static_cast<uint64_t>(m_usableMemory[d]);
}

int GPUDeviceManager::apiIndexOfThread() {
  ZICriticalSectionGuard guard(m_lock);
  const int index = ownSlotLocked();
  // A thread without a slot gets 0, the same answer as for CUDA; deviceIndexOfThread tells the two
  // apart with -1.
  return index < 0 ? 0 : apiOfDevice(deviceOfSlot(index));
}

int GPUDeviceManager::deviceIndexOfThread() {
  ZICriticalSectionGuard guard(m_lock);
  const int index = ownSlotLocked();
  return index < 0 ? -1 : deviceOfSlot(index);
}

GPUThreadRecord *GPUDeviceManager::threadRecord() {
  ZICriticalSectionGuard guard(m_lock);
  const int index = ownSlotLocked();
  // Null also when the slot has no record, as without a factory.
  return index < 0 ? nullptr : m_slots[index].threadRecord;
}

uint64_t GPUDeviceManager::freeSlotCount() {
  ZICriticalSectionGuard guard(m_lock);
  return m_freeSlotCount;
}

bool GPUDeviceManager::slotHasSavedContext(int slot) {
  ZICriticalSectionGuard guard(m_lock);
  // The range is checked before the array is read. A held slot answers false, because acquiring it
  // took the handle out.
  return slot >= 0 && uint64_t(slot) < m_slotCount && m_slots[slot].savedContext != 0;
}

bool GPUDeviceManager::settingsPending() {
  ZICriticalSectionGuard guard(m_lock);
  return m_settingsPending != 0;
}
