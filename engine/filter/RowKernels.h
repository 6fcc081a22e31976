// Float row kernels of the filter passes: running-sum box filters, element-wise arithmetic,
// row statistics, 2x resampling of plane blocks and integer-row conversions.
#pragma once

#include <cstdint>

// Every kernel here is a plain function without state: thread-safe for disjoint output rows, no
// allocation, no lock. Counts and strides are signed 64-bit sample counts; strides of the column
// kernels count floats. Each kernel runs whole vector steps from the start of the row and then the
// remaining samples one by one; the results do not depend on that split except for the kernels
// marked "approximate", whose vector steps use the processor's reciprocal (square root) estimate
// (relative error at most 1.5 * 2^-12) while the remaining samples are exact.
// Kernels marked A16 need every row they touch on a 16-byte boundary once the count reaches a
// vector step (checked in debug builds); the others take any alignment.

// ---- Running-sum box filters: window 2r + 1, normalised by the float 1 / (2r + 1) ----
// Outside the line the samples are 0 (`zeroBorder`) or the nearest end sample repeated. The sum is
// updated by one addition and one subtraction per position in single precision, so all five
// filters give bitwise the same result for the same line. Need r >= 1 and length >= 2r + 1
// (callers copy the line for radius 0); src and dst must not overlap.

/// One contiguous row.
void boxFilterRow(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder);
/// Three rows of `length` samples stored one after the other (row k at src + k * length, likewise
/// in dst), filtered together.
void boxFilterRowTriple(const float *src, float *dst, int64_t length, int64_t r, bool zeroBorder);
/// `rows` rows of `length` samples stored one after the other, each filtered as boxFilterRow filters
/// it: several rows at a time, one per vector lane.
void boxFilterRows(const float *src, float *dst, int64_t length, int64_t rows, int64_t r, bool zeroBorder);
/// One line whose samples lie `stride` floats apart (a column).
void boxFilterLine(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder);
/// Four adjacent lines (4 consecutive floats per position), e.g. four columns at once.
void boxFilterLines4(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder);
/// Eight adjacent lines; A16 (so `stride` is a multiple of 4).
void boxFilterLines8(const float *src, float *dst, int64_t stride, int64_t length, int64_t r, bool zeroBorder);
/// Every column of a width x length plane (rows `width` floats apart), row after row: each column
/// makes exactly boxFilterLine's steps, but the plane is read and written in memory order, which a
/// walk down one column at a time of a plane with power-of-two rows is not.
void boxFilterColumns(const float *src, float *dst, int64_t width, int64_t length, int64_t r, bool zeroBorder);
/// One step of n running window sums kept side by side: for each position k < n, in this order,
/// out[k] = sums[k] * w, then sums[k] + add[k] if k < addEnd, then that minus sub[k - subBegin] if
/// k >= subBegin (the sums of lines that still gain a sample, and of those that lose one). Any
/// alignment; 0 <= addEnd, subBegin <= n; add and sub are read only inside their ranges; out does
/// not overlap the others.
void windowSumStepRow(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                      const float *sub, int64_t subBegin);
/// dst[i] = ((src[i] + src[i - 1]) + src[i + 1]) * 0.33333334 with the border rule above; A16;
/// length a multiple of 4 and at least 12; src and dst must not overlap.
void threeTapMeanRow(const float *src, float *dst, int64_t length, bool zeroBorder);

// ---- Element-wise kernels on rows of n floats; out may be one of the input rows ----

void squareRow(const float *src, float *dst, int64_t n);                        // src^2
/// sqrt(|src|); approximate, A16; the vector step is |x| * rsqrt(|x| + 2^-126), so 0 stays 0.
void sqrtAbsRow(const float *src, float *dst, int64_t n);
/// k * sqrt(|src|); approximate, A16.
void scaledSqrtAbsRow(const float *src, float *dst, int64_t n, float k);
/// 1 / src; approximate, A16.
void reciprocalRow(const float *src, float *dst, int64_t n);
void scaleRow(const float *src, float *dst, int64_t n, float k);                   // k * src
void multiplyRows(const float *a, const float *b, float *out, int64_t n);           // a * b
void multiplyScaleAddRows(const float *a, const float *b, const float *c, float *out, int64_t n,
                          float k);                                                  // (a * b) * k + c
