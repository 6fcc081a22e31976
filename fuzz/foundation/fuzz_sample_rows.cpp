// Fuzz target: arbitrary bytes as 8-bit, 16-bit and float rows through the row conversions and the
// output quantisation; the vector kernels must equal the scalar ones on every input.
#include "engine/foundation/OutputDither.h"
#include "engine/foundation/SampleRowKernels.h"
#include "engine/foundation/SampleRows.h"

#include "fuzz/support/FuzzSeeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The header holds the source type, the output type, the width, and one byte shared by padding and
// misalignment. seed() writes these bytes in the same order, so a layout change has to be made in
// both places.
constexpr size_t kHeaderBytes = 4;
constexpr int64_t kMaxWidth = 64;
constexpr int64_t kMaxRows = 64;

// Exactly the bytes `rows` rows of `rowBytes` at `stride` span, so AddressSanitizer sees any
// write past the last row.
std::vector<uint8_t> exactBuffer(int64_t rowBytes, int64_t stride, int64_t rows) {
  // The last row carries no padding: 3 rows of 14 bytes at stride 17 need 2 * 17 + 14 = 48 bytes.
  // At least one row is required, because with none the sum can go negative and the cast would
  // turn it into a huge size.
  return std::vector<uint8_t>(size_t((rows - 1) * stride + rowBytes));
}

void compareKernels(rowkernels::RowKernel scalar, rowkernels::RowKernel vector, const uint8_t *src, int64_t count,
                    int dstBytes) {
  // Both buffers start as zeros and have one spare byte, which keeps them non-empty at a count of
  // 0. The spare byte is compared as well, so a kernel that alone changes it traps.
  std::vector<uint8_t> a(size_t(count * dstBytes) + 1), b(a.size());
  scalar(src, a.data(), count);
  vector(src, b.data(), count);
  if (a != b)
    __builtin_trap();
}

std::string seed(uint8_t from, uint8_t to, uint8_t width, uint8_t padding, const std::vector<float> &values) {
  std::string bytes = {char(from), char(to), char(width), char(padding)};
  bytes.append(reinterpret_cast<const char *>(values.data()), values.size() * 4);
  return bytes;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The values cover NaN, both infinities, magnitudes beyond int32_t, ties such as 127.5 that
  // depend on the rounding rule, negative zero and a subnormal number.
  const std::vector<float> awkward = {nan,   inf,    -inf, 3e9f,   -3e9f,  2.09e6f,  8.4e6f, 254.5f,
                                      -0.0f, 127.5f, 0.0f, 255.0f, 1e-40f, 65535.0f, 1.5f,   300.0f};
  std::vector<std::string> seeds;
  for (uint8_t from = 0; from < 3; ++from)
    for (uint8_t to = 0; to < 3; ++to)
      seeds.push_back(seed(from, to, 7, 3, awkward));
  // The width byte 15 gives a width of 16, and 0x21 splits into a padding of 1 and a misalignment
  // of 2.
  seeds.push_back(seed(2, 1, 15, 0x21, awkward));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes)
    return 0;
  const SampleType from = SampleType(data[0] % 4); // 3 is invalid on purpose
  const SampleType to = SampleType(data[1] % 4);
  // The added 1 keeps the width in 1 to 64, so a row is never empty.
  const int64_t width = 1 + data[2] % kMaxWidth;
  const int64_t padding = data[3] & 15;
  const int64_t misalign = data[3] >> 4;
  // The payload, copied to a chosen misalignment.
  std::vector<uint8_t> payload(size - kHeaderBytes + size_t(misalign));
  // With a bare header and no misalignment the payload vector is empty and its pointer may be
  // null, which memcpy must not be given even for zero bytes.
  if (size > kHeaderBytes)
    std::memcpy(payload.data() + misalign, data + kHeaderBytes, size - kHeaderBytes);
  const uint8_t *samples = payload.data() + misalign;
  const int64_t available = int64_t(size - kHeaderBytes);

  // Only the source type has to be valid here, since the row size is looked up from it. An invalid
  // output type still goes to convertSampleRows, with its buffer sized at one byte per sample.
  if (isValidSampleType(from)) {
    const int64_t srcRowBytes = width * sampleBytes[from];
    const int64_t srcStride = srcRowBytes + padding;
    // Counts the rows that fit when the last one needs no padding. For 64 bytes, rows of 8 and
    // stride 11 this is 1 + 56 / 11 = 6, and those rows end at byte 63.
    const int64_t rows = available < srcRowBytes ? 0 : std::min(kMaxRows, 1 + (available - srcRowBytes) / srcStride);
    if (rows > 0) {
      const int64_t dstBytes = isValidSampleType(to) ? sampleBytes[to] : 1;
      // The XOR keeps the output padding within 0 to 15 but always different from the source
      // padding (3 gives 6, 5 gives 0), so mixing up the two strides shows.
      const int64_t dstStride = width * dstBytes + (padding ^ 5);
      std::vector<uint8_t> dst = exactBuffer(width * dstBytes, dstStride, rows);
      convertSampleRows(samples, from, srcStride, dst.data(), to, dstStride, width, rows);
      if (from == kSampleFloat) {
        for (SampleType out : {kSampleUInt8, kSampleUInt16, kSampleFloat}) {
          const int64_t outStride = width * sampleBytes[out] + padding;
          std::vector<uint8_t> first = exactBuffer(width * sampleBytes[out], outStride, rows);
          std::vector<uint8_t> second(first.size());
          // The public signature takes floats; the rows may sit at any address.
          const float *rowsAsFloats = reinterpret_cast<const float *>(samples);
          // The same rows are quantised twice and must give identical bytes, so the result may not
          // depend on state left by the first call. Row padding is compared too, as both buffers
          // start as zeros.
          quantizeFloatRows(rowsAsFloats, srcStride, first.data(), out, outStride, width, rows);
          quantizeFloatRows(rowsAsFloats, srcStride, second.data(), out, outStride, width, rows);
          if (first != second)
            __builtin_trap();
        }
      }
    }
  }

  if (rowkernels::useSSE41()) {
    using namespace rowkernels;
    // The kernels take the whole payload as one run, whatever the header's width, and leftover
    // bytes are dropped: 7 bytes make 1 float, 3 words and 7 bytes. Uneven counts also reach the
    // tails that do not fill a vector.
    const int64_t floats = available / 4, words = available / 2, bytes = available;
    compareKernels(floatToU8Scalar, floatToU8SSE41, samples, floats, 1);
    compareKernels(floatToU16Scalar, floatToU16SSE41, samples, floats, 2);
    compareKernels(u16ToFloatScalar, u16ToFloatSSE41, samples, words, 4);
    compareKernels(u16ToU8Scalar, u16ToU8SSE41, samples, words, 1);
    compareKernels(u8ToFloatScalar, u8ToFloatSSE41, samples, bytes, 4);
    compareKernels(u8ToU16Scalar, u8ToU16SSE41, samples, bytes, 2);
    std::vector<uint8_t> a(size_t(floats) + 1), b(a.size());
    // The width byte is used again for the dither position, a multiple of 8 from 0 to 248. Both
    // kernels must get the same start, or their outputs could differ for that reason alone.
    const int64_t start = 8 * (data[2] & 31);
    ditherFloatToU8Scalar(samples, outputDitherTable, start, a.data(), floats);
    ditherFloatToU8SSE41(samples, outputDitherTable, start, b.data(), floats);
    if (a != b)
      __builtin_trap();
  }
  return 0;
}
