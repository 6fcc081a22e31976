// Lazily created process-wide objects and their manager.
#include "engine/foundation/ZIStatic.h"

#include "engine/foundation/ErrorLog.h"

#include <cstdlib>

namespace {

void destroyAllAtExit() {
  ZIStaticManager::instance().destroyAll();
}

} // namespace

void BaseZIStatic::ensureCreated() {
  ZIStaticManager &manager = ZIStaticManager::instance();
  if (!manager.m_initialised.load(std::memory_order_acquire))
    fatalAssertion("ZIStaticManager not initialized", 0x8470E193, m_id);
  ZICriticalSectionGuard guard(manager.m_lock);
  const int32_t state = m_state.load(std::memory_order_relaxed);
  if (state == kDestroyed)
    fatalAssertion("Global object already destroyed", 0x59E19A10, m_id);
  if (state == kNotCreated) {
    if (m_priority == 0)
      fatalAssertion("ZIStatic not initialized", 0x31A46B14, m_id);
    // Checked before creating, so a full table stops the program without a half-made object.
    if (manager.m_count >= ZIStaticManager::kMaxStatics)
      fatalAssertion("numStaticsF out of range", 0x5501F2A1, m_id);
    create();
    manager.add(this);
    m_state.store(kCreated, std::memory_order_release);
  }
}

ZIStaticManager &ZIStaticManager::instance() {
  // The function-local static is the once-flag; the manager outlives every exit handler.
  static ZIStaticManager *manager = [] {
    ZIStaticManager *created = new ZIStaticManager();
    created->initialize();
    return created;
  }();
  return *manager;
}

void ZIStaticManager::initialize() {
  if (m_initialised.load(std::memory_order_acquire))
    return;
  m_count = 0;
  m_initialised.store(true, std::memory_order_release);
  std::atexit(destroyAllAtExit);
}

void ZIStaticManager::add(BaseZIStatic *record) {
  ZICriticalSectionGuard guard(m_lock);
  m_table[m_count++] = record;
}

int64_t ZIStaticManager::count() const {
  ZICriticalSectionGuard guard(m_lock);
  return m_count;
}

void ZIStaticManager::destroyAll() {
  for (;;) {
    BaseZIStatic *record;
    {
      ZICriticalSectionGuard guard(m_lock);
      if (m_count == 0)
        return;
      // Ascending priority, stable. Sorted again each round because a destructor may create a static.
      for (int64_t i = 1; i < m_count; ++i) {
        BaseZIStatic *moving = m_table[i];
        int64_t j = i;
        for (; j > 0 && m_table[j - 1]->m_priority > moving->m_priority; --j)
          m_table[j] = m_table[j - 1];
        m_table[j] = moving;
      }
      // Taken off the table before its destroy, so entries that destroy adds are not skipped.
      record = m_table[--m_count];
      m_table[m_count] = nullptr;
    }
    if (record->m_state.load(std::memory_order_acquire) == BaseZIStatic::kDestroyed) {
      assertionAlert("Global object already destroyed", 0x51A49EC1, record->m_id);
      continue;
    }
    ZICriticalSectionGuard guard(m_lock);
    if (record->m_state.load(std::memory_order_relaxed) == BaseZIStatic::kCreated) {
      record->destroy();
      record->m_state.store(BaseZIStatic::kDestroyed, std::memory_order_release);
    }
  }
}
