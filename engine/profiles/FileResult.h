// Result codes of the preset and profile readers and writers.
#pragma once

#include "engine/profiles/MemFile.h"

#include <cerrno>

/// What a preset or profile load or save returns; the load and save messages turn them into texts.
enum FileResult : int {
  kFileDone = 0,
  kFileCannotOpen = 1,
  kFileReadError = 2,
  kFileNotOfThisKind = 3,
  kFileOlderVersion = 4,
  kFileNewerVersion = 5,
  /// Profiles only: an old profile without the noise sample its re-build needs.
  kFileNoNoiseSample = 6,
  // Saves only, each with its own text: why the system refused the file.
  kFileSaveNameTooLong = 7,
  kFileSaveNoSpace = 8,
  kFileSaveReadOnly = 9,
  kFileSaveNoPermission = 10,
  /// The name is a symbolic link to a file outside the link's folder; nothing is written through it.
  kFileSaveLinkOutside = 11,
};

/// The save code of the system's reason `error` (an errno value): kFileCannotOpen only for a file
/// another program holds, kFileReadError for reasons without a text of their own.
inline int saveResultOfErrno(int error) {
  switch (error) {
  case 0:
    return kFileDone;
  case EBUSY:
  case ETXTBSY:
    return kFileCannotOpen;
  case ENAMETOOLONG:
    return kFileSaveNameTooLong;
  case ENOSPC:
  case EDQUOT:
    return kFileSaveNoSpace;
  case EROFS:
    return kFileSaveReadOnly;
  case EACCES:
  case EPERM:
    return kFileSaveNoPermission;
  default:
    return kFileReadError;
  }
}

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
