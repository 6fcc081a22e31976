// The GPU interface that the engine calls, its error code and the per-slot thread record; the GPU
// acceleration layer implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

/// Names device memory: a device buffer handle and an element offset into it. The byte offset is
/// `offset << sizeLog2`. The null view has handle 0 and offset 0. Plain value, copy freely.
struct GPUBufferView {
  uint64_t handle = 0;
  uint64_t offset = 0;
  /// Base-2 logarithm of the element size (2 for floats); set by the caller before a stack push.
  int32_t sizeLog2 = 0;

  uint64_t byteOffset() const { return offset << (static_cast<uint32_t>(sizeLog2) & 63); }
};

/// What went wrong, bits 8-15 of a `GPUError` code. The names are printed in error texts.
enum GPUErrorKind : uint32_t {
  gekSuccess = 0,
  gekNativeError = 1,
  gekNotInitialized = 2,
  gekNoSourceToLoad = 3,
  gekAlreadyInitialized = 4,
  gekNoDeviceFound = 5,
  gekInvalidDeviceRequested = 6,
  gekKernelNotFound = 7,
  gekZMustBeOne = 8,
  gekThreadIsNotInitialized = 9,
  gekUnknownModule = 10,
  gekIncorrectSymbolSize = 11,
  gekUnknownSymbol = 12,
  gekInvalidGPUContext = 13,
  gekGetModuleFailed = 14,
  gekNotSupported = 15,
  gekInitThreadDataFailed = 16,
  gekFreePinnedWithoutAlloc = 17,
  gekOutOfPinnedBuffers = 18,
  gekCouldNotCreateTempFile = 19,
};

/// The exception of GPU failures, thrown by value by the GPU interface and modules; catch by const
/// reference. The 32-bit code packs the device number within its back end (bits 0-6, 127 = no
/// particular device), the API index (bit 7: 0 CUDA, 1 OpenCL), the kind (bits 8-15) and the
/// driver's native code as a signed 16-bit value (bits 16-31, meaningful with `gekNativeError`).
class GPUError : public std::runtime_error {
public:
  static constexpr uint32_t kNoDevice = 127;

  explicit GPUError(uint32_t code, const std::string &message = std::string())
      : std::runtime_error(message), m_code(code) {}

  /// Packs the fields; a device number above 127 is stored as 127, a native code keeps its low 16 bits.
  static constexpr uint32_t makeCode(uint32_t device, uint32_t apiIndex, uint32_t kind, int32_t native = 0) {
    return (device > kNoDevice ? kNoDevice : device) | ((apiIndex & 1u) << 7) | ((kind & 0xFFu) << 8) |
           ((static_cast<uint32_t>(native) & 0xFFFFu) << 16);
  }
  static constexpr uint32_t deviceOf(uint32_t code) { return code & 0x7Fu; }
  static constexpr uint32_t apiIndexOf(uint32_t code) { return (code >> 7) & 1u; }
  static constexpr uint32_t kindOf(uint32_t code) { return (code >> 8) & 0xFFu; }
  static constexpr int32_t nativeOf(uint32_t code) { return static_cast<int16_t>(static_cast<uint16_t>(code >> 16)); }

  uint32_t code() const { return m_code; }
  uint32_t deviceNumber() const { return deviceOf(m_code); }
  uint32_t apiIndex() const { return apiIndexOf(m_code); }
  uint32_t kind() const { return kindOf(m_code); }
  int32_t nativeCode() const { return nativeOf(m_code); }

private:
  uint32_t m_code;
};

/// Bytes of the GPU detection log: detection fills it, the detection log dialog shows it.
constexpr size_t kGpuDetectionLogBytes = 66048;

/// A text of at most `kGpuDetectionLogBytes - 1` bytes, always terminated: appends are cut at the
/// end of the buffer, never written past it. Not thread-safe.
class GPULogText {
public:
  GPULogText() { m_text[0] = '\0'; }
  void clear() {
    m_length = 0;
    m_text[0] = '\0';
  }
  void append(const char *text) { append(text, std::strlen(text)); }
  void append(const char *text, size_t length) {
    size_t room = kGpuDetectionLogBytes - 1 - m_length;
    size_t taken = length < room ? length : room;
    std::memcpy(m_text + m_length, text, taken);
    m_length += taken;
    m_text[m_length] = '\0';
  }
  void append(const std::string &text) { append(text.data(), text.size()); }
  const char *text() const { return m_text; }
  size_t length() const { return m_length; }

private:
  char m_text[kGpuDetectionLogBytes];
  size_t m_length = 0;
};

/// A rectangle of rows for the rect copies: the host side (pointer passed apart) with its x offset
/// in bytes, row offset and row pitch; the device side with its x offset and row offset; the row
/// width in bytes, the device row pitch and the row count. Callers pass the packed row size as
/// both the width and the device pitch.
struct GPUCopyRect {
  uint64_t hostXBytes = 0;
  uint64_t hostRow = 0;
  uint64_t hostPitch = 0;
  uint64_t deviceXBytes = 0;
  uint64_t deviceRow = 0;
  uint64_t widthBytes = 0;
  uint64_t devicePitch = 0;
  uint64_t rows = 0;
};

