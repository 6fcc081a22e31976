// zi-testhost: the stand-in image editor that loads a filter plug-in and drives its selectors.
#include "apps/testhost/TestHost.h"

#include "apps/testhost/HostTiff.h"
#include "platform/photoshop/FilterInterface.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Plays the image editor for one filter plug-in and prints each event as a text line. runTestHost
// prepares pictures, environment and settings, finds the plug-in's entry and creates a HostRun per
// repeat; runFilter then sends the selectors in order. Between selectors HostRun::advance takes
// over the output the plug-in has just written and fills the buffers for its next request. The
// callbacks carry no context of their own, so they find their state through globals: the memory
// books, the current run and the options. These globals make it a single run at a time.
std::string *g_transcript = nullptr;
// Set only together with a transcript, so that silencing standard output never loses the events.
bool g_quiet = false;

// Every event line goes to standard output and, for in-process runs, to the transcript.
__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  // A line is cut at 1023 characters, leaving room for the terminator.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (!g_quiet) {
    std::fputs(buffer, stdout);
  }
  if (g_transcript != nullptr) {
    g_transcript->append(buffer);
  }
}

/// The host's bookkeeping of memory blocks and handles. Never destroyed: the plug-in frees host
/// blocks from its exit handler, after main has returned.
struct HostBooks {
  // Live blocks with the size requested for each; a block's presence here is what makes it valid
  // to free.
  std::map<void *, size_t> blocks;
  // Running totals and peaks over the whole process. `afterFirstTile` is the number of live blocks
  // after the first Continue, -1 until then.
  int64_t allocated = 0, freed = 0, liveBytes = 0, peakBlocks = 0, peakBytes = 0, afterFirstTile = -1;
  /// Bytes handed out in all, and that sum when the first tile was done (-1 before).
  int64_t allocatedBytes = 0, allocatedBytesAtFirstTile = -1;
  // Budget for live bytes; a negative value means no limit.
  int64_t limit = -1;
  std::map<Handle, int32_t> handles;
};

HostBooks &books() {
  static HostBooks *instance = new HostBooks;
  return *instance;
}

// Answers 0 with the block, -1 when there is nowhere to store the pointer, or -108 when the budget
// or the system has no memory left.
int32_t allocateBlock(size_t size, void **block) {
  HostBooks &b = books();
  if (block == nullptr) {
    return -1;
  }
  *block = nullptr;
  // Compares against the remaining budget instead of adding, so the sum cannot overflow; the first
  // test makes sure the size fits the budget before it is subtracted. With a limit of 1000 and 700
  // live bytes, a request for 400 is refused because 700 is more than 600.
  if (b.limit >= 0 && (size > static_cast<uint64_t>(b.limit) || b.liveBytes > b.limit - static_cast<int64_t>(size))) {
    return -108; // out of memory, as a host with a block budget answers
  }
  // A request for 0 bytes still gets a unique pointer that can be looked up and freed; the books
  // count it as 0 bytes.
  void *memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    return -108;
  }
  b.blocks[memory] = size;
  b.allocated += 1;
  b.allocatedBytes += static_cast<int64_t>(size);
  b.liveBytes += static_cast<int64_t>(size);
  b.peakBlocks = std::max<int64_t>(b.peakBlocks, static_cast<int64_t>(b.blocks.size()));
  b.peakBytes = std::max(b.peakBytes, b.liveBytes);
  *block = memory;
  return 0;
}

// Looks the pointer up before freeing it, so a second free or a foreign pointer becomes a reported
// error instead of corrupting the heap.
int32_t freeBlock(void *block) {
  HostBooks &b = books();
  const auto it = b.blocks.find(block);
  if (it == b.blocks.end()) {
    say("host-error: FreeBlock of an unknown block\n");
    return -1;
  }
  // The size must be taken from the entry before the entry is erased.
  b.liveBytes -= static_cast<int64_t>(it->second);
  b.blocks.erase(it);
  b.freed += 1;
  std::free(block);
  return 0;
}

// Builds a handle as a heap cell that points to the data block; the size is kept only in the
// books, where handleSize and the other handle calls look it up. A negative size gives null.
Handle newHandle(int32_t size) {
  if (size < 0) {
    return nullptr;
  }
  auto *handle = new char *(static_cast<char *>(std::malloc(static_cast<size_t>(size == 0 ? 1 : size))));
  books().handles[handle] = size;
  return handle;
}

// Erasing the entry doubles as the validity check: nothing erased means the handle is unknown or
// already disposed, and its memory is not touched. The data goes before the cell that points to
// it.
void disposeHandle(Handle handle) {
  if (books().handles.erase(handle) == 0) {
    say("host-error: dispose of an unknown handle\n");
    return;
  }
  std::free(*handle);
  delete handle;
}

// An unknown handle gives 0, the same answer as an empty one.
int32_t handleSize(Handle handle) {
  const auto it = books().handles.find(handle);
  return it == books().handles.end() ? 0 : it->second;
}

// The data never moves, so locking only hands out the pointer and unlocking has nothing to do.
char *lockHandle(Handle handle, uint8_t) {
  return books().handles.count(handle) ? *handle : nullptr;
}

void unlockHandle(Handle) {}

