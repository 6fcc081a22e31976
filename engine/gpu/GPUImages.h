// The packed kernel images: a 16-byte header (unpacked size, packed size, 5 LZMA property bytes,
// 3 zero bytes; little-endian) and the LZMA stream.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kGpuImageHeaderBytes = 16;

/// The unpacked size of an image from its header; 0 when `arraySize` cannot hold the header.
uint32_t gpuImageUnpackedSize(const unsigned char *image, size_t arraySize);

/// Unpacks the image (`arraySize` bytes of the array that holds it) into a new array of its
/// unpacked size, stored in `slot` (free with `delete[]`). Success only when the decoder succeeds,
/// writes exactly the header's unpacked size and consumes the whole packed stream; otherwise
/// `slot` is null. Counts every successful unpacking (tests).
void unpackGPUImage(const unsigned char *image, size_t arraySize, unsigned char *&slot);
uint64_t gpuImageUnpackCount();
