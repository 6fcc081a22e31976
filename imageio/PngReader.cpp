// ImageIO::loadPng: 8- and 16-bit grey or RGB planes through libpng, with the EXIF data of an eXIf chunk.
#include "imageio/ImageIO.h"

#include "engine/foundation/FileHelpers.h"
#include "imageio/ScopedTiffFile.h"
#include "imageio/tiff/TiffImageFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <png.h>

namespace {

// Deflate codes at most 1032 bytes per input byte (258-byte matches in codes of two bits); the filter
// byte of each row and the chunk framing come on top. A frame the file cannot hold is refused before
// its planes are allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The EXIF data of a real file is a few kilobytes; the chunk's length field allows 2 GiB.
constexpr png_uint_32 kMaxExifBytes = 1 << 20;
// Each side of a PNG may reach 2^31 - 1; images beyond this are no calibration shots.
constexpr png_uint_32 kMaxPngSide = 1 << 17;
// libpng reads an eXIf chunk (and any other chunk it keeps) whole into a buffer of its stated length;
// the length field allows 2 GiB. The EXIF data of a photo takes kilobytes.
constexpr png_uint_32 kMaxPngChunkBytes = 4 << 20;
// Chunks libpng keeps in memory; the text, suggested-palette and calibration chunks are skipped below.
constexpr png_uint_32 kMaxPngKeptChunks = 16;
// Chunks libpng would read whole and keep, none of which the engine reads: they are skipped as they are
// read, a few bytes at a time, so neither a lying length nor a large real text (megabytes of XMP)
// costs memory.
constexpr png_byte kSkippedChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                       's', 'P', 'L', 'T', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0'};
constexpr float kMetresPerInch = 0.0254f;

struct PngJob {
  ImageIO *image;
  FILE *file;
  uint64_t fileSize;
  bool readPixels;
  bool stopped;
  // Buffers of libpng's allocator, here rather than in locals so that they are known after a longjmp.
  png_bytep row;
  png_bytep frame;
};

struct PngErrorJump {
  jmp_buf jump;
};

void onPngError(png_structp png, png_const_charp) {
  longjmp(static_cast<PngErrorJump *>(png_get_error_ptr(png))->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng 1.6.39 (Debian 12) is built with a chunk limit of 8000000 bytes, yet a read struct only warns
// of a chunk over it, then allocates the stated length before it finds the file short. libpng reads
// each chunk header in one call, so an eXIf chunk over the limit is refused here, before that. The
// image data and the chunks libpng skips pass at any size: editors keep layers in private chunks of
// many megabytes.
void readPngBytes(png_structp png, png_bytep data, size_t length) {
  auto *job = static_cast<PngJob *>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, job->file) != length)
    png_error(png, "file cut short");
  if (length == 8 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR &&
      png_get_uint_32(data) > kMaxPngChunkBytes && std::memcmp(data + 4, "eXIf", 4) == 0)
    png_error(png, "chunk too large");
}

// Copies one decoded row (interleaved grey or RGB, 1 or 2 bytes a sample in host order) into the planes.
void storeRow(ImageIO &image, const png_byte *in, int64_t y, bool sixteen) {
  const int64_t width = image.width;
  const int channels = image.gray ? 1 : 3;
  for (int c = 0; c < channels; ++c) {
    if (sixteen) {
      auto *out = reinterpret_cast<uint16_t *>(image.planes[c]) + y * width;
      for (int64_t x = 0; x < width; ++x)
        std::memcpy(&out[x], in + 2 * (x * channels + c), 2);
    } else {
      uint8_t *out = image.planes[c] + y * width;
      for (int64_t x = 0; x < width; ++x)
        out[x] = in[x * channels + c];
    }
  }
}

// Everything between setjmp and the libpng calls lives here, with no object that needs a destructor: a
// longjmp from the library skips no cleanup. Returns 0 or kImageNotPng; `exif` receives a copy of the
// eXIf chunk's bytes (malloc, the caller frees it).
int decodePng(PngJob &job, png_bytep &exif, png_uint_32 &exifLength) {
  ImageIO &image = *job.image;
  PngErrorJump errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onPngError, onPngWarning);
  if (png == nullptr)
    return kImageNotPng;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kImageNotPng;
  }
  if (setjmp(errors.jump)) {
    png_free(png, job.frame);
    png_free(png, job.row);
    job.frame = job.row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return kImageNotPng;
  }
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  // Set here rather than taken from the build of libpng, whose defaults (8000000 bytes, 1000 chunks)
  // allow 8 GB of inflated text.
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_chunk_cache_max(png, kMaxPngKeptChunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
  png_set_read_fn(png, &job, readPngBytes);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // Palettes and low bit depths expand to 8 bits; alpha is dropped (the engine filters no alpha).
  if (colour == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png);
  png_set_strip_alpha(png);
  if (depth == 16)
    png_set_swap(png); // host byte order (little-endian hosts)
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const bool grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
  const bool sixteen = png_get_bit_depth(png, info) == 16;
  const SampleType type = sixteen ? kSampleUInt16 : kSampleUInt8;

  png_uint_32 resolutionX = 0, resolutionY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resolutionX, &resolutionY, &unit) && unit == PNG_RESOLUTION_METER && resolutionX != 0 &&
      resolutionY != 0) {
    image.resolutionX = float(resolutionX) * kMetresPerInch;
    image.resolutionY = float(resolutionY) * kMetresPerInch;
  }
