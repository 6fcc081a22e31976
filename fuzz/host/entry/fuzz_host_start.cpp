// An in-process filter run on a 64 x 64 16-bit picture whose geometry, planes, row strides,
// advanceState codes and property bytes come from the input: no crash, no read outside the host's
// buffers, and every Start and Continue result is a code of the table.
#include "engine/profiles/UserFilterParameters.h"
#include "fuzz/support/FuzzSeeds.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/MessageBoxes.h"
#include "host/core/PluginEnvironment.h"
#include "host/entry/PluginState.h"
#include "host/core/SettingsAccess.h"
#include "host/core/StringConversion.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kSide = 64;

// A cursor over the input that returns 0 once the bytes run out, so a short input still completes
// the run. The order of reads is the input format: adding or moving one changes what existing
// inputs mean.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t small(int32_t range) { return static_cast<int32_t>(byte()) % range; }
};

// The host callbacks have no context argument, so they reach the current run through these
// pointers. They point at locals of the fuzz entry point and must be set again for each input
// before the plug-in is called.
Input *g_input = nullptr;
FilterRecord *g_record = nullptr;
BigDocumentStruct *g_big = nullptr;

// The rectangle as the plug-in wrote it, in the fields it chose.
VRect requested(const PSRect &r16, const VRect &r32) {
  // The 32-bit rectangle counts only when the record carries the big document data, the signature
  // permits it and the plug-in has set its flag. In all other cases the 16-bit one does.
  const FilterRecord &r = *g_record;
  if (r.bigDocumentData != nullptr && r.hostSig != kHostSigNo32BitCoordinates && g_big->PluginUsing32BitCoordinates) {
    return r32;
  }
  return VRect{r16.top, r16.left, r16.bottom, r16.right};
}

// Three empty rectangles mean that the plug-in asks for nothing more, which ends the Continue
// loop.
bool allEmpty() {
  const FilterRecord &r = *g_record;
  auto empty = [](const VRect &v) { return v.bottom <= v.top || v.right <= v.left; };
  return empty(requested(r.inRect, g_big->inRect32)) && empty(requested(r.outRect, g_big->outRect32)) &&
         empty(requested(r.maskRect, g_big->maskRect32));
}
// These hold the pixels behind the pointers given to the plug-in. The next advance() may refill or
// reallocate them, so earlier pointers are good only until then.
std::vector<uint8_t> g_in, g_out, g_mask;
int g_calls = 0;

// The value depends only on position and plane and stays within 0 to 32768. For x 10, y 20 and
// plane 1 it is 3970 + 4220 + 1009 = 9199.
uint16_t pixelValue(int32_t x, int32_t y, int32_t k) {
  return static_cast<uint16_t>((x * 397 + y * 211 + k * 1009) % 32769);
}

// Fills the requested rectangles into buffers of exactly the size the host claims.
int16_t advance() {
  FilterRecord &r = *g_record;
  Input &in = *g_input;
  // Bounds the work of one input: a plug-in that keeps asking gets an error after 400 calls.
  if (++g_calls > 400) {
    return kHostErrWrongData;
  }
  // One choice in sixteen fails with the read error and another with a code from -1 to -100. The
  // remaining fourteen deliver data.
  const int32_t choice = in.small(16);
  if (choice == 0) {
    return kHostErrRead;
  }
  if (choice == 1) {
    return static_cast<int16_t>(-1 - in.small(100));
  }
  // A plane count of 0 stands for a mask with one-byte samples, and other counts use 16-bit
  // samples. A rectangle that is empty or leaves the 64 x 64 picture gets a null pointer while
  // advance() still returns 0, so the plug-in has to check the pointer itself.
  auto fill = [&](const VRect &rect, int32_t planes, std::vector<uint8_t> &buffer, void *&data, int32_t &rowBytes) {
    data = nullptr;
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (planes < 0 || w <= 0 || h <= 0 || rect.left < 0 || rect.top < 0 || rect.right > kSide || rect.bottom > kSide) {
      return;
    }
    const int32_t bps = planes == 0 ? 1 : 2;
    const int32_t stride = (planes == 0 ? 1 : planes) * bps;
    // Rows get up to 4 spare bytes and are sometimes 3 bytes shorter. Ten pixels of 6 bytes need
    // 60, so a row may claim 57, and the fill loop then stops after 9 whole pixels.
    rowBytes = w * stride + in.small(5) - (in.small(8) == 0 ? 3 : 0);
    if (rowBytes <= 0) {
      rowBytes = 1;
    }
    buffer.assign(static_cast<size_t>(rowBytes) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w && (x + 1) * stride <= rowBytes; ++x) {
        for (int32_t k = 0; k < stride / bps; ++k) {
          const uint16_t v = planes == 0 ? 255 : pixelValue(rect.left + x, rect.top + y, k);
          // Odd row sizes leave samples unaligned, hence the memcpy. For a mask it copies only the
          // first byte of v, which is 255 on a little-endian machine.
          std::memcpy(&buffer[static_cast<size_t>(y) * rowBytes + (x * stride) + k * bps], &v, bps);
        }
      }
    }
    // Even a filled buffer is sometimes reported as null, so success with missing data is tried
    // for valid rectangles too.
    data = in.small(10) == 0 ? nullptr : buffer.data();
  };
  fill(requested(r.inRect, g_big->inRect32), r.inHiPlane - r.inLoPlane + 1, g_in, r.inData, r.inRowBytes);
  fill(requested(r.outRect, g_big->outRect32), r.outHiPlane - r.outLoPlane + 1, g_out, r.outData, r.outRowBytes);
  if (r.haveMask != 0) {
    fill(requested(r.maskRect, g_big->maskRect32), 0, g_mask, r.maskData, r.maskRowBytes);
  }
  return 0;
}

