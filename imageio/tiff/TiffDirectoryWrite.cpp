// TiffDirectory on file, writing: directory trees, entries in file order, and floating point to rational.
#include "imageio/tiff/TiffDirectory.h"

#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffFileLayout.h"
#include "imageio/tiff/TiffIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

/// The writer's tolerance for rationals: the closest fraction a single-precision value allows.
constexpr double kRationalTolerance = 3e-10;
/// Values outside [kRationalMin, kRationalMax] have no 32-bit fraction within the tolerance.
constexpr double kRationalMin = 3e-10;
constexpr double kRationalMax = 4e10;
/// The continued-fraction steps needed by any value in range are far fewer; the bound ends the values
/// from 2^31 to 2^32 on which the steps would go on (their 32-bit sums wrap).
constexpr int kRationalMaxSteps = 64;

// Element `i` of `buffer` in the file's order.
void putElement(std::vector<uint8_t> &buffer, size_t i, const void *value, size_t size, const TiffIO &s) {
  uint8_t bytes[8];
  std::memcpy(bytes, value, size);
  if (s.swaps()) {
    for (size_t a = 0, b = size - 1; a < b; ++a, --b) {
      std::swap(bytes[a], bytes[b]);
    }
  }
  std::memcpy(buffer.data() + i * size, bytes, size);
}

// The entry's values of element type T (single or vector class), at most `count` of them.
template <class T>
void gather(const TiffTagEntry &entry, std::vector<uint8_t> &buffer, uint32_t count, const TiffIO &s) {
  if (count == 0) {
    return;
  }
  if (const auto *one = dynamic_cast<const TiffTagEntryT<T> *>(&entry)) {
    putElement(buffer, 0, &one->value, sizeof(T), s);
  } else if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<T>> *>(&entry)) {
    for (size_t i = 0; i < many->value.size() && i < count; ++i) {
      putElement(buffer, i, &many->value[i], sizeof(T), s);
    }
  }
}

void gatherRationals(const TiffTagEntry &entry, std::vector<uint8_t> &buffer, uint32_t count, const TiffIO &s) {
  std::vector<float> values;
  if (const auto *one = dynamic_cast<const TiffTagEntryT<float> *>(&entry)) {
    values.push_back(one->value);
  } else if (const auto *many = dynamic_cast<const TiffTagEntryT<std::vector<float>> *>(&entry)) {
    values = many->value;
  }
  const bool isSigned = entry.type == kTiffSRational;
  for (size_t i = 0; i < values.size() && i < count; ++i) {
    const double x = values[i];
    uint32_t numerator = 0, denominator = 1;
    toRational(isSigned ? std::fabs(x) : x, numerator, denominator, kRationalTolerance);
    if (isSigned && x < 0) {
      numerator = 0u - numerator;
    }
    putElement(buffer, 2 * i, &numerator, 4, s);
    putElement(buffer, 2 * i + 1, &denominator, 4, s);
  }
}

void writeAt(TiffHandleIO &io, int64_t at, const void *data, uint32_t size) {
  io.seek(at, 0);
  io.write(data, size);
}

