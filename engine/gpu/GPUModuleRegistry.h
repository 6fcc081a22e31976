// The module registries through which the module back ends give their kernels to each device
// context, and the per-module tables of per-thread kernel sets.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <thread>

/// The callbacks of one CUDA module back end.
struct CudaModuleCallbacks {
  /// cc = major x 100 + minor x 10; true with the unpacked image and its size.
  bool (*getCudaImage)(int cc, const void *&image, size_t &size) = nullptr;
  /// Builds the calling thread's kernel set from `image` under the current context.
  void (*createCudaKernels)(const void *image, size_t size) = nullptr;
  void (*destroyThreadKernels)() = nullptr;
  void (*attachThreadKernels)(uint64_t context) = nullptr;
  void (*detachThreadKernels)(uint64_t context) = nullptr;
  bool operator==(const CudaModuleCallbacks &o) const {
    return getCudaImage == o.getCudaImage && createCudaKernels == o.createCudaKernels &&
           destroyThreadKernels == o.destroyThreadKernels && attachThreadKernels == o.attachThreadKernels &&
           detachThreadKernels == o.detachThreadKernels;
  }
};

/// The callbacks of one OpenCL module back end. `createOpenCLKernels` gets the current context
/// and device as opaque driver handles.
struct OpenCLModuleCallbacks {
  bool (*matchesBinaryName)(const char *name) = nullptr;
  bool (*getOpenCLBinary)(const char *name, const void *&image, size_t &size) = nullptr;
  void (*createOpenCLKernels)(const void *image, size_t size, void *context, void *device) = nullptr;
  void (*destroyThreadKernels)() = nullptr;
  void (*attachThreadKernels)(uint64_t context) = nullptr;
  void (*detachThreadKernels)(uint64_t context) = nullptr;
  bool operator==(const OpenCLModuleCallbacks &o) const {
    return matchesBinaryName == o.matchesBinaryName && getOpenCLBinary == o.getOpenCLBinary &&
           createOpenCLKernels == o.createOpenCLKernels && destroyThreadKernels == o.destroyThreadKernels &&
           attachThreadKernels == o.attachThreadKernels && detachThreadKernels == o.detachThreadKernels;
  }
};

constexpr int kGpuModuleRegistrySize = 16;

/// A registry of one API: entries in registration order. Written on the host's thread while no
/// manager exists; read by the back ends afterwards.
template <class Callbacks> struct GPUModuleRegistry {
  Callbacks entries[kGpuModuleRegistrySize];
  int count = 0;

  /// Appends; false when the registry is full.
  bool add(const Callbacks &callbacks) {
    if (count >= kGpuModuleRegistrySize)
      return false;
    entries[count++] = callbacks;
    return true;
  }
  /// Removes every equal entry, keeping the order of the others.
  void remove(const Callbacks &callbacks) {
    int kept = 0;
    for (int i = 0; i < count; ++i)
      if (!(entries[i] == callbacks))
        entries[kept++] = entries[i];
    count = kept;
  }
};

GPUModuleRegistry<CudaModuleCallbacks> &cudaModuleRegistry();
GPUModuleRegistry<OpenCLModuleCallbacks> &openCLModuleRegistry();

bool registerCudaModule(const CudaModuleCallbacks &callbacks);
void unregisterCudaModule(const CudaModuleCallbacks &callbacks);
bool registerOpenCLModule(const OpenCLModuleCallbacks &callbacks);
void unregisterOpenCLModule(const OpenCLModuleCallbacks &callbacks);

/// One module's kernel sets on one API, one per device slot: each is owned by the thread that uses
/// it or parked under the context it waits with. Thread-safe. Destroying the table does not destroy
/// sets still in it.
template <class T> class GPUModuleData {
public:
  static constexpr int kMaxEntries = 32;

  /// Enters a new set owned by the calling thread; false when the table is full (the set stays
  /// the caller's).
  bool add(T *set) {
    ZICriticalSectionGuard guard(m_lock);
    if (m_count >= kMaxEntries)
      return false;
    m_parked[m_count] = 0;
    m_owner[m_count] = std::this_thread::get_id();
    m_sets[m_count] = set;
    ++m_count;
    return true;
  }
  /// The first set parked under `context` passes to the calling thread.
  void attach(uint64_t context) {
    ZICriticalSectionGuard guard(m_lock);
    for (int i = 0; i < m_count; ++i)
      if (m_parked[i] == context && m_owner[i] == std::thread::id()) {
        m_parked[i] = 0;
        m_owner[i] = std::this_thread::get_id();
        return;
      }
  }
  /// The calling thread's set is parked under `context`.
  void detach(uint64_t context) {
    ZICriticalSectionGuard guard(m_lock);
    const int i = ownIndexLocked();
    if (i >= 0) {
      m_parked[i] = context;
      m_owner[i] = std::thread::id();
    }
  }
  /// Removes the calling thread's set and returns it (null: none); the caller destroys it.
  T *take() {
    ZICriticalSectionGuard guard(m_lock);
    const int i = ownIndexLocked();
    if (i < 0)
      return nullptr;
    T *set = m_sets[i];
    for (int j = i + 1; j < m_count; ++j) {
      m_parked[j - 1] = m_parked[j];
      m_owner[j - 1] = m_owner[j];
      m_sets[j - 1] = m_sets[j];
    }
    --m_count;
    return set;
  }
  /// The calling thread's set, or null.
  T *current() {
    ZICriticalSectionGuard guard(m_lock);
    const int i = ownIndexLocked();
    return i < 0 ? nullptr : m_sets[i];
  }
  int count() {
    ZICriticalSectionGuard guard(m_lock);
    return m_count;
  }

private:
  int ownIndexLocked() const {
    const std::thread::id me = std::this_thread::get_id();
    for (int i = 0; i < m_count; ++i)
      if (m_owner[i] == me)
        return i;
    return -1;
  }

  uint64_t m_parked[kMaxEntries] = {};
  std::thread::id m_owner[kMaxEntries];
  T *m_sets[kMaxEntries] = {};
  int m_count = 0;
  ZICommonCriticalSection m_lock;
};
