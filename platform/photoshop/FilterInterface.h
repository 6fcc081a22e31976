// The filter plug-in interface shared by the plug-in and zi-testhost: records, suites, selectors, codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel conventions between host and plug-in (both sides build from this header):
// - Rows of interleaved samples `rowBytes` apart, colour samples first (1 grey, 3 RGB), then the
//   transparency sample when the host sends one; samples in the machine's byte order.
// - 8-bit samples 0..255; 16-bit samples 0..32768; float samples 0.0..1.0 (not clamped).
// - The plug-in reads 16-bit v as 2v (32767 and above as 65534) and writes engine value e back as
//   (e + 1) >> 1, or 32768 for e >= 65534: every host value survives a round trip except 32767,
//   which comes back as 32768. Floats are scaled by 255 on reading and by 1/255 on writing.

/// A four-character code with the first character in the top byte ("GKON" is 0x474B4F4E).
constexpr uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

/// 16-bit point and rectangle: (top, left, bottom, right), bottom and right exclusive.
struct PSPoint {
  int16_t v, h;
};
struct PSRect {
  int16_t top, left, bottom, right;
};

/// 32-bit point and rectangle, same layout as the 16-bit ones.
struct VPoint {
  int32_t v, h;
};
struct VRect {
  int32_t top, left, bottom, right;
};

/// The host's 32-bit coordinates; the plug-in sets `PluginUsing32BitCoordinates` to say it uses them.
struct BigDocumentStruct {
  int32_t PluginUsing32BitCoordinates;
  VPoint imageSize32;
  VRect filterRect32;
  VRect inRect32;
  VRect outRect32;
  VRect maskRect32;
};

/// A relocatable host block: a pointer to the pointer to the bytes.
using Handle = char **;

/// The host's handle procedures. `newProc` is for the host's own use (the plug-in only reads handles).
struct HandleProcs {
  int16_t handleProcsVersion;
  Handle (*newProc)(int32_t size);
  void (*disposeProc)(Handle handle);
  int32_t (*getSizeProc)(Handle handle);
  char *(*lockProc)(Handle handle, uint8_t moveHigh);
  void (*unlockProc)(Handle handle);
};

/// The host's property procedure: a simple value or a complex one in a handle the caller disposes.
/// Returns 0 on success. EXIF and XMP are asked only from `propertyProcsVersion` 1 on.
struct PropertyProcs {
  int16_t propertyProcsVersion;
  int16_t (*getPropertyProc)(uint32_t signature, uint32_t key, int32_t index, intptr_t *simpleProperty,
                             Handle *complexProperty);
};

/// The host's memory blocks; both return 0 on success.
struct BasicSuite {
  int32_t (*AllocateBlock)(size_t size, void **block);
  int32_t (*FreeBlock)(void *block);
};

/// Parameter block of the About selector; the plug-in reads nothing from it.
struct AboutRecord {
  int32_t reserved;
};

/// Parameter block of every selector but About. The host owns it and every buffer it points to;
/// the plug-in writes only the rectangles, planes, `maxSpace` and the 32-bit flag.
struct FilterRecord {
  uint32_t hostSig;
  int16_t imageMode;
  int16_t planes;
  int32_t maxSpace;
  PSPoint imageSize;
  PSRect filterRect;
  PSRect inRect;
  PSRect outRect;
  PSRect maskRect;
  int16_t inLoPlane, inHiPlane;
  int16_t outLoPlane, outHiPlane;
  void *inData;
  int32_t inRowBytes;
  void *outData;
  int32_t outRowBytes;
  uint8_t haveMask;
  void *maskData;
  int32_t maskRowBytes;
  int16_t (*advanceState)();
  void (*progressProc)(int32_t done, int32_t total);
  PropertyProcs *propertyProcs;
  HandleProcs *handleProcs;
  BasicSuite *sSPBasic;
  BigDocumentStruct *bigDocumentData;
};

// Selectors.
constexpr int16_t filterSelectorAbout = 0;
constexpr int16_t filterSelectorParameters = 1;
constexpr int16_t filterSelectorPrepare = 2;
constexpr int16_t filterSelectorStart = 3;
constexpr int16_t filterSelectorContinue = 4;
constexpr int16_t filterSelectorFinish = 5;

// Image modes.
constexpr int16_t plugInModeGrayScale = 1;
constexpr int16_t plugInModeIndexedColor = 2;
constexpr int16_t plugInModeRGBColor = 3;
constexpr int16_t plugInModeCMYKColor = 4;
constexpr int16_t plugInModeLabColor = 9;
constexpr int16_t plugInModeGray16 = 10;
constexpr int16_t plugInModeRGB48 = 11;
constexpr int16_t plugInModeRGB96 = 16;
constexpr int16_t plugInModeGray32 = 17;

// Result codes of the plug-in.
constexpr int16_t filterBadMode = -30101;
constexpr int16_t userCanceledErr = -128;

// Codes the host's advanceState returns when it cannot deliver.
constexpr int16_t kHostErrWrongData = -30100;
constexpr int16_t kHostErrEventFailed = -1715;
constexpr int16_t kHostErrRead = -19;

// Property signature and keys.
constexpr uint32_t kPhotoshopSignature = fourCC("8BIM");
constexpr uint32_t kPropVersion = fourCC("vers");
constexpr uint32_t kPropExif = fourCC("EXIF");
constexpr uint32_t kPropXmp = fourCC("xmpd");

// Host signatures that change the plug-in's behaviour.
constexpr uint32_t kHostSigNo32BitCoordinates = fourCC("GKON");
constexpr uint32_t kHostSigWholeImage = fourCC("AffP");
constexpr uint32_t kHostSigWholeImageSwapped = fourCC("PffA");

/// The one exported entry of a filter plug-in.
extern "C" {
using PluginMainFn = void (*)(int16_t selector, void *parameterBlock, intptr_t *data, int16_t *result);
}