// Writes the 12 bytes of `entry` at `writePosition`, its values (when out of line) at `valuePosition`.
void writeEntry(const TiffTagEntry &entry, TiffIO &s, int64_t writePosition, int64_t &valuePosition) {
  const uint32_t count = entry.unsignedCount();
  const uint64_t total = uint64_t(count) * tiffTypeSize(entry.type);
  if (total > kTiffMaxDataBytes) {
    throw TiffError(kTiffErrorDirectory, "Entry value too large to write.");
  }
  std::vector<uint8_t> buffer(total, 0);
  switch (entry.type) {
  case kTiffByte:
    gather<unsigned char>(entry, buffer, count, s);
    break;
  case kTiffSByte:
  case kTiffUndefined:
    gather<char>(entry, buffer, count, s);
    break;
  case kTiffAscii:
    if (const auto *text = dynamic_cast<const TiffTagEntryT<std::string> *>(&entry); text && count > 0) {
      std::memcpy(buffer.data(), text->value.data(), std::min<size_t>(text->value.size(), count - 1));
      buffer[count - 1] = 0;
    }
    break;
  case kTiffShort:
    gather<unsigned short>(entry, buffer, count, s);
    break;
  case kTiffSShort:
    gather<short>(entry, buffer, count, s);
    break;
  case kTiffLong:
  case kTiffIfd:
    gather<unsigned int>(entry, buffer, count, s);
    break;
  case kTiffSLong:
    gather<int>(entry, buffer, count, s);
    break;
  case kTiffFloat:
    gather<float>(entry, buffer, count, s);
    break;
  case kTiffDouble:
    gather<double>(entry, buffer, count, s);
    break;
  case kTiffRational:
  case kTiffSRational:
    // Two 32-bit halves per value: element size 4 for the placement.
    gatherRationals(entry, buffer, count, s);
    break;
  default:
    break; // unknown type: no values, the value field stays 0
  }

  uint8_t field[4] = {0, 0, 0, 0};
  if (tiffTypeSize(entry.type) == 0) {
    // Unknown type: no values and a zero field.
  } else if (tiffValueInField(entry.type, count)) {
    if (!buffer.empty()) {
      std::memcpy(field, buffer.data(), buffer.size());
    }
  } else {
    TiffHandleIO &io = *s.io;
    uint32_t at = static_cast<uint32_t>(io.seek(valuePosition, 0));
    if (!buffer.empty()) {
      io.write(buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    valuePosition = io.seek(0, 2);
    s.swapLongIfNeeded(at);
    std::memcpy(field, &at, 4);
  }
  uint16_t tag = static_cast<uint16_t>(entry.tag);
  uint16_t type = entry.type;
  uint32_t fileCount = count;
  s.swapShortIfNeeded(tag);
  s.swapShortIfNeeded(type);
  s.swapLongIfNeeded(fileCount);
  uint8_t bytes[kTiffEntrySize];
  std::memcpy(bytes, &tag, 2);
  std::memcpy(bytes + 2, &type, 2);
  std::memcpy(bytes + 4, &fileCount, 4);
  std::memcpy(bytes + 8, field, 4);
  writeAt(*s.io, writePosition, bytes, kTiffEntrySize);
}

} // namespace

void TiffDirectory::writeWithSubDirectories() {
  for (auto &[tag, list] : m_subDirectoryLists) {
    for (auto &directory : list) {
      directory->writeWithSubDirectories();
    }
  }
  write();
}

void TiffDirectory::write() {
  if (m_entries.empty()) {
    offset = 0; // neither written nor linked; a pointer to it holds 0
    return;
  }
  TiffIO &s = *stream;
  TiffHandleIO &io = *s.io;
  uint16_t count = static_cast<uint16_t>(m_entries.size());
  offset = io.seek(0, 2);
  writePosition = offset;
  valuePosition = offset + int64_t(kTiffEntrySize) * count + 6; // after the count (2) and next link (4)
  uint16_t fileCount = count;
  s.swapShortIfNeeded(fileCount);
  writeAt(io, writePosition, &fileCount, 2);
  writePosition += 2;
  for (auto &[tag, entry] : m_entries) {
    auto list = m_subDirectoryLists.find(tag);
    if (list != m_subDirectoryLists.end() && !list->second.empty()) {
      if (entry->unsignedCount() < 2) {
        if (auto *one = dynamic_cast<TiffTagEntryT<unsigned int> *>(entry.get())) {
          one->value = static_cast<unsigned int>(list->second.front()->offset);
        }
      } else if (auto *many = dynamic_cast<TiffTagEntryT<std::vector<unsigned int>> *>(entry.get())) {
        for (size_t i = 0; i < many->value.size() && i < list->second.size(); ++i) {
          many->value[i] = static_cast<unsigned int>(list->second[i]->offset);
        }
      }
    }
    writeEntry(*entry, s, writePosition, valuePosition);
    writePosition += kTiffEntrySize;
  }
  const int64_t linkAt = offset + 2 + int64_t(kTiffEntrySize) * count;
  if (parentTag == 0) {
    uint32_t self = static_cast<uint32_t>(offset);
    s.swapLongIfNeeded(self);
    writeAt(io, s.linkOffset, &self, 4);
    s.linkOffset = linkAt;
  }
  const uint32_t zero = 0;
  writeAt(io, linkAt, &zero, 4);
}

void toRational(double x, uint32_t &numerator, uint32_t &denominator, double tolerance) {
  if (x != 0 && (!(x >= kRationalMin) || !(x <= kRationalMax) || tolerance < 0)) {
    throw TiffError(kTiffErrorDirectory, tiffFormat("Cannot convert floating point number to rational: %e", x));
  }
  if (x >= 4294967295.0) {
    numerator = 4294967295u;
    denominator = 1;
    return;
  }
  uint32_t n = static_cast<uint32_t>(x), d = 1, n2 = n + 1, d2 = 1;
  uint32_t bestN = n, bestD = d;
  double bestError = std::fabs(x - n);
  auto keepBest = [&] {
    if (d != 0) {
      const double error = std::fabs(x - double(n) / d);
      if (error < bestError) {
        bestError = error;
        bestN = n;
        bestD = d;
      }
    }
  };
  for (int step = 0; step < kRationalMaxSteps; ++step) {
    if (x * d == n) {
      numerator = n;
      denominator = d;
      return;
    }
    double b = (n2 - x * d2) / (x * d - n);
    if (b <= 1) {
      std::swap(n, n2);
      std::swap(d, d2);
    }
    keepBest();
    double e = std::fabs(1 - n / (x * d));
    if (e <= tolerance) {
      numerator = n;
      denominator = d;
      return;
    }
    double g = 10;
    while (g * e < 1) {
      g *= 10;
    }
    e = (0.5 + std::trunc(g * e)) / g;
    if (e <= tolerance) {
      numerator = n;
      denominator = d;
      return;
    }
    if (b < 1) {
      b = 1 / b;
    }
    // k as a 32-bit count; out-of-range quotients wrap like the sums they feed.
    const uint32_t k = std::isfinite(b) && std::fabs(b) < 4294967296.0
                           ? static_cast<uint32_t>(static_cast<int64_t>(std::trunc(b)))
                           : 0u;
    n2 = n2 + n * k;
    d2 = d2 + d * k;
    n = n + n2;
    d = d + d2;
    keepBest();
  }
  numerator = bestN;
  denominator = bestD;
}