// Prints left, top, right, bottom, whereas a VRect is initialised as top, left, bottom, right.
std::string rectText(const VRect &r) {
  if (r.bottom <= r.top || r.right <= r.left) {
    return "empty";
  }
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Null for numbers outside 0 to 5, which makes `call` print the number itself.
const char *selectorName(int32_t selector) {
  static const char *const kNames[] = {"About", "Parameters", "Prepare", "Start", "Continue", "Finish"};
  return selector >= 0 && selector <= 5 ? kNames[selector] : nullptr;
}

// Takes the bytes from the highest down, so 0x41424344 reads "ABCD".
std::string codeText(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    text[static_cast<size_t>(i)] = static_cast<char>(code >> (24 - 8 * i));
  }
  return text;
}

/// One run of the host over one picture: the filter record, its buffers and the tile model.
class HostRun {
public:
  // The result starts as a copy of the source, so areas the plug-in never writes keep the original
  // pixels. Options, source and mask are only referred to and must outlive the run.
  HostRun(const TestHostOptions &options, const HostPicture &source, const HostPicture *mask)
      : m_options(options), m_source(source), m_result(source), m_mask(mask) {}

  void setUpRecord();
  int16_t advance();
  bool rectsEmpty() const;
  FilterRecord &record() { return m_record; }
  const HostPicture &result() const { return m_result; }
  const HostPicture &source() const { return m_source; }
  int64_t pixelsRead() const { return m_pixelsRead; }
  /// Output rectangles requested so far, and how they cover the filter rectangle.
  size_t outRequests() const { return m_outRects.size(); }
  std::string coverageText() const;

  // The run that advance requests from the plug-in are directed to; null between runs.
  static HostRun *current;

private:
  VRect readRect(const PSRect &r16, const VRect &r32) const;
  bool uses32() const;
  bool insideImage(const VRect &r) const;
  void commit();
  void fill(const VRect &rect, int32_t lo, int32_t hi, const HostPicture &from, std::vector<uint8_t> &buffer,
            int32_t &rowBytes);
  void blendSample(size_t at, const uint8_t *out, uint8_t m);

  const TestHostOptions &m_options;
  const HostPicture &m_source;
  HostPicture m_result;
  const HostPicture *m_mask;
  // After setUpRecord this points at the suites and the big-document block below, so the run must
  // stay at the same address while the plug-in uses the record.
  FilterRecord m_record{};
  BigDocumentStruct m_bigDoc{};
  PropertyProcs m_propertyProcs{};
  HandleProcs m_handleProcs{};
  BasicSuite m_basic{};
  // The plug-in writes and reads these directly through the record's data pointers, which hold
  // only until the next advance.
  std::vector<uint8_t> m_in, m_out, m_maskBuffer;
  // Geometry of the output buffer handed out last. It is kept apart because the plug-in overwrites
  // the record's rectangles with its next request before this output is committed.
  VRect m_lastOut{0, 0, 0, 0};
  // An upper plane below the lower one means that no output is pending.
  int32_t m_lastOutLo = 0, m_lastOutHi = -1, m_lastOutRowBytes = 0;
  int32_t m_advanceCalls = 0;
  int64_t m_pixelsRead = 0;
  std::vector<VRect> m_outRects;
};

HostRun *HostRun::current = nullptr;

// Lets the plug-in ask for data in the middle of a selector, through the same path as the host's
// own hand-over after Start and Continue. Outside a run the answer is an error.
int16_t onAdvanceState() {
  return HostRun::current != nullptr ? HostRun::current->advance() : kHostErrWrongData;
}

void onProgress(int32_t done, int32_t total) {
  say("progress: %d/%d\n", static_cast<int>(done), static_cast<int>(total));
}

// Where the property callback finds the version, EXIF and XMP; set at the start of runTestHost.
const TestHostOptions *g_options = nullptr;

// Answers 0 with the value or -1, and logs either outcome. Numbers go out through `simple`, data
// blocks through a new handle in `complex`.
int16_t onGetProperty(uint32_t signature, uint32_t key, int32_t index, intptr_t *simple, Handle *complex) {
  const std::string name = codeText(signature) + "/" + codeText(key);
  if (signature != kPhotoshopSignature || index != 0 || g_options == nullptr) {
    say("property: %s missing\n", name.c_str());
    return -1;
  }
  // The version goes into the upper 16 bits: 25 becomes 1638400. A configured version of 0 plays a
  // host that cannot tell its version.
  if (key == kPropVersion) {
    if (g_options->hostVersion == 0 || simple == nullptr) {
      say("property: %s failed\n", name.c_str());
      return -1;
    }
    *simple = static_cast<intptr_t>(static_cast<uint32_t>(g_options->hostVersion) << 16);
    say("property: %s value: %d\n", name.c_str(), static_cast<int>(g_options->hostVersion));
    return 0;
  }
  const bool exif = key == kPropExif && g_options->haveExif;
  const bool xmp = key == kPropXmp && g_options->haveXmp;
  if ((!exif && !xmp) || complex == nullptr) {
    say("property: %s missing\n", name.c_str());
    return -1;
  }
  // The handle is entered in the books like those the plug-in makes itself, so the plug-in can
  // dispose of it through the handle suite.
  const size_t size = exif ? g_options->exif.size() : g_options->xmp.size();
  *complex = newHandle(static_cast<int32_t>(size));
  // An empty block (an EXIF segment of its identifier alone) has no bytes to copy, and maybe no pointer.
  if (size > 0) {
    std::memcpy(**complex, exif ? static_cast<const void *>(g_options->exif.data()) : g_options->xmp.data(), size);
  }
  say("property: %s size: %zu\n", name.c_str(), size);
  return 0;
}

