// The navigator panel's size record.
#include "ui/viewer/NavigatorSizeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The panel's first size, and what a too large saved one becomes.
const QSize kDefaultSize(160, 120);
const QSize kLargeSize(480, 360);
// Diagonals of the smallest and the largest saved size that are taken as they stand.
constexpr int kSmallestDiagonal = 200;
constexpr int kLargestDiagonal = 600;

int16_t readInt16(const unsigned char *p) {
  return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
}

void writeInt16(unsigned char *p, int v) {
  const auto u = uint16_t(int16_t(std::max(-32768, std::min(32767, v))));
  p[0] = uint8_t(u & 0xff);
  p[1] = uint8_t(u >> 8);
}

} // namespace

QSize navigatorSizeFromRecord(const unsigned char *record, int bytesRead) {
  if (record == nullptr || bytesRead != kNavigatorSizeRecordBytes)
    return kDefaultSize;
  const int w = readInt16(record);
  const int h = readInt16(record + 2);
  if (w < 0 || h < 0)
    return kDefaultSize;
  const int diagonal = int(std::sqrt(double(w) * w + double(h) * h));
  if (diagonal < kSmallestDiagonal)
    return kDefaultSize;
  return diagonal > kLargestDiagonal ? kLargeSize : QSize(w, h);
}

void navigatorSizeToRecord(const QSize &size, unsigned char record[kNavigatorSizeRecordBytes]) {
  writeInt16(record, size.width());
  writeInt16(record + 2, size.height());
}
