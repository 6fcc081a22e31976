// TiffImageFile: opening by path or in memory, the header, the directory chain and closing.
#include "imageio/tiff/TiffImageFile.h"

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffFileLayout.h"

#include <cstring>
#include <fcntl.h>

namespace {

constexpr uint16_t kByteOrderLittle = 0x4949; // "II"
constexpr uint16_t kByteOrderBig = 0x4D4D;    // "MM"
constexpr uint16_t kClassicVersion = 42;
constexpr int64_t kHeaderSize = 8;
/// Reading budget beyond the file's own size: slack for small blocks whose entries share a few values.
constexpr int64_t kValueBudgetSlack = 1 << 20;

bool hostIsBigEndian() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const uint8_t *>(&probe) == 0;
}

} // namespace

TiffImageFile::TiffImageFile() = default;

// Directories are left to `close` or their keeper; deleting the stream closes its I/O.
TiffImageFile::~TiffImageFile() = default;

void TiffImageFile::open(const std::string &path, const char *mode) {
  m_stream = openTiffIO(path, mode);
  name = path;
  commonOpen(mode);
}

void TiffImageFile::openMemory(void *buffer, int32_t size, const char *mode) {
  // A memory block is never marked mapped.
  std::string copy = mode ? mode : "";
  for (char &c : copy) {
    if (c == 'M') {
      c = 'm';
    }
  }
  const int openMode = parseTiffOpenMode(copy.c_str());
  m_stream = openTiffMemoryIO(buffer, size, openMode);
  name.clear();
  commonOpen(copy.c_str());
}

void TiffImageFile::commonOpen(const char *mode) {
  try {
    TiffIO &s = *m_stream;
    valueBytesLeft = s.io->readLimit() * 2 + kValueBudgetSlack;
    directoriesLeft = kTiffMaxDirectoriesPerFile;
    const bool readOnly = (s.openMode & O_ACCMODE) == O_RDONLY && (s.openMode & O_CREAT) == 0;
    s.flags = 1;
    if (readOnly) {
      s.flags |= kTiffFlagStripChop;
    }
    for (const char *c = mode; c && *c; ++c) {
      switch (*c) {
      case 'b':
        if (s.openMode & O_CREAT) {
          s.flags |= kTiffFlagSwab;
        }
        break;
      case 'B':
      case 'H':
        s.flags = (s.flags & ~kTiffFillOrderMask) | 1;
        break;
      case 'L':
        s.flags = (s.flags & ~kTiffFillOrderMask) | 2;
        break;
      case 'M':
        s.flags |= kTiffFlagMapped;
        break;
      case 'm':
        s.flags &= ~kTiffFlagMapped;
        break;
      case 'C':
        if (readOnly) {
          s.flags |= kTiffFlagStripChop;
        }
        break;
      case 'c':
        if (readOnly) {
          s.flags &= ~kTiffFlagStripChop;
        }
        break;
      default:
        break;
      }
    }
    if (tiffModeWrites(s.openMode)) {
      bool isNew = (s.openMode & O_TRUNC) != 0;
      if (!isNew) {
        try {
          readHeader();
        } catch (const TiffError &) {
          isNew = true; // an empty or short file is started afresh
        }
      }
      if (isNew) {
        header.byteOrder = (s.flags & kTiffFlagSwab) ? kByteOrderBig : kByteOrderLittle;
        header.version = kClassicVersion;
        header.firstOffset = 0;
        checkHeader();
        // The header goes at the start, also after a partial read of a short file's first bytes.
        uint8_t bytes[kHeaderSize];
        std::memcpy(bytes, &header.byteOrder, 2);
        std::memcpy(bytes + 2, &header.version, 2);
        std::memcpy(bytes + 4, &header.firstOffset, 4);
        if (s.io->seek(0, 0) != 0 || s.io->write(bytes, kHeaderSize) != kHeaderSize) {
          throw TiffError(kTiffErrorHeader, "Could not write TIFF header to file: " + name);
        }
        s.flags |= kTiffFlagOwnBuffer;
        return;
      }
    } else {
      readHeader();
    }
    checkHeader();
    if (header.version != kClassicVersion) {
      throw TiffError(kTiffErrorHeader, "Not a TIFF file: " + name);
    }
    s.flags |= kTiffFlagOwnBuffer;
    readDirectoryChain();
  } catch (...) {
    m_stream.reset(); // a failed open keeps no descriptor
    throw;
  }
}