// Fills the record from the source and the options; it has to run before the first selector that
// receives the record.
void HostRun::setUpRecord() {
  const bool gray = m_source.colourSamples() == 1;
  const int32_t bytes = m_source.bytesPerSample;
  m_record.hostSig = m_options.hostSig;
  // The mode follows sample depth and colour, so grey with alpha still counts as grey.
  m_record.imageMode = bytes == 1   ? (gray ? plugInModeGrayScale : plugInModeRGBColor)
                       : bytes == 2 ? (gray ? plugInModeGray16 : plugInModeRGB48)
                                    : (gray ? plugInModeGray32 : plugInModeRGB96);
  // Without transparency the alpha plane is hidden: an RGBA picture then reports 3 planes, and
  // advance refuses a request for plane 3.
  m_record.planes = static_cast<int16_t>(m_options.noTransparency ? m_source.colourSamples() : m_source.samples);
  m_record.maxSpace = static_cast<int32_t>(m_options.maxSpace);
  const VRect whole{0, 0, m_source.height, m_source.width};
  const VRect filter = m_options.haveFilterRect ? VRect{m_options.filterTop, m_options.filterLeft,
                                                        m_options.filterBottom, m_options.filterRight}
                                                : whole;
  // These fields have only 16 bits, so a side of 40000 would appear as -25536; the big-document
  // block below carries the full values.
  m_record.imageSize = {static_cast<int16_t>(m_source.height), static_cast<int16_t>(m_source.width)};
  m_record.filterRect = {static_cast<int16_t>(filter.top), static_cast<int16_t>(filter.left),
                         static_cast<int16_t>(filter.bottom), static_cast<int16_t>(filter.right)};
  m_bigDoc.imageSize32 = {m_source.height, m_source.width};
  m_bigDoc.filterRect32 = filter;
  m_record.haveMask = m_mask != nullptr ? 1 : 0;
  m_record.advanceState = onAdvanceState;
  m_record.progressProc = onProgress;
  m_propertyProcs = {1, onGetProperty};
  m_handleProcs = {1, newHandle, disposeHandle, handleSize, lockHandle, unlockHandle};
  m_basic = {allocateBlock, freeBlock};
  // A suite switched off in the options is passed as null, as by a host that does not offer it.
  m_record.propertyProcs = m_options.noPropertySuite ? nullptr : &m_propertyProcs;
  m_record.handleProcs = m_options.noHandleSuite ? nullptr : &m_handleProcs;
  m_record.sSPBasic = m_options.noBasicSuite ? nullptr : &m_basic;
  m_record.bigDocumentData = m_options.noBigDoc ? nullptr : &m_bigDoc;
}

// 32-bit coordinates need all three: the block is offered, the host signature allows them and the
// plug-in has set its flag. The plug-in may set the flag during a selector, so it is evaluated
// again for each rectangle read.
bool HostRun::uses32() const {
  return m_record.bigDocumentData != nullptr && m_record.hostSig != kHostSigNo32BitCoordinates &&
         m_bigDoc.PluginUsing32BitCoordinates != 0;
}

VRect HostRun::readRect(const PSRect &r16, const VRect &r32) const {
  return uses32() ? r32 : VRect{r16.top, r16.left, r16.bottom, r16.right};
}

// Tests only the outer bounds; advance asks this only for rectangles it has found to be non-empty.
bool HostRun::insideImage(const VRect &r) const {
  return r.top >= 0 && r.left >= 0 && r.bottom <= m_source.height && r.right <= m_source.width;
}

// The plug-in ends its run by leaving all three rectangles empty, which is what stops the loop in
// runFilter.
bool HostRun::rectsEmpty() const {
  auto empty = [](const VRect &r) { return r.bottom <= r.top || r.right <= r.left; };
  return empty(readRect(m_record.inRect, m_bigDoc.inRect32)) && empty(readRect(m_record.outRect, m_bigDoc.outRect32)) &&
         empty(readRect(m_record.maskRect, m_bigDoc.maskRect32));
}

// Selection blending as a host applies it: 0 keeps the source, 255 takes the output.
void HostRun::blendSample(size_t at, const uint8_t *out, uint8_t m) {
  // One byte offset serves both pictures, as the result has the source's layout. Blending against
  // the source rather than the current result keeps repeated writes to a pixel from adding up.
  const uint8_t *src = m_source.pixels.data() + at;
  uint8_t *dst = m_result.pixels.data() + at;
  // The integer cases add 127 to round to the nearest value: output 200 over source 100 at mask
  // 128 gives 38427 / 255 = 150.
  switch (m_source.bytesPerSample) {
  case 1:
    *dst = static_cast<uint8_t>((uint32_t{*out} * m + uint32_t{*src} * (255u - m) + 127u) / 255u);
    break;
  case 2: {
    uint16_t o, s;
    std::memcpy(&o, out, 2);
    std::memcpy(&s, src, 2);
    const auto v = static_cast<uint16_t>((uint32_t{o} * m + uint32_t{s} * (255u - m) + 127u) / 255u);
    std::memcpy(dst, &v, 2);
    break;
  }
  default: {
    float o, s;
    std::memcpy(&o, out, 4);
    std::memcpy(&s, src, 4);
    // The two end values bypass the arithmetic, so they keep the exact bits and a NaN on the
    // unused side cannot spread.
    const float v = m == 255 ? o : m == 0 ? s : o * (m / 255.0f) + s * (1.0f - m / 255.0f);
    std::memcpy(dst, &v, 4);
    break;
  }
  }
}

