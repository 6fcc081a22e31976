// A GPU interface that passes every call to another one: test wrappers override only the calls they
// record or change.
#pragma once

#include "engine/gpu/GPUApi.h"

// Sends calls on to the `GPUApi` given at construction with arguments, results and handles
// unchanged, so a handle got through the wrapper is the wrapped object's own. A test derives from
// it, overrides the calls of interest and goes on to the wrapped ones through `m`. A call the
// wrapped object makes to one of its own methods does not come back through the wrapper, so an
// override sees just the calls made on the wrapper itself.
class ForwardingGpuApi : public GPUApi {
public:
  // Keeps a reference and takes no ownership: the wrapped object must outlive the wrapper.
  explicit ForwardingGpuApi(GPUApi &inner) : m(inner) {}

  void memcpyHtoD(const void *h, uint64_t b, uint64_t o, uint64_t s) override { m.memcpyHtoD(h, b, o, s); }
  // Plain and rectangular copies are forwarded separately, so a wrapper that counts uploads has to
  // override both this and `memcpyHtoD`.
  void memcpyHtoDRect(const void *h, uint64_t b, uint64_t o, const GPUCopyRect &r) override {
    m.memcpyHtoDRect(h, b, o, r);
  }
  void memcpyDtoH(uint64_t b, uint64_t o, void *h, uint64_t s) override { m.memcpyDtoH(b, o, h, s); }
  void memcpyDtoHRect(uint64_t b, uint64_t o, void *h, const GPUCopyRect &r) override { m.memcpyDtoHRect(b, o, h, r); }
  void memcpyDtoD(uint64_t a, uint64_t ao, uint64_t b, uint64_t bo, uint64_t s) override {
    m.memcpyDtoD(a, ao, b, bo, s);
  }
  void memcpyDtoDRect(uint64_t a, uint64_t ao, uint64_t b, uint64_t bo, const GPUCopyRect &r) override {
    m.memcpyDtoDRect(a, ao, b, bo, r);
  }
  int getApiType() override { return m.getApiType(); }
  uint8_t getDeviceCount() override { return m.getDeviceCount(); }
  bool testDevice(int d, GPULogText &l) override { return m.testDevice(d, l); }
  void getDeviceName(int d, char *b, size_t s, int v) override { m.getDeviceName(d, b, s, v); }
  void getDeviceMemory(int d, int64_t u, int64_t &t, int64_t &f) override { m.getDeviceMemory(d, u, t, f); }
  // A derived class that overrides one of the two overloads hides the other for calls through its
  // own type; calls through `GPUApi` still reach both.
  int getDeviceVersion(int d) override { return m.getDeviceVersion(d); }
  int getDeviceVersion() override { return m.getDeviceVersion(); }
  int64_t backEndQuery(int64_t w) override { return m.backEndQuery(w); }
  void init() override { m.init(); }
  void createContext(int d, int i, const char *t, int u) override { m.createContext(d, i, t, u); }
  void acquireContext(uint64_t c) override { m.acquireContext(c); }
  void destroyContext() override { m.destroyContext(); }
  // `c` goes on by reference, so a change the wrapped object makes to it reaches the caller.
  void releaseContext(uint64_t &c, int i) override { m.releaseContext(c, i); }
  uint64_t createStream() override { return m.createStream(); }
  void destroyStream(uint64_t s) override { m.destroyStream(s); }
  void setCurrentStream(uint64_t s) override { m.setCurrentStream(s); }
  uint64_t createEvent(int f) override { return m.createEvent(f); }
  void destroyEvent(uint64_t *e) override { m.destroyEvent(e); }
  void waitAndDestroyEvent(uint64_t *e) override { m.waitAndDestroyEvent(e); }
  double timeBetweenEvents(uint64_t a, uint64_t b) override { return m.timeBetweenEvents(a, b); }
  uint64_t getEventTimestamp(uint64_t e) override { return m.getEventTimestamp(e); }
  int getEventStatus(uint64_t e) override { return m.getEventStatus(e); }
  void waitForGPUEventOnCPU(uint64_t e) override { m.waitForGPUEventOnCPU(e); }
  bool getByteAddressableStoreSupported() override { return m.getByteAddressableStoreSupported(); }
  void synchronize() override { m.synchronize(); }
  // Not routed through `synchronize`: an override of that one does not see this call.
  void ensureSynchronized() override { m.ensureSynchronized(); }
  uint64_t mallocGPU(uint64_t s) override { return m.mallocGPU(s); }
  void freeGPU(uint64_t h) override { m.freeGPU(h); }
  void *mallocPinned(uint64_t s) override { return m.mallocPinned(s); }
  void freePinned(void *h) override { m.freePinned(h); }
  bool pinMemory(void *h, uint64_t l) override { return m.pinMemory(h, l); }
  void unpinMemory(void *h) override { m.unpinMemory(h); }
  bool isRectUploadSupported() override { return m.isRectUploadSupported(); }
  bool isRectDownloadSupported() override { return m.isRectDownloadSupported(); }
  uint64_t getMaxWorkGroupSize() override { return m.getMaxWorkGroupSize(); }
  int getCurrentDeviceNumber() override { return m.getCurrentDeviceNumber(); }
  const char *getErrorString(int32_t n) override { return m.getErrorString(n); }


protected:
  GPUApi &m;
};
