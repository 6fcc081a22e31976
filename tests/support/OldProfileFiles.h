// Noise profile files in the older layouts, written from the byte table rather than by the current
// writer: the reader's upgrade path and the rebuild from the stored sample that it asks for.
#pragma once

#include <cstdint>
#include <vector>

/// An 8-bit three-plane noise sample as an old file stores it.
struct OldFileSample {
  int32_t width = 0;
  int32_t height = 0;
  /// width x height bytes each.
  std::vector<uint8_t> planes[3];
};

/// The bytes of an old profile file of format `code` ("20q", "20r", "301", "502" are readable) with
/// `magic` and scrambling `key`: device "Old", mode "Mode", colour mode 1, every level 2.0 with
/// factors 0.5, the image stamp 77 where the format has one. With `sample`, the sample flag and the
/// packed planes.
std::vector<uint8_t> oldProfileFile(const char *code, uint16_t magic, uint8_t key, const OldFileSample *sample);
