// Unpacking the kernel images with the LZMA SDK's one-call decoder.
#include "engine/gpu/GPUImages.h"

extern "C" {
#include <lzma/LzmaDec.h>
}

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// No image comes near this; a damaged header cannot make the decoder allocate more.
constexpr uint32_t kMaxUnpackedBytes = 256u << 20;

std::atomic<uint64_t> g_unpacks{0};

void *allocate(void *, size_t size) {
  return std::malloc(size);
}
void release(void *, void *address) {
  std::free(address);
}
ISzAlloc g_alloc = {allocate, release};

uint32_t u32At(const unsigned char *bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

uint32_t gpuImageUnpackedSize(const unsigned char *image, size_t arraySize) {
  return image != nullptr && arraySize >= kGpuImageHeaderBytes ? u32At(image) : 0;
}

void unpackGPUImage(const unsigned char *image, size_t arraySize, unsigned char *&slot) {
  slot = nullptr;
  if (image == nullptr || arraySize < kGpuImageHeaderBytes)
    return;
  const uint32_t unpacked = u32At(image);
  const uint32_t packed = u32At(image + 4);
  if (unpacked == 0 || unpacked > kMaxUnpackedBytes || packed > arraySize - kGpuImageHeaderBytes)
    return;
  auto *output = new (std::nothrow) unsigned char[unpacked];
  if (output == nullptr)
    return;
  SizeT outputLength = unpacked;
  SizeT inputLength = packed;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes result = LzmaDecode(output, &outputLength, image + kGpuImageHeaderBytes, &inputLength, image + 8, 5,
                                 LZMA_FINISH_END, &status, &g_alloc);
  // An early end mark also returns SZ_OK, with a short output.
  if (result != SZ_OK || outputLength != unpacked || inputLength != packed) {
    delete[] output;
    return;
  }
  g_unpacks.fetch_add(1);
  slot = output;
}

uint64_t gpuImageUnpackCount() {
  return g_unpacks.load();
}
