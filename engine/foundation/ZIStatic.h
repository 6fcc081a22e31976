// Lazily created process-wide objects, destroyed at exit from the highest priority down.
#pragma once

#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZICommonCriticalSection.h"

#include <atomic>
#include <cstdint>

/// One record of a lazily created static. Records are constant-initialised (no constructor runs at
/// load) and live in static storage; `ZIStaticManager` destroys the held objects at exit.
class BaseZIStatic {
public:
  enum State : int32_t { kNotCreated = 0, kCreated = 1, kDestroyed = 2 };

  /// The slow path of `get()`: creates the object under the manager's lock.
  void ensureCreated();

  int32_t state() const { return m_state.load(std::memory_order_acquire); }
  int32_t priority() const { return m_priority; }
  uint64_t id() const { return m_id; }

  virtual void create() = 0;
  virtual void destroy() = 0;

protected:
  constexpr BaseZIStatic(int32_t priority, uint64_t id) : m_priority(priority), m_id(id) {}
  ~BaseZIStatic() = default;

  std::atomic<int32_t> m_state{kNotCreated};
  int32_t m_priority;
  uint64_t m_id;

  friend class ZIStaticManager;
};

/// A lazily created T. `get()` is lock-free once created. The object is made with `new` (not the
/// engine allocator), so the allocator's own locks can be statics.
template <class T> class ZIStatic final : public BaseZIStatic {
public:
  constexpr ZIStatic(int32_t priority, uint64_t id) : BaseZIStatic(priority, id) {}
  /// From a record of StaticIds.h: `ZIStatic<ZICommonCriticalSection> g_lock(kStaticPinningLock);`
  constexpr explicit ZIStatic(ZIStaticKey key) : BaseZIStatic(key.priority, key.id) {}

  T *get() {
    if (m_state.load(std::memory_order_acquire) != kCreated)
      ensureCreated();
    return m_object;
  }
  T *operator->() { return get(); }

  void create() override { m_object = new T(); }
  void destroy() override {
    delete m_object;
    m_object = nullptr;
  }

private:
  T *m_object = nullptr;
};

/// The table of created statics (at most 64). Set up on first use, under a once-flag, which also
/// registers `destroyAll` with atexit; nothing at load can drop it from a static-library link. The
/// manager itself is never destroyed, so a late `get()` from an earlier exit handler still finds its
/// lock. Thread-safe.
class ZIStaticManager {
public:
  static constexpr int kMaxStatics = 64;

  static ZIStaticManager &instance();
  void initialize();
  /// The exit handler: destroys the created statics from the highest priority down.
  void destroyAll();
  int64_t count() const;

  /// Registers a created record (under the manager's lock; called by ensureCreated).
  void add(BaseZIStatic *record);

private:
  friend class BaseZIStatic;

  std::atomic<bool> m_initialised{false};
  mutable ZICommonCriticalSection m_lock;
  BaseZIStatic *m_table[kMaxStatics] = {};
  int64_t m_count = 0;
};