void TiffImageFile::readHeader() {
  TiffHandleIO &io = *m_stream->io;
  if (io.read(&header.byteOrder, 2) != 2 || io.read(&header.version, 2) != 2 || io.read(&header.firstOffset, 4) != 4) {
    throw TiffError(kTiffErrorHeader, "Could not read TIFF header from file: " + name);
  }
}

void TiffImageFile::checkHeader() {
  TiffIO &s = *m_stream;
  if (header.byteOrder != kByteOrderLittle && header.byteOrder != kByteOrderBig) {
    throw TiffError(kTiffErrorHeader, "Tiff magic number not found: " + name);
  }
  s.bigEndian = header.byteOrder == kByteOrderBig;
  // The header's own byte order decides; a 'b' in the mode only shapes a new file.
  if (s.bigEndian != hostIsBigEndian()) {
    s.flags |= kTiffFlagSwab;
  } else {
    s.flags &= ~kTiffFlagSwab;
  }
  s.swapShortIfNeeded(header.version);
  s.swapLongIfNeeded(header.firstOffset);
}

void TiffImageFile::readDirectoryChain() {
  TiffIO &s = *m_stream;
  TiffHandleIO &io = *s.io;
  std::set<int64_t> chainOffsets; // a repeated chain offset ends the chain
  int64_t next = header.firstOffset;
  uint16_t index = 0;
  try {
    while (next != 0 && chainOffsets.insert(next).second && directoriesLeft > 0) {
      uint16_t count = 0;
      uint32_t nextOffset = 0;
      if (io.seek(next, 0) != next || io.read(&count, 2) != 2) {
        break;
      }
      s.swapShortIfNeeded(count);
      const int64_t linkAt = next + 2 + int64_t(kTiffEntrySize) * count;
      if (io.seek(linkAt, 0) != linkAt || io.read(&nextOffset, 4) != 4) {
        break;
      }
      s.swapLongIfNeeded(nextOffset);
      auto *directory = new TiffDirectory(m_stream.get(), 0, next, index);
      directories.push_back(directory);
      visitedOffsets.clear();
      directory->read(*this);
      next = nextOffset;
      ++index;
    }
  } catch (...) {
    // Any failure ends the chain; the directories appended so far stay and the open succeeds.
  }
  visitedOffsets.clear();
}

TiffDirectory *TiffImageFile::getDirectory(uint32_t index) const {
  const uint32_t wrapped = index % kTiffMaxDirectoriesPerFile;
  return wrapped < directories.size() ? directories[wrapped] : nullptr;
}

TiffDirectory *TiffImageFile::addDirectory() {
  auto *directory = new TiffDirectory(m_stream.get(), 0, static_cast<uint16_t>(directories.size()));
  directories.push_back(directory);
  return directory;
}

void TiffImageFile::deleteDirectories() {
  for (TiffDirectory *directory : directories) {
    delete directory;
  }
  directories.clear();
}

void TiffImageFile::close(int64_t *size) {
  try {
    if (m_stream && tiffModeWrites(m_stream->openMode)) {
      for (TiffDirectory *directory : directories) {
        directory->writeWithSubDirectories();
      }
    }
    deleteDirectories();
    if (m_stream) {
      if (size) {
        *size = m_stream->io->size();
      }
      m_stream->io->close();
      m_stream.reset();
    }
  } catch (...) {
    deleteDirectories();
    m_stream.reset();
    throw;
  }
}
