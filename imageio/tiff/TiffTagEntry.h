// TiffTagEntry and TiffTagEntryT<T>: the in-memory form of one directory entry, with clone and print.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

/// TIFF 6.0 field types.
enum TiffFieldType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
  kTiffIfd = 13, // a LONG holding a directory offset (libtiff writes EXIF, GPS and SubIFD pointers so)
};

/// Bytes of one value of a field type on file; 0 for a type the library does not know.
uint32_t tiffTypeSize(uint32_t type);

/// One directory entry: tag, field type, count and (in the subclass) the value.
/// `count` holds the file's unsigned count unchanged, so it reads negative from 2^31 on;
/// every size is derived from `unsignedCount()` in 64 bits. Not thread-safe; owned by one directory.
class TiffTagEntry {
public:
  TiffTagEntry(uint32_t tag, uint16_t type, int32_t count) : tag(tag), type(type), count(count) {}
  virtual ~TiffTagEntry();

  /// A new entry of the same class with equal fields and a deep copy of the value.
  virtual std::unique_ptr<TiffTagEntry> clone() const = 0;
  /// Writes {tag,type,count,(value)}; lists as [a,b], bytes as numbers, floats in the stream's format.
  virtual std::ostream &print(std::ostream &out) const = 0;

  uint32_t unsignedCount() const { return static_cast<uint32_t>(count); }

  uint32_t tag;
  uint16_t type;
  int32_t count;
};

/// An entry holding a value of type T; the directory's getters hand out references to `value`.
/// The code that builds entries keeps `count` and the number of held elements in step.
template <class T> class TiffTagEntryT final : public TiffTagEntry {
public:
  TiffTagEntryT(uint32_t tag, uint16_t type, int32_t count, const T &value)
      : TiffTagEntry(tag, type, count), value(value) {}
  TiffTagEntryT(uint32_t tag, uint16_t type, int32_t count, T &&value)
      : TiffTagEntry(tag, type, count), value(std::move(value)) {}

  std::unique_ptr<TiffTagEntry> clone() const override { return std::make_unique<TiffTagEntryT<T>>(*this); }
  std::ostream &print(std::ostream &out) const override;

  T value;
};

// The 17 classes the library builds; their print() is compiled once in TiffTagEntry.cpp.
#define ZI_TIFF_ENTRY_CLASSES(X)                                                                                       \
  X(unsigned char)                                                                                                     \
  X(std::vector<unsigned char>)                                                                                        \
  X(char)                                                                                                              \
  X(std::vector<char>)                                                                                                 \
  X(std::string)                                                                                                       \
  X(unsigned short)                                                                                                    \
  X(std::vector<unsigned short>)                                                                                       \
  X(short)                                                                                                             \
  X(std::vector<short>)                                                                                                \
  X(unsigned int)                                                                                                      \
  X(std::vector<unsigned int>)                                                                                         \
  X(int)                                                                                                               \
  X(std::vector<int>)                                                                                                  \
  X(float)                                                                                                             \
  X(std::vector<float>)                                                                                                \
  X(double)                                                                                                            \
  X(std::vector<double>)

#define ZI_TIFF_EXTERN_ENTRY(T) extern template class TiffTagEntryT<T>;
ZI_TIFF_ENTRY_CLASSES(ZI_TIFF_EXTERN_ENTRY)
#undef ZI_TIFF_EXTERN_ENTRY
