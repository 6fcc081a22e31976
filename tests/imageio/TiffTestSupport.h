// Helpers shared by the TIFF library tests: memory files, printed entries and expected errors.
#pragma once

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffImageFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

inline std::string printed(const TiffTagEntry &entry) {
  std::ostringstream out;
  entry.print(out);
  return out.str();
}

inline std::string printedEntry(const TiffDirectory &directory, uint32_t tag) {
  const TiffTagEntry *entry = directory.findEntry(tag);
  return entry ? printed(*entry) : std::string("none");
}

/// A block read from a string the object keeps; closed (and its directories deleted) on destruction.
class MemoryTiff {
public:
  explicit MemoryTiff(std::string bytes, const char *mode = "r") : bytes(std::move(bytes)) {
    file.openMemory(&this->bytes[0], static_cast<int32_t>(this->bytes.size()), mode);
  }
  ~MemoryTiff() {
    try {
      file.close();
    } catch (...) {
    }
  }
  TiffDirectory &dir(uint32_t i) {
    TiffDirectory *d = file.getDirectory(i);
    if (!d) {
      throw std::runtime_error("no directory " + std::to_string(i));
    }
    return *d;
  }

  std::string bytes;
  TiffImageFile file;
};

/// Runs `f`, expecting a TiffError; returns it (code -1 when none was thrown).
template <class F> TiffError catchTiffError(F &&f) {
  try {
    f();
  } catch (const TiffError &e) {
    return e;
  }
  return TiffError(-1, "no error");
}

/// Both byte orders, for TEST_P tables.
inline std::string orderName(const testing::TestParamInfo<bool> &info) {
  return info.param ? "BigEndian" : "LittleEndian";
}
