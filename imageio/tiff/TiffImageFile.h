// TiffImageFile: one classic TIFF file or in-memory block, its header and its chain of directories.
#pragma once

#include "imageio/tiff/TiffIO.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TiffDirectory;

/// Limits on what one crafted file can make the reader do.
/// A directory tree nests a few levels (main -> EXIF -> interoperability, SubIFDs -> EXIF); deeper ones
/// are refused so that the recursive reader, copier and writer stay far from the stack's end.
constexpr int kTiffMaxSubDirectoryDepth = 32;
/// Directory indexes are 16-bit: more directories than that cannot be told apart.
constexpr uint32_t kTiffMaxDirectoriesPerFile = 65536;

/// A classic TIFF file (by path) or block (in memory), header and chain directories.
/// Owns its stream; `directories` are deleted by `close`, not by the destructor, so that a directory kept
/// beyond its file stays alive for its keeper. Used by one thread at a time.
class TiffImageFile {
public:
  struct Header {
    uint16_t byteOrder = 0;
    uint16_t version = 0;
    uint32_t firstOffset = 0;
  };

  TiffImageFile();
  virtual ~TiffImageFile();
  TiffImageFile(const TiffImageFile &) = delete;
  TiffImageFile &operator=(const TiffImageFile &) = delete;

  /// Opens a file by path; on failure the stream is already closed and TiffError is thrown.
  void open(const std::string &path, const char *mode);
  /// Opens a block in the caller's buffer (kept by the caller for the life of the open file).
  void openMemory(void *buffer, int32_t size, const char *mode);
  /// The chain directory with `index` modulo 65536, or null.
  TiffDirectory *getDirectory(uint32_t index) const;
  /// A new, empty chain directory on this file's stream (or none), appended and returned.
  TiffDirectory *addDirectory();
  /// Writes the directories of a writable file, deletes them and closes the stream; `size` gets the
  /// I/O object's size (for a memory block the length just written). Cleans up also when writing fails.
  void close(int64_t *size = nullptr);

  TiffIO *stream() const { return m_stream.get(); }

  Header header;
  std::vector<TiffDirectory *> directories;
  std::string name;
  /// Offsets of directories already read in the current chain directory's tree.
  std::set<int64_t> visitedOffsets;
  /// Reading budget of one file: a well-formed file stores each value once, so only a crafted file whose
  /// entries point at the same bytes again and again exhausts it; entries beyond it are dropped.
  int64_t valueBytesLeft = 0;
  uint32_t directoriesLeft = kTiffMaxDirectoriesPerFile;

private:
  void commonOpen(const char *mode);
  void readHeader();
  void checkHeader();
  void readDirectoryChain();
  void deleteDirectories();

  std::unique_ptr<TiffIO> m_stream;
};
