// The in-memory file in which every stored file is assembled before saving and read before parsing.
#include "engine/profiles/MemFile.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/FileHelpers.h"
#include "engine/profiles/FileResult.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Files are loaded whole; a length beyond this cannot be a file of ours and would overflow the growth.
constexpr int64_t kMaxLoadLength = int64_t{1} << 62;
// One write call moves at most this much; larger files take several calls.
constexpr size_t kMaxWriteChunk = size_t{1} << 30;
// Attempts at a fresh temporary name before the save gives up with code 1.
constexpr int kTemporaryNameAttempts = 100;

std::atomic<uint64_t> g_temporaryCounter{0};

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

/// The file a save replaces: the target of a symbolic link whose target lies in the link's folder or
/// below it, so that a user's own profile links keep working. Empty for a link that leads out of its
/// folder (or nowhere): writing through it would replace a file anywhere on the disk.
std::string confinedTarget(const char *path) {
  struct stat status {};
  if (::lstat(path, &status) != 0 || !S_ISLNK(status.st_mode))
    return path;
  const std::string target = realPathOf(path);
  const std::string folder = realPathOf(folderOf(path));
  if (target.empty() || folder.empty())
    return std::string();
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return target.compare(0, prefix.size(), prefix) == 0 ? target : std::string();
}