// Blends the last output buffer into the result, using the geometry saved when it was handed out.
// Only advance calls it, so the final tile reaches the result through the advance after the last
// Continue.
void HostRun::commit() {
  if (m_out.empty() || m_lastOutHi < m_lastOutLo) {
    return;
  }
  const int32_t bps = m_source.bytesPerSample;
  const int32_t planes = m_lastOutHi - m_lastOutLo + 1;
  for (int32_t y = m_lastOut.top; y < m_lastOut.bottom; ++y) {
    for (int32_t x = m_lastOut.left; x < m_lastOut.right; ++x) {
      // One byte per pixel at image coordinates, which is why runTestHost insists on an 8-bit grey
      // mask of the image's size. Without a mask everything is fully selected.
      const uint8_t m = m_mask != nullptr ? m_mask->pixels[static_cast<size_t>(y) * m_mask->width + x] : 255;
      const uint8_t *out = m_out.data() + static_cast<size_t>(y - m_lastOut.top) * m_lastOutRowBytes +
                           static_cast<size_t>(x - m_lastOut.left) * planes * bps;
      for (int32_t p = 0; p < planes; ++p) {
        // The buffer holds only the requested planes but the picture holds all samples: with
        // planes 1 to 2 of 16-bit RGB, the buffer's first plane lands 2 bytes into the pixel.
        const size_t at = (static_cast<size_t>(y) * m_source.width + x) * m_source.samples * bps +
                          static_cast<size_t>(m_lastOutLo + p) * bps;
        blendSample(at, out + p * bps, m);
      }
    }
  }
}

// Rows are padded by three bytes so that plug-ins meet unaligned samples and rowBytes > width × stride.
void HostRun::fill(const VRect &rect, int32_t lo, int32_t hi, const HostPicture &from, std::vector<uint8_t> &buffer,
                   int32_t &rowBytes) {
  const int32_t bps = from.bytesPerSample;
  const int32_t planes = hi - lo + 1;
  const int32_t width = rect.right - rect.left;
  // Ten pixels of 16-bit RGB take 60 bytes, so a row is 63 and the second row starts at an odd
  // offset.
  rowBytes = width * planes * bps + 3;
  // Zeroing keeps the padding bytes the same from run to run.
  buffer.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(rect.bottom - rect.top), 0);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const uint8_t *src = from.pixels.data() + (static_cast<size_t>(y) * from.width + x) * from.samples * bps +
                           static_cast<size_t>(lo) * bps;
      std::memcpy(buffer.data() + static_cast<size_t>(y - rect.top) * rowBytes +
                      static_cast<size_t>(x - rect.left) * planes * bps,
                  src, static_cast<size_t>(planes * bps));
    }
  }
}

// Serves one request: commits the previous output, then reads the rectangles, checks them and
// fills the buffers asked for. Returns 0 or a host error; the commit comes first because the new
// output replaces the buffer.
int16_t HostRun::advance() {
  commit();
  // Marks the output as taken, so a refused request or one without output leaves nothing for the
  // next advance to commit again.
  m_out.clear();
  m_lastOutHi = -1;
  // A refused or partly empty request must not leave the plug-in with pointers from the previous
  // one.
  m_record.inData = m_record.outData = m_record.maskData = nullptr;
  ++m_advanceCalls;
  // The caller's hook gets the call number, counting from 1, after the previous output is
  // committed and before the new request is read.
  if (m_options.onAdvance != nullptr) {
    m_options.onAdvance(m_advanceCalls);
  }
  const VRect in = readRect(m_record.inRect, m_bigDoc.inRect32);
  const VRect out = readRect(m_record.outRect, m_bigDoc.outRect32);
  const VRect mask = readRect(m_record.maskRect, m_bigDoc.maskRect32);
  say("advance: in=%s out=%s mask=%s\n", rectText(in).c_str(), rectText(out).c_str(), rectText(mask).c_str());
  // Refuses from the given call onwards, not just once. The plug-in's own advance calls count as
  // well as the host's.
  if (m_options.refuseData > 0 && m_advanceCalls >= m_options.refuseData) {
    say("advance: refused\n");
    return kHostErrWrongData;
  }
  // Plays a host that reports success but supplies no data: the pointers stay null.
  if (m_options.nullData > 0 && m_advanceCalls >= m_options.nullData) {
    say("advance: null data\n");
    return 0;
  }
  // The upper plane is inclusive: with 3 planes, 0 to 2 is accepted and 0 to 3 is not.
  auto planesOk = [&](int16_t lo, int16_t hi) { return lo >= 0 && hi >= lo && hi < m_record.planes; };
  const bool inWanted = in.bottom > in.top && in.right > in.left;
  const bool outWanted = out.bottom > out.top && out.right > out.left;
  // A mask request without a mask is ignored rather than refused; the plug-in finds a null mask
  // pointer.
  const bool maskWanted = mask.bottom > mask.top && mask.right > mask.left && m_mask != nullptr;
  if ((inWanted && (!insideImage(in) || !planesOk(m_record.inLoPlane, m_record.inHiPlane))) ||
      (outWanted && (!insideImage(out) || !planesOk(m_record.outLoPlane, m_record.outHiPlane))) ||
      (maskWanted && !insideImage(mask))) {
    say("advance: bad request\n");
    return kHostErrWrongData;
  }
  if (inWanted) {
    // Counts pixels, not samples, and counts a pixel again each time it is requested.
    m_pixelsRead += int64_t{in.right - in.left} * (in.bottom - in.top);
    // Input always comes from the untouched source, so a tile never sees the filtered output of
    // its neighbours.
    fill(in, m_record.inLoPlane, m_record.inHiPlane, m_source, m_in, m_record.inRowBytes);
    m_record.inData = m_in.data();
  }
  if (outWanted) {
    // The output buffer starts with the current result, so the plug-in can read what earlier tiles
    // have written there.
    fill(out, m_record.outLoPlane, m_record.outHiPlane, m_result, m_out, m_record.outRowBytes);
    m_record.outData = m_out.data();
    m_lastOut = out;
    m_lastOutLo = m_record.outLoPlane;
    m_lastOutHi = m_record.outHiPlane;
    m_lastOutRowBytes = m_record.outRowBytes;
    m_outRects.push_back(out);
  }
  if (maskWanted) {
    fill(mask, 0, 0, *m_mask, m_maskBuffer, m_record.maskRowBytes);
    m_record.maskData = m_maskBuffer.data();
  }
  return 0;
}

