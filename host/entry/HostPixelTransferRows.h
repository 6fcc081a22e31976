// Row kernels of the host pixel transfer: the scalar reference, the SSE4.1 variant and their table (internal to host/).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

class Image;

namespace hostrows {

// Sample conversions shared by every variant, so the vector tails match the reference exactly.
struct Read8 {
  using Sample = uint8_t;
  uint8_t operator()(uint8_t v) const { return v; }
};

// The host's 16-bit scale ends at 32768; doubling it would leave 65535 unreachable and 65536 out of range.
struct Read16 {
  using Sample = uint16_t;
  uint16_t operator()(uint16_t v) const { return static_cast<uint16_t>(2 * std::min<uint32_t>(v, 32767)); }
};

struct ReadFloat {
  using Sample = float;
  float operator()(float v) const { return v * 255.0f; }
};

struct Write8 {
  using Sample = uint8_t;
  uint8_t operator()(uint8_t v) const { return v; }
};

// Inverse of Read16 for every host value but 32767 (which reads as 65534, like 32768).
struct Write16 {
  using Sample = uint16_t;
  uint16_t operator()(uint16_t v) const {
    return v >= 65534 ? uint16_t{32768} : static_cast<uint16_t>((uint32_t{v} + 1) >> 1);
  }
};

struct WriteFloat {
  using Sample = float;
  float operator()(float v) const { return v / 255.0f; }
};

// Host samples may sit at any byte offset (rowBytes is the host's choice), so they go through memcpy.
template <typename T> T loadSample(const uint8_t *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T> void storeSample(uint8_t *p, T value) { std::memcpy(p, &value, sizeof(T)); }

/// One host row of `width` interleaved pixels into plane rows: `planes[0..colours-1]` colour, `planes[3]`
/// alpha (used only by layouts with transparency). Returns true when the layout has alpha and every byte
/// of the converted alpha row is zero. Plane rows are the engine's sample type, any alignment.
using ReadRow = bool (*)(const uint8_t *src, int64_t width, uint8_t *const planes[4]);

/// `width` pixels of the colour plane rows (`planes[0]` only for grey) into one interleaved host row.
using WriteRow = void (*)(const uint8_t *const planes[3], int64_t width, uint8_t *dst);

/// Layout index of a read: grey 0, grey + alpha 1, colour 2, colour + alpha 3.
constexpr int readLayoutIndex(bool isGray, bool hasTransparency) { return (isGray ? 0 : 2) + (hasTransparency ? 1 : 0); }

/// Row kernels per sample class (kSampleUInt8, kSampleUInt16, kSampleFloat); write by grey 0 / colour 1.
struct HostRowKernels {
  ReadRow read[3][4];
  WriteRow write[3][2];
};

/// The scalar reference.
const HostRowKernels &scalarHostRowKernels();
/// The SSE4.1 kernels, or null when the processor lacks SSE4.1.
const HostRowKernels *sse41HostRowKernels();
/// What the public conversions use: SSE4.1 where the processor has it, else the reference.
const HostRowKernels &activeHostRowKernels();

/// readHostBufferToImage and writeImageToHostBuffer through a chosen kernel table (the public ones use
/// activeHostRowKernels()); same contracts.
bool readHostRows(const HostRowKernels &kernels, const void *data, int64_t width, int64_t height, int32_t sampleClass,
                  bool isGray, bool hasTransparency, int64_t rowBytes, Image &image);
void writeHostRows(const HostRowKernels &kernels, const Image &image, int64_t x, int64_t y, int64_t width,
                   int64_t height, void *data, int64_t rowBytes);

} // namespace hostrows
