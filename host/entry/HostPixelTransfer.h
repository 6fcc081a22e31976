// Conversion between the host's interleaved rows and the engine's planar images.
#pragma once

#include <cstdint>

class Image;

/// The one check of host geometry before a conversion: buffer present, sizes not negative, and
/// `rowBytes` at least `width` × `strideBytes` (computed without overflow).
bool hostRowsUsable(const void *data, int64_t width, int64_t height, int64_t strideBytes, int64_t rowBytes);

/// Bytes per host pixel: colour samples (1 or 3) plus the transparency sample, × bytes per sample.
int64_t hostPixelStride(int32_t sampleClass, bool isGray, bool hasTransparency);

/// Converts `height` host rows of `width` pixels into `image` (allocated here, not allowed to fail).
/// 8-bit copied; 16-bit v becomes 2v, 32767 and above 65534; float × 255 (host 0..1, engine 0..255).
/// Returns true when the image has transparency and every transparency byte is zero.
/// Arguments are checked by the caller (hostRowsUsable); an unknown sample class does nothing.
bool readHostBufferToImage(const void *data, int64_t width, int64_t height, int32_t sampleClass, bool isGray,
                           bool hasTransparency, int64_t rowBytes, Image &image);

/// Writes the colour planes of the block at (x, y), `width` × `height`, into host rows of 1 (grey)
/// or 3 samples per pixel. 16-bit e becomes (e + 1) >> 1, or 32768 from 65534 on; float ÷ 255.
/// Nothing happens for an empty block or one that does not lie inside the image.
void writeImageToHostBuffer(const Image &image, int64_t x, int64_t y, int64_t width, int64_t height, void *data,
                            int64_t rowBytes);
