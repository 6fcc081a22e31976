// The packed kernel images: each embedded one unpacks to exactly its source bytes, damaged ones
// are refused, and threads asking at once unpack each image once.
#include "engine/gpu/GPUImages.h"
#include "engine/gpu/CudaImages.h"
#include "engine/gpu/CudaMathModule.h"
#include "engine/gpu/GPUModuleRegistry.h"
#include "engine/gpu/OpenCLMathModule.h"
#include "tests/support/GpuModuleImages.h"

extern "C" {
#include <lzma/LzmaEnc.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "paths_of_GPUImagesTest.h"

namespace {

// The encoder passes its allocator as the first argument. These functions keep no state, so it
// goes unused.
void *allocate(void *, size_t size) {
  return std::malloc(size);
}
// The encoder may hand in a null address, which free accepts.
void release(void *, void *address) {
  std::free(address);
}
ISzAlloc g_alloc = {allocate, release};

// An image of `data` in the plug-in's format; `claimed` replaces the header's unpacked size.
std::vector<unsigned char> packImage(const std::string &data, bool endMark, uint32_t claimed) {
  CLzmaEncProps props;
  // Sets every property to its default first, so the dictionary size must be assigned after it or
  // it would be lost.
  LzmaEncProps_Init(&props);
  props.dictSize = 1u << 22;
  // Data that does not compress can grow a little. The extra 1024 bytes leave room for that, and
  // the encoder reports an error if the buffer is still too small.
  std::vector<unsigned char> stream(data.size() + 1024);
  // Goes in as the capacity and comes back as the number of bytes written. The same holds for
  // encodedSize.
  SizeT streamSize = stream.size();
  unsigned char encoded[5];
  SizeT encodedSize = 5;
  EXPECT_EQ(SZ_OK, LzmaEncode(stream.data(), &streamSize, reinterpret_cast<const Byte *>(data.data()), data.size(),
                              &props, encoded, &encodedSize, endMark ? 1 : 0, nullptr, &g_alloc, &g_alloc));
  // The header takes 16 bytes: unpacked size at 0, packed size at 4, the five encoder property
  // bytes at 8, and three zero bytes. The stream follows at 16.
  std::vector<unsigned char> image(16, 0);
  const uint32_t packed = uint32_t(streamSize);
  std::memcpy(&image[0], &claimed, 4);
  std::memcpy(&image[4], &packed, 4);
  std::memcpy(&image[8], encoded, 5);
  // Only the bytes written are appended; the unused rest of the buffer would make the array longer
  // than the header says.
  image.insert(image.end(), stream.begin(), stream.begin() + long(streamSize));
  return image;
}

TEST(GPUImages, ARoundTripUnpacksExactlyAndDamagedImagesGiveNothing) {
  std::string data;
  // The numbers run 0, 919, 838 and so on, and repeat after 1000 lines, which gives the encoder
  // both varied text and long matches.
  for (int i = 0; i < 5000; ++i)
    data += "kernel " + std::to_string(i * 7919 % 1000) + ";\n";
  const uint32_t size = uint32_t(data.size());
  std::vector<unsigned char> image = packImage(data, false, size);
  // lc 3, lp 0, pb 2 and a 4 MiB dictionary: 5D 00 00 40 00.
  const unsigned char properties[5] = {0x5D, 0x00, 0x00, 0x40, 0x00};
  // The first byte packs three settings as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 =
  // 0x5D. The other four are the dictionary size, 0x00400000, lowest byte first.
  EXPECT_EQ(0, std::memcmp(properties, &image[8], 5));
  unsigned char *slot = nullptr;
  unpackGPUImage(image.data(), image.size(), slot);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(0, std::memcmp(slot, data.data(), data.size()));
  // The unpacked bytes come in an array the caller owns here, so it is freed with delete[].
  delete[] slot;

  struct Case {
    const char *what;
    std::vector<unsigned char> image;
  };
  // The header still states the full packed size, which is now more than the array holds.
  std::vector<unsigned char> truncated(image.begin(), image.begin() + long(image.size() / 2));
  std::vector<unsigned char> shortArray = image;
  // Twelve bytes end inside the property bytes, so not even the header can be read whole.
  shortArray.resize(12);
  const std::vector<Case> damaged = {
      {"stream cut in half, header unchanged", truncated},
      {"header claims more than the stream holds", packImage(data, false, size + 100)},
      {"an end mark before the claimed size (the decoder's SZ_OK)", packImage(data, true, size + 100)},
      {"array shorter than the header", shortArray},
  };
  for (const Case &c : damaged) {
    // Starts as a non-null address that is never read through. A null afterwards therefore proves
    // that the call cleared the slot itself.
    unsigned char *damagedSlot = reinterpret_cast<unsigned char *>(&slot);
    unpackGPUImage(c.image.data(), c.image.size(), damagedSlot);
    EXPECT_EQ(nullptr, damagedSlot) << c.what;
  }
}

TEST(GPUImages, TheOpenCLImageIsTheMagicAndTheModuleSource) {
  registerOpenCLMathModule();
  GPUModuleRegistry<OpenCLModuleCallbacks> &registry = openCLModuleRegistry();
  // Guards the index below: with an empty registry, count - 1 would be -1.
  ASSERT_GT(registry.count, 0);
  // Takes the last entry as the one just registered, so modules registered earlier do not matter.
  const OpenCLModuleCallbacks math = registry.entries[registry.count - 1];
  const void *image = nullptr;
  size_t size = 0;
  ASSERT_TRUE(math.getOpenCLBinary("LLVMIR_addr64", image, size));
  const std::string expected = "ZICLSRC1" + fileText(ZI_KERNEL_HEADER) + "\n" + fileText(ZI_MATH_KERNEL_SOURCE) + "\n";
  EXPECT_EQ(expected, std::string(static_cast<const char *>(image), size));
  const void *other = nullptr;
  ASSERT_TRUE(math.getOpenCLBinary("LLVMIR_addr32", other, size));
  // Pointer equality, not just equal bytes: both address sizes are served from one unpacked image.
  EXPECT_EQ(image, other);
  // Both outputs still hold the values of the successful call above, so the null and the 0 below
  // show that a refusal resets them.
  EXPECT_FALSE(math.getOpenCLBinary("LLVMIR_addr16", other, size));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(0u, size);
  unregisterOpenCLMathModule();
}

TEST(GPUImages, EachCudaImageIsItsFatbin) {
  registerCudaMathModule();
  for (int i = 0; i < kCudaMathImageCount; ++i) {
    const CudaImageEntry &entry = kCudaMathImages[i];
    // An entry may have no image in this build; there is nothing to compare for it.
    if (entry.image == nullptr)
      continue;
    const void *image = nullptr;
    size_t size = 0;
    ASSERT_TRUE(getCudaMathImage(entry.capability, image, size)) << entry.capability;
    const std::string fatbin =
        fileText(std::string(ZI_CUDA_IMAGE_DIR) + "/Math_" + std::to_string(entry.capability / 10) + ".fatbin");
    // Built with an explicit size, because a binary image contains zero bytes that would end a C
    // string early.
    EXPECT_EQ(fatbin, std::string(static_cast<const char *>(image), size)) << entry.capability;
  }
  unregisterCudaMathModule();
}

TEST(GPUImages, ThreadsAskingAtOnceUnpackEachImageOnce) {
  registerOpenCLMathModule();
  registerCudaMathModule();
  const OpenCLModuleCallbacks math = openCLModuleRegistry().entries[openCLModuleRegistry().count - 1];
  const void *probe = nullptr;
  size_t probeSize = 0;
  // The last table entry stands for the whole table: if it has no image, the CUDA getter is left
  // out and only the OpenCL image is counted.
  const bool cudaImages = kCudaMathImages[kCudaMathImageCount - 1].image != nullptr;
  // The counter runs on across tests, so only its rise is checked. A rise of exactly one per image
  // also needs the images unpacked by earlier tests to be gone after their modules were
  // unregistered.
  const uint64_t before = gpuImageUnpackCount();
  std::vector<CudaModuleImageGetter> cuda;
  if (cudaImages)
    cuda.push_back(getCudaMathImage);
  EXPECT_EQ(0, failedImageAsksOfEightThreads({math}, cuda));
  EXPECT_EQ(before + (cudaImages ? 2 : 1), gpuImageUnpackCount());
  // The lock is free afterwards, also after a capability with no image.
  EXPECT_FALSE(getCudaMathImage(210, probe, probeSize));
  // Two refusals followed by a successful ask: a lock kept by either refusal would block the next
  // call instead of failing it.
  EXPECT_FALSE(getCudaMathImage(300, probe, probeSize));
  EXPECT_TRUE(math.getOpenCLBinary("LLVMIR_addr64", probe, probeSize));
  unregisterCudaMathModule();
  unregisterOpenCLMathModule();
}

} // namespace