// Counts how often each pixel was requested for output and compares that with the filter
// rectangle. Tiles over columns 0 to 59 and 50 to 89 of a rectangle 100 wide leave gaps at 90 to
// 99 and overlap at 50 to 59.
std::string HostRun::coverageText() const {
  const VRect filter{m_record.filterRect.top, m_record.filterRect.left, m_record.filterRect.bottom,
                     m_record.filterRect.right};
  // The 32-bit rectangle is preferred whenever the record carries it, even if the plug-in works in
  // 16 bits, because large pictures only fit there.
  const VRect f = uses32() || m_record.bigDocumentData != nullptr ? m_bigDoc.filterRect32 : filter;
  std::vector<uint8_t> count(static_cast<size_t>(m_source.width) * static_cast<size_t>(m_source.height), 0);
  bool outside = false;
  // The rectangles may lie beyond the image (a refused filter rectangle): only the image is counted.
  const auto inImage = [this](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < m_source.width && y < m_source.height; };
  for (const VRect &r : m_outRects) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      for (int32_t x = r.left; x < r.right; ++x) {
        if (y < f.top || y >= f.bottom || x < f.left || x >= f.right) {
          outside = true;
        }
        if (!inImage(x, y)) {
          outside = true;
          continue;
        }
        uint8_t &c = count[static_cast<size_t>(y) * m_source.width + x];
        // Stops at 2: that is enough to show an overlap and keeps the byte from wrapping.
        c = static_cast<uint8_t>(std::min(c + 1, 2));
      }
    }
  }
  bool gaps = false, overlaps = false;
  for (int32_t y = f.top; y < f.bottom; ++y) {
    for (int32_t x = f.left; x < f.right; ++x) {
      // A part of the filter rectangle beyond the image counts as a gap.
      const uint8_t c = inImage(x, y) ? count[static_cast<size_t>(y) * m_source.width + x] : 0;
      gaps = gaps || c == 0;
      overlaps = overlaps || c > 1;
    }
  }
  if (!gaps && !overlaps && !outside) {
    return "exact";
  }
  return std::string(gaps ? "gaps " : "") + (overlaps ? "overlaps " : "") + (outside ? "outside" : "");
}

// Sample k of pixel (x, y) in host units.
double sampleAt(const HostPicture &p, int32_t x, int32_t y, int32_t k) {
  const size_t at = ((static_cast<size_t>(y) * p.width + x) * p.samples + k) * p.bytesPerSample;
  if (p.bytesPerSample == 1) {
    return p.pixels[at];
  }
  if (p.bytesPerSample == 2) {
    uint16_t v;
    std::memcpy(&v, &p.pixels[at], 2);
    return v;
  }
  float f;
  std::memcpy(&f, &p.pixels[at], 4);
  return f;
}