void scaleOffsetRow(const float *src, float *dst, int64_t n, float scale, float offset); // src * scale + offset
/// a / (b + bias); approximate.
void divideRowsBiased(const float *a, const float *b, float *out, int64_t n, float bias);
void subtractRows(const float *a, const float *b, float *out, int64_t n);                // a - b
void addRows(const float *a, const float *b, float *out, int64_t n);                     // a + b
void addScaledRow(const float *a, const float *b, float *out, int64_t n, float k);       // a + k * b
void addScaledSquareRow(const float *a, const float *b, float *out, int64_t n, float k); // a + k * (b * b)
void blendRows(const float *a, const float *b, float *out, int64_t n, float wa, float wb); // a * wa + b * wb
/// a where it is finite, else fallback: NaN and infinities give way.
void finiteOrRows(const float *a, const float *fallback, float *out, int64_t n);
/// a > b ? a : b (a NaN in a gives b, as the processor's MAXPS does).
void maxRows(const float *a, const float *b, float *out, int64_t n);
/// |src|; A16.
void absRow(const float *src, float *dst, int64_t n);
/// min(max(src * scale + offset, lo), hi); A16. NaN becomes lo (MAXPS order).
void clampedAffineRow(const float *src, float *dst, int64_t n, float scale, float offset, float lo, float hi);
/// Maps inLo .. inHi linearly onto outLo .. outHi and clamps into the output range (either
/// orientation); an empty or nearly empty input range is widened outward first, so the map never
/// divides by zero. A16.
void rangeMapRow(const float *src, float *dst, int64_t n, float inLo, float inHi, float outLo, float outHi);
/// a * min(1, t / |b|); approximate, A16.
void attenuateRow(const float *a, const float *b, float *out, int64_t n, float t);
/// a * min(1, t / |b|)^2; approximate, A16.
void attenuateSquaredRow(const float *a, const float *b, float *out, int64_t n, float t);

// ---- Row statistics (sums in four lanes over steps of 4, lanes added as (0 + 1) + (2 + 3), then
// the remaining samples in order) ----

/// *out = (sum of src) / n; A16. n = 0 gives NaN.
void rowMean(const float *src, float *out, int64_t n);
/// *out = sqrt(sum of (src - m)^2 / n); A16.
void rowRmsDeviation(const float *src, float *out, int64_t n, float m);
/// sqrt(sum of (v - m)^2 / 1024) over a block of 32 rows of 32 floats, rows `strideBytes` apart.
float blockRmsDeviation32(const float *block, int64_t strideBytes, float m);
/// *outCount = number of samples <= t; A16.
void countAtMost(const float *src, int64_t *outCount, int64_t n, float t);
/// Smallest and largest sample; A16; n >= 1. NaN samples after the first are skipped.
void rowMinMax(const float *src, float *outMin, float *outMax, int64_t n);

/// Largest plane value per position: over the planes j = 0 .. planeCount - 1 with samples at
/// first + j * planeStride + i, the running maximum starts at 0 with index 0 and a sample >= it
/// takes over, so the later plane wins ties and all-negative positions give 0 and 0. A16
/// (planeStride a multiple of 4); at most 255 planes.
void argmaxAcrossPlanes(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                        int64_t planeCount);

/// argmaxAcrossPlanes and gatherByIndex of its index one plane at a time, for planes made one after
/// another: plane j's `values` against the running maximum, `samples` the plane gathered from. With
/// `first` the maximum starts at 0 and the gathered sample at plane 0's; a value >= the maximum takes
/// over both. After planes 0 .. k - 1 in order, `runningMax` and `gathered` hold argmaxAcrossPlanes'
/// maxima and the samples its indices pick, bit for bit. Any alignment.
void argmaxGatherRow(const float *values, const float *samples, float *runningMax, float *gathered, int64_t n,
                     bool first);

/// Maximum plane count of argmaxAcrossPlanes: the index is one byte.
constexpr int64_t kMaxArgmaxPlanes = 255;

// ---- 2x resampling of plane blocks ----

/// dst[k] = ((src[2k] + src[n + 2k]) + (src[2k + 1] + src[n + 2k + 1])) * 0.25 for k < n / 2: the
/// 2 x 2 means of two consecutive rows of n samples; an odd last column is ignored.
void halveRowPair(const float *src, float *dst, int64_t n);