void progress(int32_t, int32_t) {}

std::vector<char> g_property;
HandleProcs g_handles;

int16_t getProperty(uint32_t, uint32_t key, int32_t, intptr_t *simple, Handle *complex) {
  // The version is answered without reading any input, so asking for it does not shift the later
  // choices.
  if (key == kPropVersion) {
    if (simple != nullptr) {
      *simple = 13 << 16;
    }
    return 0;
  }
  // Tested in this order, a null output pointer uses up no input byte. Otherwise about a third of
  // the requests fail.
  if (complex == nullptr || g_input->small(3) == 0) {
    return -1;
  }
  const size_t n = g_input->small(64);
  g_property.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    g_property[i] = static_cast<char>(g_input->byte());
  }
  // A handle is a pointer to a pointer: the cell comes from new and the block from malloc, and
  // disposeHandle must release each in the matching way. At least one byte is allocated, since
  // malloc(0) may return null.
  auto *handle = new char *;
  *handle = static_cast<char *>(std::malloc(n == 0 ? 1 : n));
  std::memcpy(*handle, g_property.data(), n);
  *complex = handle;
  return 0;
}
void disposeHandle(Handle h) {
  std::free(*h);
  delete h;
}
int32_t handleSize(Handle) {
  // The size is that of the property fetched last, whichever handle is passed.
  return static_cast<int32_t>(g_property.size());
}
char *lockHandle(Handle h, uint8_t) {
  // Blocks never move, so locking just returns the address and unlocking has nothing to do.
  return *h;
}
void unlockHandle(Handle) {}

bool allowedStart(int16_t code) {
  static const int16_t kCodes[] = {0, -1, -128, -8, -10, -11, -12, -13, -14, -20, 2, 6, 7, 8, 9};
  for (int16_t c : kCodes) {
    if (c == code) {
      return true;
    }
  }
  return false;
}