// Population deviation of one sample over the patch: the values 2 and 4 have mean 3 and mean
// square 10, which gives 1. The caller has to make sure the patch lies inside the picture.
double patchDeviation(const HostPicture &p, const NoisePatch &patch, int32_t k) {
  double sum = 0.0, squares = 0.0;
  int64_t n = 0;
  for (int32_t y = patch.top; y < patch.top + patch.height; ++y) {
    for (int32_t x = patch.left; x < patch.left + patch.width; ++x) {
      const double v = sampleAt(p, x, y, k);
      sum += v;
      squares += v * v;
      ++n;
    }
  }
  if (n < 2) {
    return 0.0;
  }
  const double mean = sum / n;
  // Rounding can push the variance of a flat patch slightly below zero, which would make the root
  // NaN.
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Prints the deviation per colour before and after the filter, and the worst ratio of the two: 80
// before and 20 after gives 0.25. Alpha is left out.
void reportNoisePatches(const TestHostOptions &options, const HostPicture &before, const HostPicture &after) {
  std::vector<NoisePatch> patches;
  std::string error;
  if (!readNoisePatches(options.noisePatches, patches, error)) {
    say("error: %s\n", error.c_str());
    return;
  }
  double worst = 0.0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const NoisePatch &patch = patches[i];
    if (patch.left < 0 || patch.top < 0 || patch.width <= 0 || patch.height <= 0 ||
        patch.left + patch.width > before.width || patch.top + patch.height > before.height) {
      say("noise-patch: %zu outside the image\n", i);
      continue;
    }
    std::string line = "noise-patch: " + std::to_string(i) + " before:";
    std::string tail = " after:";
    for (int32_t k = 0; k < before.colourSamples(); ++k) {
      const double b = patchDeviation(before, patch, k);
      const double a = patchDeviation(after, patch, k);
      char text[64];
      std::snprintf(text, sizeof text, " %.2f", b);
      line += text;
      std::snprintf(text, sizeof text, " %.2f", a);
      tail += text;
      // A patch with no deviation before has no ratio and counts as 1.
      worst = std::max(worst, b > 0.0 ? a / b : 1.0);
    }
    say("%s%s\n", line.c_str(), tail.c_str());
  }
  say("noise-ratio-worst: %.3f\n", worst);
}

// Prints the largest difference of any sample, alpha included, in host units. The layouts must
// match first, because both pictures are read at the same coordinates and sample index.
void reportDifference(const TestHostOptions &options, const HostPicture &result) {
  HostPicture other;
  std::string error;
  if (!readHostTiff(options.compare, other, error)) {
    say("error: %s\n", error.c_str());
    return;
  }
  if (other.width != result.width || other.height != result.height || other.samples != result.samples ||
      other.bytesPerSample != result.bytesPerSample) {
    say("max-difference: layout differs\n");
    return;
  }
  double largest = 0.0;
  for (int32_t y = 0; y < result.height; ++y) {
    for (int32_t x = 0; x < result.width; ++x) {
      for (int32_t k = 0; k < result.samples; ++k) {
        largest = std::max(largest, std::fabs(sampleAt(result, x, y, k) - sampleAt(other, x, y, k)));
      }
    }
  }
  say("max-difference: %g\n", largest);
}

// Loads the plug-in and looks up its PluginMain. A failure of either step leaves the entry null,
// with the reason available from dlerror.
class PluginLibrary {
public:
  explicit PluginLibrary(const std::string &path) {
    // RTLD_NOW: a missing symbol shows here, not in the middle of a run.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle != nullptr) {
      m_entry = reinterpret_cast<PluginMainFn>(dlsym(m_handle, "PluginMain"));
    }
  }
  // Never closed: the plug-in's exit handler runs at process exit.
  PluginMainFn entry() const { return m_entry; }

private:
  void *m_handle = nullptr;
  PluginMainFn m_entry = nullptr;
};

// Merges the given settings into the store file the plug-in will read, keeping its other lines.
// Must run after setUpEnvironment, since the path depends on the variables set there.
bool writeSettings(const TestHostOptions &options, std::string &error) {
  if (options.settings.empty()) {
    return true;
  }
  std::string path;
  if (!options.portable.empty()) {
    path = options.portable + "/Settings.ini";
  } else {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    const std::string base = config != nullptr && *config != '\0' ? config : std::string(home ? home : ".") + "/.config";
    std::error_code ignored; // a folder that cannot be made shows as the write's own error below
    std::filesystem::create_directories(base + "/Tarnwick", ignored);
    path = base + "/Tarnwick/ZoltImage8-PS.conf";
  }
  std::ifstream in(path);
  // A store that does not exist yet simply reads as empty text.
  std::stringstream old;
  old << in.rdbuf();
  std::string text = old.str();
  std::string lines;
  for (const auto &[key, value] : options.settings) {
    lines += key + "=\"" + value + "\"\n";
    // A key given again replaces the stored line: a store keeps the last of two equal keys.
    const std::string line = "\n" + key + "=";
    // The newline in front ties the match to the start of a line, so a key that merely ends in
    // this name is left alone. Erasing begins after that newline and takes the line's own:
    // "\nA=1\nB=2" becomes "\nB=2" for key A.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line)) {
      const size_t end = text.find('\n', at + 1);
      text.erase(at + 1, end == std::string::npos ? std::string::npos : end - at);
    }
  }
  const size_t general = text.find("[General]\n");
  if (general == std::string::npos) {
    text = "[General]\n" + lines + text;
  } else {
    // The offset 10 is the length of the section header with its newline, so the new lines become
    // the first of that section.
    text.insert(general + 10, lines);
  }
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) {
    error = "cannot write settings to " + path;
    return false;
  }
  return true;
}

