// TiffIO: byte swaps, mode parsing, POSIX file I/O and bounded memory I/O.
#include "imageio/tiff/TiffIO.h"

#include "engine/foundation/FileHelpers.h"
#include "imageio/tiff/TiffError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// Gives the TIFF code one read, write and seek interface over a POSIX descriptor or a caller's
// memory block, with byte swaps applied when the stream's `swaps()` asks for them. `openTiffIO`
// and `openTiffMemoryIO` build a `TiffIO` and attach the matching handle. The handles differ when
// data or room runs out: the file one returns a short count or -1, the memory one throws and stays
// where it was. The descriptor lives in the `TiffIO` and is reached by pointer, so a file handle
// must not outlive its stream.
void swapShort(uint16_t &v) {
  // The shift works on an int, so the cast has to cut the excess: 0x1234 gives 0x123412, then
  // 0x3412.
  v = static_cast<uint16_t>((v >> 8) | (v << 8));
}

void swapLong(uint32_t &v) {
  v = __builtin_bswap32(v);
}

void swapShortArray(uint16_t *values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    swapShort(values[i]);
  }
}

void swapLongArray(uint32_t *values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    values[i] = __builtin_bswap32(values[i]);
  }
}

void swapLong64Array(uint64_t *values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    values[i] = __builtin_bswap64(values[i]);
  }
}

// Swapping twice restores the value, so the same call serves reading and writing.
void TiffIO::swapShortIfNeeded(uint16_t &v) const {
  if (swaps()) {
    swapShort(v);
  }
}

void TiffIO::swapLongIfNeeded(uint32_t &v) const {
  if (swaps()) {
    swapLong(v);
  }
}

void TiffIO::swapShortArrayIfNeeded(uint16_t *values, size_t n) const {
  if (swaps()) {
    swapShortArray(values, n);
  }
}

void TiffIO::swapLongArrayIfNeeded(uint32_t *values, size_t n) const {
  if (swaps()) {
    swapLongArray(values, n);
  }
}

void TiffIO::swapLong64ArrayIfNeeded(uint64_t *values, size_t n) const {
  if (swaps()) {
    swapLong64Array(values, n);
  }
}

TiffIO::~TiffIO() {
  if (io) {
    try {
      io->close();
    } catch (...) {
      // A destructor cannot report; TiffImageFile::close closes first and reports there.
    }
  }
}

TiffHandleIO::~TiffHandleIO() = default;

TiffFileIO::TiffFileIO(TiffIO *stream) : TiffHandleIO(stream), m_descriptor(&stream->descriptor) {}

TiffFileIO::~TiffFileIO() = default;