#ifdef PNG_eXIf_SUPPORTED
  png_bytep chunk = nullptr;
  png_uint_32 chunkLength = 0;
  if (png_get_eXIf_1(png, info, &chunkLength, &chunk) && chunk != nullptr && chunkLength > 0 &&
      chunkLength <= kMaxExifBytes) {
    exif = static_cast<png_bytep>(std::malloc(chunkLength));
    if (exif != nullptr) {
      std::memcpy(exif, chunk, chunkLength);
      exifLength = chunkLength;
    }
  }
#endif

  if (job.readPixels) {
    const uint64_t rowBytes = png_get_rowbytes(png, info);
    // The filter byte of every row is coded too.
    if ((rowBytes + 1) * height > job.fileSize * kMaxDeflateRatio ||
        !image.allocate(int64_t(width), int64_t(height), type, grey, false, true)) {
      png_destroy_read_struct(&png, &info, nullptr);
      return kImageNotPng;
    }
    job.row = static_cast<png_bytep>(png_malloc(png, rowBytes));
    // An interlaced image is read in passes over whole rows, each pass adding pixels to the rows the
    // earlier ones left: the rows are kept in a frame, and the planes are filled in the last pass.
    if (passes > 1)
      job.frame = static_cast<png_bytep>(png_calloc(png, rowBytes * height));
    for (int pass = 0; pass < passes && !job.stopped; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        callImageRowHook(image, y);
        if (image.cancelled()) {
          job.stopped = true;
          break;
        }
        png_bytep target = job.frame ? job.frame + uint64_t(y) * rowBytes : job.row;
        png_read_row(png, target, nullptr);
        if (pass == passes - 1)
          storeRow(image, target, int64_t(y), sixteen);
      }
    }
    png_free(png, job.frame);
    png_free(png, job.row);
    job.frame = job.row = nullptr;
    if (!job.stopped)
      png_read_end(png, nullptr);
  } else {
    image.width = int64_t(width);
    image.height = int64_t(height);
    image.sampleType = type;
    image.bytesPerSample = sixteen ? 2 : 1;
    image.gray = grey;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return kImageLoaded;
}

} // namespace

ImageIOResult ImageIO::loadPng(const char *path, bool readPixels) {
  // A named pipe or device swapped in for the file must not hold the load.
  FILE *file = openRegularFileStream(path);
  if (!file) {
    release();
    return ImageIOResult(kImageNotPng, 0);
  }
  struct stat status;
  const uint64_t fileSize = fstat(fileno(file), &status) == 0 ? uint64_t(status.st_size) : 0;
  PngJob job{this, file, fileSize, readPixels, false, nullptr, nullptr};
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  const int code = decodePng(job, exif, exifLength);
  std::fclose(file);
  if (code != kImageLoaded) {
    std::free(exif);
    release();
    return ImageIOResult(kImageNotPng, 0);
  }
  fileType = kFileTypePng;
  if (exif != nullptr) {
    try {
      ScopedTiffFile block;
      block.file.openMemory(exif, int32_t(exifLength), "r");
      if (const TiffDirectory *first = block.file.getDirectory(0)) {
        // Kept as a directory, as for a TIFF file: the profile's EXIF block is written from it.
        takeExifDirectory(first);
        readExifFromDirectory(first);
      }
    } catch (...) {
      // A damaged EXIF chunk never fails the load.
      dropExifCopy();
      exifInfo.clear();
    }
    std::free(exif);
  }
  pixelsDiscarded = !readPixels;
  if (job.stopped || cancelled()) {
    hasPixels = true;
    discardPixels();
    return ImageIOResult(kImageCancelled, 0);
  }
  return ImageIOResult(kImageLoaded, 0);
}
