// The preview's cache of finished stage results.
#include "task/PreviewCache.h"

#include "engine/foundation/Image.h"

#include <utility>

// Keeps finished preview results under keys compared field by field, within a limit on entries and
// on bytes. store deep-copies the images and passes them to insert, which makes room by evicting
// the lowest ages. Stores and touches draw on one rising sequence, so a higher age means more
// recent use. find does not alter an age: a hit must be followed by touch to count as use.
bool PreviewCacheKey::operator==(const PreviewCacheKey &other) const {
  return sourceStamp == other.sourceStamp && frameIndex == other.frameIndex &&
         profileChecksum == other.profileChecksum && parametersChecksum == other.parametersChecksum &&
         channel == other.channel && rect[0] == other.rect[0] && rect[1] == other.rect[1] && rect[2] == other.rect[2] &&
         rect[3] == other.rect[3] && descriptionChecksum == other.descriptionChecksum;
}

PreviewStageCache::PreviewStageCache() = default;

PreviewStageCache::~PreviewStageCache() = default;

int PreviewStageCache::find(const PreviewCacheKey &key) const {
  for (int k = 0; k < kEntryCount; ++k)
    if (!m_entries[k].free && m_entries[k].key.descriptionChecksum == key.descriptionChecksum &&
        m_entries[k].key == key)
      return k;
  return -1;
}

void PreviewStageCache::touch(int index) {
  if (index >= 0 && index < kEntryCount && !m_entries[index].free)
    m_entries[index].age = ++m_lastSequence;
}

// A free entry gives null too, because evict resets its images.
const Image *PreviewStageCache::image(int index, int slot) const {
  if (index < 0 || index >= kEntryCount || slot < 0 || slot >= kImageSlots)
    return nullptr;
  return m_entries[index].images[slot].get();
}

int PreviewStageCache::oldestUsed() const {
  int oldest = -1;
  for (int k = 0; k < kEntryCount; ++k)
    if (!m_entries[k].free && (oldest < 0 || m_entries[k].age < m_entries[oldest].age))
      oldest = k;
  return oldest;
}

// The entry must be in use; evicting a free one would lower the used count a second time.
void PreviewStageCache::evict(int index) {
  Entry &e = m_entries[index];
  for (auto &image : e.images)
    image.reset();
  m_totalBytes -= e.bytes;
  e.bytes = 0;
  e.free = true;
  --m_usedCount;
}

void PreviewStageCache::store(const PreviewCacheKey &key, const Image &component, const Image &filtered,
                              const RunState &state) {
  auto copyOf = [](const Image &source) {
    auto copy = std::make_unique<Image>();
    copy->copyFrom(source);
    return copy;
  };
  insert(key, copyOf(component), copyOf(filtered), state, component.dataSize() + filtered.dataSize());
}

void PreviewStageCache::insert(const PreviewCacheKey &key, std::unique_ptr<Image> component,
                               std::unique_ptr<Image> filtered, const RunState &state, int64_t bytes) {
  if (bytes < 0)
    bytes = 0;
  // With 300 MiB (oldest) and 200 MiB held, a new 100 MiB would make 600, so the 300 goes and 300
  // remain in total. The loop stops at one used entry, so that entry and the new one may together
  // pass the limit.
  while (m_usedCount > 1 && (m_usedCount == kEntryCount || m_totalBytes + bytes > kByteLimit))
    evict(oldestUsed());
  int slot = -1;
  for (int k = 0; k < kEntryCount && slot < 0; ++k)
    if (m_entries[k].free)
      slot = k;
  // Cannot happen: the loop above leaves at most 31 entries used.
  if (slot < 0)
    return;
  Entry &e = m_entries[slot];
  e.free = false;
  e.age = ++m_lastSequence;
  e.key = key;
  e.images[kComponentSlot] = std::move(component);
  e.images[kFilteredSlot] = std::move(filtered);
  e.images[2].reset();
  e.state = state;
  e.bytes = bytes;
  m_totalBytes += bytes;
  ++m_usedCount;
}

// The sequence is not reset, so ages keep rising across a clear.
void PreviewStageCache::clear() {
  for (int k = 0; k < kEntryCount; ++k)
    if (!m_entries[k].free)
      evict(k);
}
