// ScopedTiffFile: a TIFF file object that is closed on every exit, so no directory outlives it.
#pragma once

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImageFile.h"

/// Owns one `TiffImageFile`. On destruction a reader is closed (its directories deleted) and a writer
/// that was not closed on purpose is dropped without writing anything more. Errors of that clean-up
/// are swallowed: it runs while another exception may be on its way. One thread at a time.
class ScopedTiffFile {
public:
  ScopedTiffFile() = default;
  ~ScopedTiffFile() {
    if (file.stream() && tiffModeWrites(file.stream()->openMode))
      abandon();
    try {
      file.close();
    } catch (...) {
    }
  }
  ScopedTiffFile(const ScopedTiffFile &) = delete;
  ScopedTiffFile &operator=(const ScopedTiffFile &) = delete;

  /// Deletes the chain directories unwritten.
  void abandon() {
    for (TiffDirectory *directory : file.directories)
      delete directory;
    file.directories.clear();
  }

  TiffImageFile file;
};