// Passes the options to the plug-in through the process environment, replacing existing values. It
// has to run before the plug-in is loaded, and nothing here clears the variables afterwards.
void setUpEnvironment(const TestHostOptions &options) {
  if (!options.home.empty()) {
    setenv("HOME", options.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (options.home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (options.home + "/.local/share").c_str(), 1);
  }
  if (!options.portable.empty()) {
    setenv("ZI8PS_PATH", options.portable.c_str(), 1);
  }
  if (options.autoAnswer) {
    setenv("ZI_TEST_AUTO_ANSWER", "1", 1);
  }
  // Also an empty script: it stands for the automatic answers and the window's default end.
  if (options.haveDialogScript) {
    setenv("ZI_EDITOR_SCRIPT", options.dialogScript.c_str(), 1);
    // A scripted run is unattended too: its update checks stay on this machine like --auto-answer's.
    setenv("ZI_TEST_AUTO_ANSWER", "1", 1);
  }
  if (options.reportSetUp) {
    setenv("ZI_TEST_REPORT_SET_UP", "1", 1);
  }
}

// The picture used when no input is given: 64 x 64 in 8-bit RGB with a repeating pattern. Bytes
// step by 7 and wrap at 256, so byte 37 is 259 - 256 = 3.
HostPicture syntheticPicture() {
  HostPicture picture;
  picture.width = 64;
  picture.height = 64;
  picture.samples = 3;
  picture.bytesPerSample = 1;
  picture.pixels.resize(static_cast<size_t>(picture.rowBytes() * picture.height));
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<uint8_t>(i * 7);
  }
  return picture;
}

// Sends one selector and logs its result; a non-zero result turns `allOk` false for good. The
// plug-in's data word starts at 0 in each call, so nothing stored there carries over to the next
// selector.
int16_t call(PluginMainFn entry, int32_t selector, void *block, bool &allOk) {
  int16_t result = 0;
  intptr_t data = 0;
  entry(static_cast<int16_t>(selector), block, &data, &result);
  const char *name = selectorName(selector);
  if (name != nullptr) {
    say("selector: %s result: %d\n", name, static_cast<int>(result));
  } else {
    say("selector: %d result: %d\n", static_cast<int>(selector), static_cast<int>(result));
  }
  // Flushed after each selector, so the lines so far are not lost if the plug-in crashes in the
  // next one.
  std::fflush(stdout);
  allOk = allOk && result == 0;
  return result;
}

// One filter run from Parameters or Prepare to Finish.
void runFilter(PluginMainFn entry, HostRun &run, const TestHostOptions &options, bool &allOk, bool &wrote) {
  // The same record goes through the whole run, so what the plug-in changes in one selector is
  // there in the next.
  FilterRecord &record = run.record();
  if (options.dialog) {
    call(entry, filterSelectorParameters, &record, allOk);
  }
  // Kept for the log line, since Prepare may change the value in the record.
  const int32_t maxSpace = record.maxSpace;
  // A failed Prepare ends the run here, without a Finish.
  if (call(entry, filterSelectorPrepare, &record, allOk) != 0) {
    return;
  }
  say("maxSpace: %d -> %d\n", static_cast<int>(maxSpace), static_cast<int>(record.maxSpace));
  bool ok = call(entry, filterSelectorStart, &record, allOk) == 0;
  // Pixels can have been read by now only through the plug-in's own advance calls, as the host's
  // first hand-over is still to come.
  say("pixels-before-first-tile: %lld\n", static_cast<long long>(run.pixelsRead()));
  // A runaway plug-in that never ends its requests must not hang the host.
  constexpr int kMaxContinueCalls = 1000000;
  int continues = 0;
  // The host's own hand-over after Start and Continue; a refusal stops the run as a failure.
  auto handOver = [&] {
    if (run.advance() != 0) {
      say("run: stopped by the host\n");
      allOk = false;
      return false;
    }
    return true;
  };
  // Answers the request that Start left in the record, so the first Continue finds its data in
  // place.
  if (ok) {
    ok = handOver();
  }
  // The rectangles are tested after the hand-over, so when they are empty the last tile has
  // already been committed.
  while (ok && !run.rectsEmpty() && continues < kMaxContinueCalls) {
    ok = call(entry, filterSelectorContinue, &record, allOk) == 0;
    ++continues;
    // Taken once in the process, at the first Continue of all, while the byte total below is taken
    // anew in each run.
    if (books().afterFirstTile < 0) {
      books().afterFirstTile = static_cast<int64_t>(books().blocks.size());
    }
    if (continues == 1) {
      books().allocatedBytesAtFirstTile = books().allocatedBytes;
    }
    if (ok) {
      ok = handOver();
    }
  }
  // Shows how much the plug-in still allocates once it is past its first tile. The mark is reset
  // so that a repeated run measures from its own first tile.
  if (books().allocatedBytesAtFirstTile >= 0) {
    say("host-bytes-after-first-tile: %lld\n",
        static_cast<long long>(books().allocatedBytes - books().allocatedBytesAtFirstTile));
    books().allocatedBytesAtFirstTile = -1;
  }
  // Finish is sent even after a failed Start, a failed Continue or a stop by the host, giving the
  // plug-in the chance to clean up.
  call(entry, filterSelectorFinish, &record, allOk);
  say("tiles: %zu continues: %d coverage: %s\n", run.outRequests(), continues, run.coverageText().c_str());
  say("result-differs: %s\n", run.result().pixels != run.source().pixels ? "yes" : "no");
  if (ok && !options.noisePatches.empty()) {
    reportNoisePatches(options, run.source(), run.result());
  }
  if (ok && !options.compare.empty()) {
    reportDifference(options, run.result());
  }
  // Of several repeats only the first successful one writes the file, since `wrote` belongs to the
  // caller and outlives the run.
  if (ok && !options.output.empty() && !wrote) {
    std::string error;
    if (!writeHostTiff(options.output, run.result(), error)) {
      say("error: %s\n", error.c_str());
      allOk = false;
      return;
    }
    say("output: %s\n", options.output.c_str());
    wrote = true;
  }
}

} // namespace