/// Doubles a block 4 columns wide and `rows` rows high (rows >= 2) into 8 columns and 2 * rows rows
/// with weights 0.75 / 0.25 in each direction; the outer output rows copy the outer horizontal
/// results. Without `leftEdge` the sample before each source row is read, without `rightEdge` the
/// one after it; with them the edge sample repeats. Strides in floats.
void upsampleBlock2x(const float *src, float *dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                     bool leftEdge, bool rightEdge);

// ---- Integer rows (8 samples a vector step, any alignment) ----

void addScaledBytesRow(const uint8_t *bytes, const float *base, float *out, int64_t n, float k);  // base + k * bytes
void addScaledWordsRow(const uint16_t *words, const float *base, float *out, int64_t n, float k); // base + k * words
void accumulateWeightedBytesRow(const uint8_t *bytes, const float *w, float *acc, int64_t n, float k); // acc += (k * bytes) * w
void accumulateWeightedWordsRow(const uint16_t *words, const float *w, float *acc, int64_t n, float k);
/// dst = round(clamp(offset + scale * src, 0, 255)), nearest with ties to even; the clamp is done in
/// float, so NaN gives 0 and +Inf or huge values 255.
void affineRowToBytes(const float *src, uint8_t *dst, int64_t n, float scale, float offset);

// ---- The two paths of the kernels with an AVX2 twin, exposed for the tests ----
// The entries above take the AVX2 path where the processor has it. Every lane of a twin makes
// the operations of the SSE2 path in the same order (an approximate kernel keeps its vector step,
// and the 256-bit estimate instructions give each lane the 128-bit value), so both give the same
// bits for every input; the AVX2 paths take any alignment.
namespace rowkernels {

/// Whether the entries take their AVX2 paths (detected once).
bool useAVX2();

/// boxFilterRows as three rows at a time and then one by one: the reference of the lane paths.
void boxFilterRowsTriples(const float *src, float *dst, int64_t length, int64_t rows, int64_t r, bool zeroBorder);
void boxFilterColumnsSSE2(const float *src, float *dst, int64_t width, int64_t length, int64_t r, bool zeroBorder);
void windowSumStepRowSSE2(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                          const float *sub, int64_t subBegin);
void threeTapMeanRowSSE2(const float *src, float *dst, int64_t length, bool zeroBorder);
void squareRowSSE2(const float *src, float *dst, int64_t n);
void sqrtAbsRowSSE2(const float *src, float *dst, int64_t n);
void scaleRowSSE2(const float *src, float *dst, int64_t n, float k);
void subtractRowsSSE2(const float *a, const float *b, float *out, int64_t n);
void addRowsSSE2(const float *a, const float *b, float *out, int64_t n);
void attenuateSquaredRowSSE2(const float *a, const float *b, float *out, int64_t n, float t);
void countAtMostSSE2(const float *src, int64_t *outCount, int64_t n, float t);
void argmaxAcrossPlanesSSE2(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                            int64_t planeCount);

// Only where useAVX2() is true.
/// Eight rows per vector, two such groups side by side; the rows left over, and a window too wide
/// for its ring (r above 247), go to the triples.
void boxFilterRowsAVX2(const float *src, float *dst, int64_t length, int64_t rows, int64_t r, bool zeroBorder);
void boxFilterColumnsAVX2(const float *src, float *dst, int64_t width, int64_t length, int64_t r, bool zeroBorder);
void windowSumStepRowAVX2(float *sums, float *out, int64_t n, float w, const float *add, int64_t addEnd,
                          const float *sub, int64_t subBegin);
void threeTapMeanRowAVX2(const float *src, float *dst, int64_t length, bool zeroBorder);
void squareRowAVX2(const float *src, float *dst, int64_t n);
void sqrtAbsRowAVX2(const float *src, float *dst, int64_t n);
void scaleRowAVX2(const float *src, float *dst, int64_t n, float k);
void subtractRowsAVX2(const float *a, const float *b, float *out, int64_t n);
void addRowsAVX2(const float *a, const float *b, float *out, int64_t n);
void attenuateSquaredRowAVX2(const float *a, const float *b, float *out, int64_t n, float t);
void countAtMostAVX2(const float *src, int64_t *outCount, int64_t n, float t);
void argmaxAcrossPlanesAVX2(const float *first, uint8_t *outIndex, float *outMax, int64_t n, int64_t planeStride,
                            int64_t planeCount);

} // namespace rowkernels
