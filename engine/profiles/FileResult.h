// Result codes of the preset and profile readers and writers.
#pragma once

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