void setUpOnce() {
  // The static initialiser runs this once per process. The environment is set before the first
  // plug-in call, so that code which looks up these folders finds the temporary ones.
  static const bool done = [] {
    char pattern[] = "/tmp/zi-fuzz-start-XXXXXX";
    const char *root = mkdtemp(pattern);
    const std::string base = root != nullptr ? root : "/tmp/zi-fuzz-start";
    setenv("HOME", base.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("ZI8PS_PATH", (base + "/portable").c_str(), 1);
    // Lets Qt run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QDir().mkpath(QString::fromStdString(base + "/portable"));
    FilterRecord record{};
    int16_t result = 0;
    pluginMainEntry(6, &record, nullptr, &result);
    // Every box of the runs is answered at once.
    setMessageBoxHook([](OSXMessageBox &box) { return automaticAnswer(box); });
    return true;
  }();
  (void)done;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  return {std::string(64, '\x05'), std::string(64, '\x00'), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
          std::string(200, '\x37')};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUpOnce();
  Input input{data, size};
  g_input = &input;
  g_calls = 0;
  const QString recentPreset = pluginFolders->recentFolder + "/RecentPreset.zpr";
  // The preset is either written afresh or removed for each input, so a file left by an earlier
  // input cannot change this run. The settings below are rewritten for the same reason.
  if (input.small(4) != 0) {
    builtInFilterParameters.saveToFile(pathToStdString(recentPreset).c_str());
  } else {
    QFile::remove(recentPreset);
  }
  // Auto Profile and Smart Profile build profiles for seconds per input under the sanitizers; the
  // start-up choices that reach them are covered by the tests, the host data paths here.
  static const int32_t kModes[] = {2, 3, 0, 9};
  writeSettingInt(userSettings, "StartupProfileMode", kModes[input.small(4)]);
  writeSettingBool(userSettings, "StartupAutoFineTune", input.small(2) != 0);

  FilterRecord record{};
  BigDocumentStruct big{};
  PropertyProcs properties{static_cast<int16_t>(input.small(3)), &getProperty};
  // The lock callback is sometimes null, so the plug-in also meets a host that offers only part of
  // the handle functions.
  g_handles = {1, nullptr, &disposeHandle, &handleSize, input.small(4) == 0 ? nullptr : &lockHandle, &unlockHandle};
  g_record = &record;
  g_big = &big;
  static const uint32_t kSigs[] = {kPhotoshopSignature, kHostSigWholeImage, kHostSigNo32BitCoordinates};
  static const int16_t kModesOfImage[] = {plugInModeGray16, plugInModeRGB48};
  record.hostSig = kSigs[input.small(3)];
  record.imageMode = kModesOfImage[input.small(2)];
  const bool gray = record.imageMode == plugInModeGray16;
  // An extra plane beyond the colours is sometimes added, giving 1 or 2 planes for gray and 3 or 4
  // for RGB.
  record.planes = static_cast<int16_t>((gray ? 1 : 3) + input.small(2));
  record.maxSpace = 1 << 30;
  // Most sizes are 64, but some range from -8 to 71. That covers zero and negative sides, and
  // pictures larger than the area advance() serves.
  const int16_t w = static_cast<int16_t>(input.small(4) == 0 ? input.small(80) - 8 : kSide);
  const int16_t h = static_cast<int16_t>(input.small(4) == 0 ? input.small(80) - 8 : kSide);
  record.imageSize = {h, w};
  // Top and left range from -2 to 17, bottom and right from 47 to 66. The rectangle is never empty
  // but may stick out of the picture by 2 pixels.
  record.filterRect = {static_cast<int16_t>(input.small(20) - 2), static_cast<int16_t>(input.small(20) - 2),
                       static_cast<int16_t>(kSide - input.small(20) + 2), static_cast<int16_t>(kSide - input.small(20) + 2)};
  big.imageSize32 = {h, w};
  // Both coordinate forms describe the same rectangle, so the result should not hinge on which one
  // the plug-in reads.
  big.filterRect32 = {record.filterRect.top, record.filterRect.left, record.filterRect.bottom, record.filterRect.right};
  record.haveMask = static_cast<uint8_t>(input.small(3) == 0);
  record.advanceState = &advance;
  record.progressProc = &progress;
  record.propertyProcs = input.small(5) == 0 ? nullptr : &properties;
  record.handleProcs = &g_handles;
  record.bigDocumentData = input.small(2) == 0 ? nullptr : &big;

  int16_t result = 0;
  pluginMainEntry(filterSelectorPrepare, &record, nullptr, &result);
  if (result == 0) {
    pluginMainEntry(filterSelectorStart, &record, nullptr, &result);
    if (!allowedStart(result)) {
      std::abort();
    }
    int continues = 0;
    // The host supplies data before each Continue, as the plug-in expects its rectangles to be
    // served first. The loop ends on a non-zero result, on empty requests, when advance() fails,
    // or after 50 Continue calls.
    while (result == 0 && !allEmpty() && advance() == 0 && continues++ < 50) {
      pluginMainEntry(filterSelectorContinue, &record, nullptr, &result);
      if (result != 0 && result != 9 && result != -1) {
        std::abort();
      }
    }
  }
  // Finish is sent on every path, even after Prepare or Start has failed. No task may remain after
  // it, because the record and the structures it points to are locals that end with this call.
  pluginMainEntry(filterSelectorFinish, &record, nullptr, &result);
  if (pluginState().task != nullptr) {
    std::abort();
  }
  return 0;
}
