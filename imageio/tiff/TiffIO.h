// TiffIO and the byte I/O below it: POSIX file descriptors and caller-owned memory blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TiffIO;

/// Flag bits of `TiffIO::flags`.
constexpr uint32_t kTiffFillOrderMask = 0x3; // 1 most significant bit first, 2 least significant first
constexpr uint32_t kTiffFlagBeenWriting = 0x40;
constexpr uint32_t kTiffFlagSwab = 0x80; // the file's byte order differs from the host's
constexpr uint32_t kTiffFlagNoBitReverse = 0x100;
constexpr uint32_t kTiffFlagOwnBuffer = 0x200; // the library owns the raw strip buffer
constexpr uint32_t kTiffFlagTiled = 0x400;
constexpr uint32_t kTiffFlagMapped = 0x800; // recorded only: nothing is ever mapped
constexpr uint32_t kTiffFlagStripChop = 0x8000;

/// "No descriptor": 0 is a valid descriptor (a process may run with its standard input closed).
constexpr int32_t kTiffNoDescriptor = -1;

/// Abstract byte I/O of one open file or block. Used by one thread at a time.
class TiffHandleIO {
public:
  explicit TiffHandleIO(TiffIO *stream) : m_stream(stream) {}
  virtual ~TiffHandleIO();

  /// Returns the number of bytes read (negative on an I/O error).
  virtual int64_t read(void *buffer, uint32_t count) = 0;
  /// Returns the number of bytes written (negative on an I/O error).
  virtual int64_t write(const void *buffer, uint32_t count) = 0;
  /// whence 0 from the start, 1 from the current position, 2 from the end; returns the new position.
  virtual int64_t seek(int64_t offset, int whence) = 0;
  virtual int64_t size() = 0;
  virtual void close() = 0;
  /// How many bytes from the start can be read: the file size, or the whole buffer of a memory block
  /// (whose size() is only its written end). Bounds checks of outside values use it.
  virtual int64_t readLimit() = 0;

protected:
  TiffIO *m_stream;
};

/// Byte I/O on the POSIX descriptor of its `TiffIO`; reads and writes retry until done or failed.
class TiffFileIO final : public TiffHandleIO {
public:
  explicit TiffFileIO(TiffIO *stream);
  ~TiffFileIO() override;
  int64_t read(void *buffer, uint32_t count) override;
  int64_t write(const void *buffer, uint32_t count) override;
  int64_t seek(int64_t offset, int whence) override;
  int64_t size() override;
  void close() override;
  int64_t readLimit() override { return size(); }

private:
  int32_t *m_descriptor;
};

/// Byte I/O on a caller's fixed buffer (not owned, never grown). size() is the highest position written.
class TiffMemoryIO final : public TiffHandleIO {
public:
  TiffMemoryIO(TiffIO *stream, void *buffer, int32_t bufferSize);
  ~TiffMemoryIO() override;
  int64_t read(void *buffer, uint32_t count) override;
  int64_t write(const void *buffer, uint32_t count) override;
  int64_t seek(int64_t offset, int whence) override;
  int64_t size() override { return m_writtenEnd; }
  void close() override {}
  int64_t readLimit() override { return m_bufferSize; }

private:
  bool fits(uint32_t count) const;

  uint8_t *m_buffer;
  int32_t m_bufferSize;
  int32_t m_writtenEnd = 0;
  int64_t m_position = 0;
};

/// The state of one open file or block, shared by the file object, its directories and image data.
/// Owns its byte I/O; deleting it closes that I/O. Used by one thread at a time.
struct TiffIO {
  ~TiffIO();

  bool swaps() const { return (flags & kTiffFlagSwab) != 0; }
  void swapShortIfNeeded(uint16_t &v) const;
  void swapLongIfNeeded(uint32_t &v) const;
  void swapShortArrayIfNeeded(uint16_t *values, size_t n) const;
  void swapLongArrayIfNeeded(uint32_t *values, size_t n) const;
  void swapLong64ArrayIfNeeded(uint64_t *values, size_t n) const;

  std::unique_ptr<TiffHandleIO> io;
  uint32_t flags = 0;
  std::string name;
  int openMode = 0;
  bool bigEndian = false;
  int32_t descriptor = kTiffNoDescriptor;
  int64_t linkOffset = 4; // the header's first-directory field
};

void swapShort(uint16_t &v);
void swapLong(uint32_t &v);
void swapShortArray(uint16_t *values, size_t n);
void swapLongArray(uint32_t *values, size_t n);
void swapLong64Array(uint64_t *values, size_t n);

/// POSIX open flags of a mode text; only its first character (and a '+' after 'r') decides.
/// Throws TiffError 4001 for an unknown first character.
int parseTiffOpenMode(const char *mode);

/// Opens `path` with the flags of `mode` and mode bits 0666; the descriptor is closed on every failure.
std::unique_ptr<TiffIO> openTiffIO(const std::string &path, const char *mode);

/// A stream on a caller's buffer of `size` bytes.
std::unique_ptr<TiffIO> openTiffMemoryIO(void *buffer, int32_t size, int openMode);

/// Whether the open flags allow writing (O_RDWR or O_CREAT).
bool tiffModeWrites(int openMode);