/// Creates a new, empty temporary file in `folder` with the mode bits a plain creation would get.
int createTemporary(const std::string &folder, std::string &name) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name = folder + "/.zisave-" + std::to_string(::getpid()) + "-" +
           std::to_string(g_temporaryCounter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

bool writeAll(int fd, const uint8_t *data, int64_t size) {
  while (size > 0) {
    const size_t chunk = static_cast<uint64_t>(size) < kMaxWriteChunk ? static_cast<size_t>(size) : kMaxWriteChunk;
    const ssize_t written = ::write(fd, data, chunk);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

} // namespace

MemFile::MemFile(BaseAllocator &allocator) : m_allocator(&allocator) {}

MemFile::MemFile(int64_t capacity, BaseAllocator &allocator) : m_allocator(&allocator) {
  if (capacity >= 1)
    grow(capacity, kTagMemFile);
}

MemFile::~MemFile() {
  releaseBuffer();
}

void MemFile::releaseBuffer() {
  if (m_buffer)
    m_allocator->deallocate(m_buffer);
  m_buffer = nullptr;
  m_capacity = 0;
}

bool MemFile::grow(int64_t n, uint64_t tag) {
  if (n <= m_capacity)
    return true;
  int64_t capacity = m_capacity;
  while (capacity < n) {
    if (capacity > (INT64_MAX - 16) / 2) {
      capacity = n;
      break;
    }
    capacity = 2 * capacity + 16;
  }
  auto *buffer = static_cast<uint8_t *>(m_allocator->allocate(static_cast<uint64_t>(capacity), tag));
  if (buffer == nullptr)
    return false;
  // All valid bytes move, not only those before the position: a seek back and then far ahead
  // must not lose the file's end.
  if (m_size > 0)
    std::memcpy(buffer, m_buffer, static_cast<size_t>(m_size));
  if (m_buffer)
    m_allocator->deallocate(m_buffer);
  m_buffer = buffer;
  m_capacity = capacity;
  return true;
}

void MemFile::reserve(int64_t n) {
  grow(n, kTagMemFile);
}

void MemFile::write(const void *data, int64_t n) {
  // A negative count (a signed size from a damaged file) writes nothing, as does one that cannot fit.
  if (n <= 0 || n > INT64_MAX - m_position)
    return;
  reserve(m_position + n);
  std::memcpy(m_buffer + m_position, data, static_cast<size_t>(n));
  m_position += n;
  if (m_position > m_size)
    m_size = m_position;
}

bool MemFile::read(void *data, int64_t n) {
  if (n == 0)
    return true;
  if (n < 0 || n > m_size - m_position)
    return false;
  std::memcpy(data, m_buffer + m_position, static_cast<size_t>(n));
  m_position += n;
  return true;
}

void MemFile::appendChecksum() {
  if (!m_buffer)
    return;
  const uint32_t sum = blockChecksum(m_buffer, static_cast<uint64_t>(m_position));
  const uint8_t bytes[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                            static_cast<uint8_t>(sum >> 24)};
  write(bytes, 4);
}

bool MemFile::verifyChecksum() {
  if (!m_buffer || m_size < 4)
    return false;
  const uint32_t sum = blockChecksum(m_buffer, static_cast<uint64_t>(m_position));
  uint8_t bytes[4];
  if (!read(bytes, 4))
    return false;
  const uint32_t stored =
      uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return stored == sum;
}

void MemFile::seek(int64_t position, bool truncate) {
  if (position < 0)
    position = 0;
  if (position > m_capacity)
    reserve(position);
  if (position > m_size) {
    // The gap would otherwise be stale heap bytes that a save writes out.
    std::memset(m_buffer + m_size, 0, static_cast<size_t>(position - m_size));
    m_size = position;
  } else if (truncate) {
    m_size = position;
  }
  m_position = position;
}

bool MemFile::loadFromFile(const char *path) {
  return loadBounded(path, kMaxLoadLength) == Load::kLoaded;
}

MemFile::Load MemFile::loadBounded(const char *path, int64_t maxLength) {
  if (path == nullptr)
    return Load::kCannotOpen;
  // Folders and special files have no length to read; a named pipe would wait for a writer.
  const int fd = openRegularFile(path);
  if (fd < 0) {
    if (errno == EINVAL) {
      releaseBuffer();
      m_position = 0;
      m_size = 0;
    }
    return Load::kCannotOpen;
  }
  std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return Load::kCannotOpen;
  }
  releaseBuffer();
  m_position = 0;
  m_size = 0;

  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return Load::kCannotOpen;
  // The bound is checked on the file's length before a byte is allocated or read.
  const int64_t bound = std::min(maxLength, kMaxLoadLength);
  if (status.st_size > bound)
    return Load::kTooLarge;
  if (::fseeko(file.get(), 0, SEEK_END) != 0)
    return Load::kCannotOpen;
  const off_t length = ::ftello(file.get());
  if (length > bound)
    return Load::kTooLarge;
  if (length < 0 || ::fseeko(file.get(), 0, SEEK_SET) != 0)
    return Load::kCannotOpen;
  if (length == 0)
    return Load::kLoaded;
  // Tag 1: a file too large for memory is a failed load, not the out-of-memory alert.
  if (!grow(length, kTagMayFail))
    return Load::kCannotOpen;
  if (std::fread(m_buffer, 1, static_cast<size_t>(length), file.get()) != static_cast<size_t>(length)) {
    releaseBuffer();
    return Load::kCannotOpen;
  }
  m_size = length;
  return Load::kLoaded;
}

int MemFile::saveToFile(const char *path) const {
  if (path == nullptr || *path == '\0')
    return saveResultOfErrno(ENOENT);
  const std::string target = confinedTarget(path);
  if (target.empty())
    return kFileSaveLinkOutside;
  struct stat targetStatus {};
  const bool targetExists = ::stat(target.c_str(), &targetStatus) == 0;
  if (targetExists && S_ISDIR(targetStatus.st_mode))
    return saveResultOfErrno(EISDIR);
  // Where opening the target for writing would fail, so does the save, even though a rename could
  // replace a read-only file.
  if (targetExists && ::access(target.c_str(), W_OK) != 0)
    return saveResultOfErrno(errno);

  std::string temporary;
  const int fd = createTemporary(folderOf(target), temporary);
  if (fd < 0)
    return saveResultOfErrno(errno);
  if (targetExists)
    ::fchmod(fd, targetStatus.st_mode & 07777);

  int error = 0;
  if (!writeAll(fd, m_buffer, m_size))
    error = errno;
  // The data must be on the disk before the rename makes it the file.
  if (::fsync(fd) != 0 && error == 0)
    error = errno;
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return saveResultOfErrno(error);
  }
  // rename never follows a link at the name it replaces.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return saveResultOfErrno(error);
  }
  return kFileDone;
}