// Loops because one system call may deliver less than asked. End of file gives a short count, and
// -1 means an error before any byte arrived, so callers compare the result with the size they
// asked for.
int64_t TiffFileIO::read(void *buffer, uint32_t count) {
  auto *out = static_cast<uint8_t *>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(*m_descriptor, out + done, count - static_cast<uint32_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return done > 0 ? done : -1;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

int64_t TiffFileIO::write(const void *buffer, uint32_t count) {
  const auto *in = static_cast<const uint8_t *>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(*m_descriptor, in + done, count - static_cast<uint32_t>(done));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // Zero progress counts as a failure too; otherwise the loop might not end.
    if (put <= 0) {
      return done > 0 ? done : -1;
    }
    done += put;
  }
  return done;
}

int64_t TiffFileIO::seek(int64_t offset, int whence) {
  const int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  return ::lseek(*m_descriptor, static_cast<off_t>(offset), origin);
}

int64_t TiffFileIO::size() {
  struct stat info {};
  if (::fstat(*m_descriptor, &info) != 0) {
    return 0;
  }
  return info.st_size;
}

// A successful close marks the stream's descriptor, so a later call, such as the one from the
// destructor, returns at once.
void TiffFileIO::close() {
  if (*m_descriptor == kTiffNoDescriptor) {
    return;
  }
  if (::close(*m_descriptor) != 0) {
    throw TiffError(kTiffErrorFile, "Could not close file: " + m_stream->name);
  }
  *m_descriptor = kTiffNoDescriptor;
}

// The buffer is borrowed and not freed here. A negative size counts as 0.
TiffMemoryIO::TiffMemoryIO(TiffIO *stream, void *buffer, int32_t bufferSize)
    : TiffHandleIO(stream), m_buffer(static_cast<uint8_t *>(buffer)), m_bufferSize(bufferSize < 0 ? 0 : bufferSize) {}

TiffMemoryIO::~TiffMemoryIO() = default;

// `seek` accepts any position, so it is checked here first. Subtracting avoids the overflow that
// position plus count could cause. At position 90 of 100, a count of 10 fits and 11 does not.
bool TiffMemoryIO::fits(uint32_t count) const {
  return m_position >= 0 && m_position <= m_bufferSize && count <= m_bufferSize - m_position;
}

int64_t TiffMemoryIO::read(void *buffer, uint32_t count) {
  if (!fits(count)) {
    throw TiffError(kTiffErrorRead,
                    tiffFormat("TiffMemoryIO::read - can't read beyond image buffer, current offset: %ld, size: %ld, "
                               "buffer size: %ld",
                               static_cast<long>(m_position), static_cast<long>(count),
                               static_cast<long>(m_bufferSize)));
  }
  if (count > 0) {
    std::memcpy(buffer, m_buffer + m_position, count);
  }
  m_position += count;
  return count;
}

int64_t TiffMemoryIO::write(const void *buffer, uint32_t count) {
  if (!fits(count)) {
    throw TiffError(kTiffErrorWrite,
                    tiffFormat("TiffMemoryIO::write - can't write beyond image buffer, current offset: %ld, size: %ld, "
                               "buffer size: %ld",
                               static_cast<long>(m_position), static_cast<long>(count),
                               static_cast<long>(m_bufferSize)));
  }
  if (count > 0) {
    std::memcpy(m_buffer + m_position, buffer, count);
  }
  m_position += count;
  // Marks the furthest byte written; going back to patch earlier bytes does not lower it.
  if (m_position > m_writtenEnd) {
    m_writtenEnd = static_cast<int32_t>(m_position);
  }
  return count;
}

int64_t TiffMemoryIO::seek(int64_t offset, int whence) {
  if (whence == 1) {
    // Never refused: saturate instead of overflowing; the next read or write tests the bound.
    if (__builtin_add_overflow(m_position, offset, &m_position)) {
      // The failed addition has already stored a wrapped position, so the sign of `offset` tells
      // which limit was passed.
      m_position = offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
  } else if (whence == 2) {
    // The end is that of the written data, not of the buffer, so the writer's seek to the end
    // appends. `offset` plays no part.
    m_position = m_writtenEnd;
  } else {
    m_position = offset;
  }
  return m_position;
}

bool tiffModeWrites(int openMode) {
  return (openMode & (O_RDWR | O_CREAT)) != 0;
}

// A null and an empty mode both reach the default. `mode[1]` is read only after an 'r', so it lies
// within the string.
int parseTiffOpenMode(const char *mode) {
  const char first = mode ? mode[0] : '\0';
  switch (first) {
  case 'r':
    return mode[1] == '+' ? O_RDWR : O_RDONLY;
  case 'w':
    return O_RDWR | O_CREAT | O_TRUNC;
  case 'a':
    // Without O_APPEND, writes land where `seek` put them, which the directory writer needs to
    // patch links in earlier directories.
    return O_RDWR | O_CREAT;
  default: {
    std::string text = "Invalid file mode specification: ";
    if (first != '\0') {
      text += first;
    }
    throw TiffError(kTiffErrorFile, text);
  }
  }
}

std::unique_ptr<TiffIO> openTiffIO(const std::string &path, const char *mode) {
  const int openMode = parseTiffOpenMode(mode);
  // A named pipe or device swapped in for the file must not hold the open or the reads.
  const int descriptor = openRegularFile(path.c_str(), openMode, 0666);
  if (descriptor < 0) {
    throw TiffError(kTiffErrorFile, "Could not open file: " + path);
  }
  // If creating the handle runs out of memory, the stream dies with `io` still null and leaves the
  // descriptor alone, so the handler below closes it exactly once.
  try {
    auto stream = std::make_unique<TiffIO>();
    stream->name = path;
    stream->openMode = openMode;
    stream->descriptor = descriptor;
    stream->io = std::make_unique<TiffFileIO>(stream.get());
    return stream;
  } catch (const std::bad_alloc &) {
    ::close(descriptor);
    throw TiffError(kTiffErrorFile, "Problem opening file, " + path +
                                        ", TiffIO instance returned as NULL; possible memory allocation failure");
  }
}

// The caller must keep `buffer` alive as long as the stream. `openMode` takes open flags, not a
// mode string.
std::unique_ptr<TiffIO> openTiffMemoryIO(void *buffer, int32_t size, int openMode) {
  auto stream = std::make_unique<TiffIO>();
  stream->openMode = openMode;
  stream->io = std::make_unique<TiffMemoryIO>(stream.get(), buffer, size);
  return stream;
}
