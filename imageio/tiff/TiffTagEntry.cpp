// TiffTagEntry: field type sizes and the print format of the 17 entry classes.
#include "imageio/tiff/TiffTagEntry.h"

namespace {

// Single bytes print as numbers, never as characters.
void printValue(std::ostream &out, unsigned char v) {
  out << static_cast<unsigned>(v);
}
void printValue(std::ostream &out, char v) {
  // Going through signed char makes the byte 0xFF print as -1 even on platforms where plain char
  // is unsigned, such as ARM Linux.
  out << static_cast<int>(static_cast<signed char>(v));
}
void printValue(std::ostream &out, const std::string &v) {
  out << v;
}
void printValue(std::ostream &out, unsigned short v) {
  out << v;
}
void printValue(std::ostream &out, short v) {
  out << v;
}
void printValue(std::ostream &out, unsigned int v) {
  out << v;
}
void printValue(std::ostream &out, int v) {
  out << v;
}
void printValue(std::ostream &out, float v) {
  out << v;
}
void printValue(std::ostream &out, double v) {
  out << v;
}

// The scalar overloads have to stand above this template: argument-dependent lookup finds nothing
// for built-in element types, so only overloads declared earlier are seen. An empty vector prints
// as [].
template <class E> void printValue(std::ostream &out, const std::vector<E> &values) {
  out << '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out << ',';
    }
    printValue(out, values[i]);
  }
  out << ']';
}

} // namespace

uint32_t tiffTypeSize(uint32_t type) {
  switch (type) {
  case kTiffByte:
  case kTiffAscii:
  case kTiffSByte:
  case kTiffUndefined:
    return 1;
  case kTiffShort:
  case kTiffSShort:
    return 2;
  case kTiffLong:
  case kTiffSLong:
  case kTiffFloat:
  case kTiffIfd:
    return 4;
  case kTiffRational:
  case kTiffSRational:
  case kTiffDouble:
    return 8;
  default:
    return 0;
  }
}

TiffTagEntry::~TiffTagEntry() = default;

// An unsigned short entry with tag 256, type 3, count 1 and value 640 prints as {256,3,1,(640)}.
template <class T> std::ostream &TiffTagEntryT<T>::print(std::ostream &out) const {
  out << '{' << tag << ',' << type << ',' << count << ",(";
  printValue(out, value);
  out << ")}";
  return out;
}

#define ZI_TIFF_INSTANTIATE_ENTRY(T) template class TiffTagEntryT<T>;
// These explicit instantiations answer the header's extern template declarations. An entry class
// used without being in the list would leave its print() undefined at link time.
ZI_TIFF_ENTRY_CLASSES(ZI_TIFF_INSTANTIATE_ENTRY)
#undef ZI_TIFF_INSTANTIATE_ENTRY