// Returns 0 when all went well, 1 when a selector or the run failed and 2 when the set-up did.
// Options and transcript are used through globals, so both must stay alive during the call.
int runTestHost(const TestHostOptions &options) {
  g_options = &options;
  g_transcript = options.transcript;
  g_quiet = options.quiet && options.transcript != nullptr;
  // Making the sample is a job of its own: it needs no plug-in and ends here.
  if (!options.makeSample.empty()) {
    std::string error;
    if (!writeSampleFiles(options.makeSample, error, options.sampleWidth, options.sampleHeight)) {
      say("error: %s\n", error.c_str());
      return 2;
    }
    say("sample: %s\n", options.makeSample.c_str());
    return 0;
  }
  // The books outlive this call, so the limit is set anew each time while the totals keep growing
  // across in-process runs.
  books().limit = options.hostBlockLimit;
  HostPicture source = syntheticPicture();
  HostPicture mask;
  std::string error;
  if (!options.input.empty() && !readHostTiff(options.input, source, error)) {
    say("error: %s\n", error.c_str());
    return 2;
  }
  if (!options.mask.empty()) {
    if (!readHostTiff(options.mask, mask, error)) {
      say("error: %s\n", error.c_str());
      return 2;
    }
    if (mask.samples != 1 || mask.bytesPerSample != 1 || mask.width != source.width || mask.height != source.height) {
      say("error: the mask must be 8-bit grey of the image's size\n");
      return 2;
    }
  }
  // A portable folder that is not there yet is made, so the plug-in finds its portable store.
  if (!options.portable.empty()) {
    std::error_code failed;
    std::filesystem::create_directories(options.portable, failed);
    if (failed || !std::filesystem::is_directory(options.portable)) {
      say("error: cannot create the portable folder %s\n", options.portable.c_str());
      return 2;
    }
  }
  // The order matters: the settings path is derived from these variables, and the plug-in must
  // find both the variables and the file when it loads.
  setUpEnvironment(options);
  if (!writeSettings(options, error)) {
    say("error: %s\n", error.c_str());
    return 2;
  }
  // An entry supplied by the caller runs in-process: no library is loaded and no report at exit is
  // registered.
  PluginMainFn entry = options.entry;
  if (entry == nullptr) {
    // Registered before the plug-in loads, so it runs after the plug-in's own exit handlers.
    std::atexit([] {
      std::printf("host-blocks-at-exit: live: %lld\n", static_cast<long long>(books().blocks.size()));
      std::fflush(stdout);
    });
    static const PluginLibrary *library = nullptr;
    library = new PluginLibrary(options.plugin);
    entry = library->entry();
    if (entry == nullptr) {
      say("error: cannot load %s: %s\n", options.plugin.c_str(), dlerror());
      return 2;
    }
  }
  bool allOk = true;
  bool wrote = false;
  // The plug-in stays loaded over all repeats, while each one gets a new record and a result that
  // starts again from the unfiltered source.
  for (int32_t i = 0; i < options.repeat; ++i) {
    if (options.about) {
      AboutRecord about{};
      call(entry, filterSelectorAbout, &about, allOk);
    }
    HostRun run(options, source, options.mask.empty() ? nullptr : &mask);
    run.setUpRecord();
    HostRun::current = &run;
    // An explicit list is sent exactly as given, with no hand-over by the host between selectors.
    // About takes its own kind of record; the others share the run's.
    if (!options.selectors.empty()) {
      for (const int32_t selector : options.selectors) {
        AboutRecord about{};
        call(entry, selector, selector == filterSelectorAbout ? static_cast<void *>(&about) : &run.record(),
             allOk);
      }
      if (!options.noBigDoc) {
        say("bigdoc-flag: %d\n", static_cast<int>(run.record().bigDocumentData->PluginUsing32BitCoordinates));
      }
    } else if (!options.input.empty() || options.about == false) {
      runFilter(entry, run, options, allOk, wrote);
    }
    // Cleared before the run is destroyed, so a late advance request gets an error instead of
    // reaching a dead object.
    HostRun::current = nullptr;
  }
  const HostBooks &b = books();
  // Live blocks here are those the plug-in still holds after its last selector; what it frees in
  // its exit handler shows only in the report at exit.
  say("host-blocks: allocated: %lld freed: %lld live: %lld peak: %lld peak-bytes: %lld after-first-tile: %lld\n",
              static_cast<long long>(b.allocated), static_cast<long long>(b.freed),
              static_cast<long long>(b.blocks.size()), static_cast<long long>(b.peakBlocks),
              static_cast<long long>(b.peakBytes), static_cast<long long>(b.afterFirstTile));
  std::fflush(stdout);
  // The transcript belongs to the caller and may be gone once this returns, so later lines, such
  // as a block freed wrongly at exit, must not be appended to it.
  g_transcript = nullptr;
  g_quiet = false;
  return allOk ? 0 : 1;
}