/// One kind of GPU (CUDA or OpenCL). Every operation acts on the calling thread's current context
/// and stream; implementations keep that state per thread and are otherwise thread-safe. Failures
/// are reported with `reportGPUError` and thrown as `GPUError`. The virtual operations stand in
/// their slot order; the view copies are non-virtual wrappers over the handle forms.
class GPUApi {
public:
  virtual void memcpyHtoD(const void *host, uint64_t handle, uint64_t byteOffset, uint64_t size) = 0;
  virtual void memcpyHtoDRect(const void *host, uint64_t handle, uint64_t byteOffset, const GPUCopyRect &rect) = 0;
  virtual void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void *host, uint64_t size) = 0;
  virtual void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, void *host, const GPUCopyRect &rect) = 0;
  virtual void memcpyDtoD(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                          uint64_t size) = 0;
  virtual void memcpyDtoDRect(uint64_t srcHandle, uint64_t srcOffset, uint64_t dstHandle, uint64_t dstOffset,
                              const GPUCopyRect &rect) = 0;
  /// 0 CUDA, 1 OpenCL.
  virtual int getApiType() = 0;
  virtual uint8_t getDeviceCount() = 0;
  /// True when device `device` can be used. Implementations add their own checks and call this
  /// base part, which appends the device's check lines to `log` and never throws.
  virtual bool testDevice(int device, GPULogText &log) = 0;
  /// Writes name `variant` (0: the name shown everywhere, 1: a second name) into `buffer`, at most
  /// `size` bytes with the terminator.
  virtual void getDeviceName(int device, char *buffer, size_t size, int variant) = 0;
  /// Total and free bytes; free is -1 when the back end cannot tell. `unused` is always -1.
  virtual void getDeviceMemory(int device, int64_t unused, int64_t &total, int64_t &free) = 0;
  virtual int getDeviceVersion(int device) = 0;
  /// The version of the calling thread's current device.
  virtual int getDeviceVersion() = 0;
  virtual int64_t backEndQuery(int64_t what) = 0;
  /// Prepares the back end right after construction, before `getDeviceCount`.
  virtual void init() = 0;
  /// Creates a context on `device` for the calling thread and builds the registered modules' kernels.
  virtual void createContext(int device, int deviceIndex, const char *tempFolder, int unused) = 0;
  /// Makes a saved context current for the calling thread, with the kernels parked under it.
  virtual void acquireContext(uint64_t context) = 0;
  /// Destroys the calling thread's current context and its kernels.
  virtual void destroyContext() = 0;
  /// Detaches the calling thread from its context and returns the handle for `acquireContext`.
  virtual void releaseContext(uint64_t &contextOut, int deviceIndex) = 0;
  virtual uint64_t createStream() = 0;
  virtual void destroyStream(uint64_t stream) = 0;
  virtual void setCurrentStream(uint64_t stream) = 0;
  /// Records an event after the work queued so far; `flags` is always 1.
  virtual uint64_t createEvent(int flags) = 0;
  virtual void destroyEvent(uint64_t *event) = 0;
  virtual void waitAndDestroyEvent(uint64_t *event) = 0;
  virtual double timeBetweenEvents(uint64_t first, uint64_t second) = 0;
  virtual uint64_t getEventTimestamp(uint64_t event) = 0;
  /// Non-zero when the work before the event has completed.
  virtual int getEventStatus(uint64_t event) = 0;
  virtual void waitForGPUEventOnCPU(uint64_t event) = 0;
  virtual bool getByteAddressableStoreSupported() = 0;
  virtual void synchronize() = 0;
  /// Waits unless nothing was queued since the calling thread's last synchronisation.
  virtual void ensureSynchronized() = 0;
  /// A device buffer of `size` bytes. Throws GPUError on failure, so no invalid handle is returned.
  virtual uint64_t mallocGPU(uint64_t size) = 0;
  /// Frees a buffer of `mallocGPU`; may throw GPUError.
  virtual void freeGPU(uint64_t handle) = 0;
  virtual void *mallocPinned(uint64_t size) = 0;
  virtual void freePinned(void *host) = 0;
  /// Registers host memory for direct copies. `host` is on a 4096-byte boundary and `length` a
  /// multiple of 4096. False when the driver refuses; the memory then stays ordinary.
  virtual bool pinMemory(void *host, uint64_t length) = 0;
  /// Undoes a `pinMemory` that returned true.
  virtual void unpinMemory(void *host) = 0;
  virtual bool isRectUploadSupported() = 0;
  virtual bool isRectDownloadSupported() = 0;
  virtual uint64_t getMaxWorkGroupSize() = 0;
  virtual int getCurrentDeviceNumber() = 0;
  /// The driver's text for a native code, or null when it has none.
  virtual const char *getErrorString(int32_t native) = 0;
  virtual ~GPUApi() = default;

  void memcpyHtoD(const void *host, const GPUBufferView &dst, uint64_t size) {
    memcpyHtoD(host, dst.handle, dst.byteOffset(), size);
  }
  void memcpyHtoDRect(const void *host, const GPUBufferView &dst, const GPUCopyRect &rect) {
    memcpyHtoDRect(host, dst.handle, dst.byteOffset(), rect);
  }
  void memcpyDtoH(const GPUBufferView &src, void *host, uint64_t size) {
    memcpyDtoH(src.handle, src.byteOffset(), host, size);
  }
  void memcpyDtoHRect(const GPUBufferView &src, void *host, const GPUCopyRect &rect) {
    memcpyDtoHRect(src.handle, src.byteOffset(), host, rect);
  }
  void memcpyDtoD(const GPUBufferView &src, const GPUBufferView &dst, uint64_t size) {
    memcpyDtoD(src.handle, src.byteOffset(), dst.handle, dst.byteOffset(), size);
  }
};

