// The preview's cache of finished stage results, least recently used out first.
#pragma once

#include "engine/operations/NoiseEngine.h"

#include <cstdint>
#include <memory>

class Image;

/// Everything that determines one preview result, and the checksum of its request description.
/// Plain value record.
struct PreviewCacheKey {
  uint32_t sourceStamp = 0;
  int32_t frameIndex = 0;
  uint32_t profileChecksum = 0;
  uint32_t parametersChecksum = 0;
  int32_t channel = 0;
  /// The requested rectangle: x, y, width, height.
  int32_t rect[4] = {0, 0, 0, 0};
  uint32_t descriptionChecksum = 0;

  bool operator==(const PreviewCacheKey &other) const;
  bool operator!=(const PreviewCacheKey &other) const { return !(*this == other); }
};

/// Up to 32 results of finished previews within 512 MiB of images. Each entry holds deep copies of
/// the component result and the filtered result (a third slot stays empty), the run state of its
/// run and an age: the sequence number of its store or last hit. Storing evicts the oldest entries
/// while more than one is used and either every entry is used or the new result would pass the byte
/// limit, so a single result larger than the limit is kept when it is alone.
/// Not thread-safe: the preview uses it on the toolkit thread only.
class PreviewStageCache {
public:
  static constexpr int kEntryCount = 32;
  static constexpr int64_t kByteLimit = 536870912;
  static constexpr int kImageSlots = 3;
  static constexpr int kComponentSlot = 0;
  static constexpr int kFilteredSlot = 1;

  PreviewStageCache();
  ~PreviewStageCache();
  PreviewStageCache(const PreviewStageCache &) = delete;
  PreviewStageCache &operator=(const PreviewStageCache &) = delete;

  /// The used entry whose whole key equals `key` (a checksum match alone is not enough), or -1.
  int find(const PreviewCacheKey &key) const;
  /// Gives entry `index` the next sequence number as its age.
  void touch(int index);
  /// Stores copies of the two images (either may be empty) under `key`; their byte size counts.
  void store(const PreviewCacheKey &key, const Image &component, const Image &filtered, const RunState &state);
  /// Stores the given images (owned from now on; null for none) and counts `bytes` for them. `store`
  /// ends here; tests give synthetic sizes.
  void insert(const PreviewCacheKey &key, std::unique_ptr<Image> component, std::unique_ptr<Image> filtered,
              const RunState &state, int64_t bytes);
  /// Releases every entry.
  void clear();

  /// Null for an empty slot.
  const Image *image(int index, int slot) const;
  const RunState &runState(int index) const { return m_entries[index].state; }
  const PreviewCacheKey &key(int index) const { return m_entries[index].key; }
  uint64_t age(int index) const { return m_entries[index].age; }
  bool isUsed(int index) const { return !m_entries[index].free; }
  int usedCount() const { return m_usedCount; }
  int64_t totalBytes() const { return m_totalBytes; }
  uint64_t lastSequence() const { return m_lastSequence; }

private:
  struct Entry {
    bool free = true;
    uint64_t age = 0;
    PreviewCacheKey key;
    int64_t bytes = 0;
    std::unique_ptr<Image> images[kImageSlots];
    RunState state;
  };
  void evict(int index);
  int oldestUsed() const;

  Entry m_entries[kEntryCount];
  int m_usedCount = 0;
  int64_t m_totalBytes = 0;
  uint64_t m_lastSequence = 0;
};
