// The in-memory file in which every stored file is assembled before saving and read before parsing.
#pragma once

#include "engine/foundation/Allocator.h"

#include <cstdint>

/// Abstract byte storage with a read/write position; `MemFile` is its implementation.
class BaseStorage {
public:
  virtual void reserve(int64_t n) = 0;
  virtual ~BaseStorage() = default;
  virtual void write(const void *data, int64_t n) = 0;
  virtual bool read(void *data, int64_t n) = 0;
  virtual void appendChecksum() = 0;
  virtual bool verifyChecksum() = 0;
};

/// A growable byte buffer with a position, whole-file load and save and an optional checksum trailer.
/// Buffers come from the allocator given at construction (not owned), with the tag kTagMemFile.
/// Bytes between the old size and a position that a seek moves beyond it read as zero.
/// Not thread-safe; one owner at a time.
class MemFile final : public BaseStorage {
public:
  /// Shown by the out-of-memory alert for the file's buffers.
  static constexpr uint64_t kTagMemFile = 0x546DF022;

  explicit MemFile(BaseAllocator &allocator = standardAllocator());
  /// Starts with room for at least `capacity` bytes (capacity <= 0: no buffer).
  explicit MemFile(int64_t capacity, BaseAllocator &allocator = standardAllocator());
  ~MemFile() override;
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  /// Grows the capacity c -> 2c + 16 until it holds n bytes; the valid bytes are kept.
  void reserve(int64_t n) override;
  /// Writes n bytes at the position and advances it; n <= 0 writes nothing.
  void write(const void *data, int64_t n) override;
  /// All or nothing: false (nothing copied, position kept) when fewer than n bytes follow or n < 0.
  bool read(void *data, int64_t n) override;
  /// Writes the little-endian `blockChecksum` of the bytes before the position.
  void appendChecksum() override;
  /// Compares the checksum of the bytes before the position with the 4 bytes that follow it.
  bool verifyChecksum() override;

  /// A negative position becomes 0; beyond the size, or with `truncate`, the size becomes the position.
  void seek(int64_t position, bool truncate = false);
  int64_t size() const { return m_size; }
  int64_t position() const { return m_position; }
  int64_t capacity() const { return m_capacity; }
  const uint8_t *data() const { return m_buffer; }

  /// Reads the whole regular file with the position at 0. False when it cannot be opened (the bytes
  /// stay), and false with an empty file when it is no regular file, its length cannot be taken,
  /// memory for it is short or fewer bytes than its length arrive.
  bool loadFromFile(const char *path);
  /// What a bounded load found.
  enum class Load { kLoaded, kCannotOpen, kTooLarge };
  /// loadFromFile for files of one kind: a regular file longer than `maxLength` is refused as
  /// kTooLarge (with an empty file) before anything is allocated or read. Any other failure of
  /// loadFromFile is kCannotOpen.
  Load loadBounded(const char *path, int64_t maxLength);
  /// Writes the size bytes to a temporary file beside `path` and renames it over `path`, so a failed
  /// save keeps the old file. A symbolic link at `path` is written through only when its target lies in
  /// the link's folder or below it; any other link is refused. Returns a FileResult: 0 saved, else the
  /// code of the system's reason (saveResultOfErrno) or kFileSaveLinkOutside.
  int saveToFile(const char *path) const;

private:
  /// Grows to hold n bytes; with kTagMayFail false when memory is short (the file is then unchanged).
  bool grow(int64_t n, uint64_t tag);
  void releaseBuffer();

  int64_t m_position = 0;
  int64_t m_size = 0;
  int64_t m_capacity = 0;
  uint8_t *m_buffer = nullptr;
  BaseAllocator *m_allocator;
};
