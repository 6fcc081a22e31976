// Result codes of the preset and profile readers and writers.
#pragma once

#include "engine/profiles/MemFile.h"

/// What a preset or profile load or save returns; the load and save messages turn 1..6 into texts.
enum FileResult : int {
  kFileDone = 0,
  kFileCannotOpen = 1,
  kFileReadError = 2,
  kFileNotOfThisKind = 3,
  kFileOlderVersion = 4,
  kFileNewerVersion = 5,
  /// Profiles only: an old profile without the noise sample its re-build needs.
  kFileNoNoiseSample = 6,
};

/// The reader's code for a bounded load of its file: kFileDone when it loaded, kFileCannotOpen when
/// it cannot be opened or read, kFileReadError when it is longer than any file of its kind.
inline int fileResultOfLoad(MemFile::Load load) {
  switch (load) {
  case MemFile::Load::kLoaded:
    return kFileDone;
  case MemFile::Load::kTooLarge:
    return kFileReadError;
  case MemFile::Load::kCannotOpen:
    break;
  }
  return kFileCannotOpen;
}