/// Index 0 CUDA, index 1 OpenCL; an entry is null while that kind of GPU is not in use. Set by the
/// GPU layer before engine work starts (storage in the foundation).
extern GPUApi *gpuApiTable[2];

/// The GPU manager's `apiIndexOfThread`: 0 or 1 for the calling thread.
using ApiIndexOfThreadFn = int (*)();

/// Installs the GPU manager's lookup (nullptr when there is no manager). Thread-safe.
void setApiIndexOfThreadHook(ApiIndexOfThreadFn hook);

/// The `gpuApiTable` entry that serves the calling thread; index 0 when no manager is installed.
GPUApi *currentGpuApi();

/// True when two views name the same memory: equal handles and element offsets equal in their low
/// 62 bits. Tests an optional view against the null view.
inline bool sameGpuBuffer(const GPUBufferView &a, const GPUBufferView &b) {
  constexpr uint64_t kOffsetMask = (uint64_t{1} << 62) - 1;
  return a.handle == b.handle && ((a.offset ^ b.offset) & kOffsetMask) == 0;
}

/// Launch limits of one device slot's kernels, read by every GPU front end of the slot's thread
/// without a driver query. Built by `createGPUThreadRecord` when a thread first takes the slot;
/// read-only afterwards. Group limits are work-group sizes; fields without a width are 64-bit.
struct GPUThreadRecord {
  int32_t apiIndex;
  uint8_t wideClearAllowed;
  uint64_t clearGroupLimit;
  uint64_t conversionGroupLimit;
  uint64_t planeOpGroupLimit;
  uint64_t sevenPlaneGroupLimit;
  uint64_t absGroupLimit;
  uint64_t addGroupLimit;
  uint64_t blendGroupLimit;
  uint64_t divideGroupLimit;
  uint64_t mathSpareLimit1;
  uint64_t mathSpareLimit2;
  uint64_t reciprocalGroupLimit;
  uint64_t scaleOffsetGroupLimit;
  uint64_t maxGroupLimit;
  uint64_t multiplyScaleAddGroupLimit;
  uint64_t scaleGroupLimit;
  uint64_t multiplyGroupLimit;
  uint64_t scaledSqrtAbsGroupLimit;
  uint64_t sqrtAbsGroupLimit;
  uint64_t clampGroupLimit;
  uint64_t subtractGroupLimit;
  uint64_t attenuateGroupLimit;
  uint64_t attenuateSquaredGroupLimit;
  uint64_t squareGroupLimit;
  uint64_t downsampleGroupLimit;
  uint64_t upsampleGroupLimit;
  uint64_t upsampleVariantGroupLimit;
  uint64_t tileWidth2D;
  uint64_t tileHeight2D;
  uint64_t rowGroupLimit;
  uint64_t rowGroupLimitWide;
  uint64_t directionalGroupLimit;
  uint64_t apiIndexWide;
  /// The byte-store flag: 1 when index planes may hold 1-byte elements.
  uint8_t filterFlag1;
  uint64_t gatherGroupLimit;
  uint64_t directionMaxGroupLimit;
  uint64_t preferPreviousGroupLimit;
  uint64_t temporalMode;
  uint8_t filterFlag2;
  uint64_t filterSpareLimit2;
  uint64_t motionLimit;
  uint64_t motionWord0;
  uint64_t motionWord1;
  uint64_t motionTileHeight;
  uint64_t motionWord2By16;
  uint64_t motionOp19Width;
  uint64_t motionWord19By32;
  uint64_t motionGroupLimit;
  uint8_t cudaVariants;
  uint64_t motionOp22GroupLimit;
  uint64_t motionOp22Width;
  uint64_t motionOp23GroupLimit;
  uint64_t motionOp23Width;
};
