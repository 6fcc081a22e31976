// ImageIO::loadJpeg: 8-bit grey or RGB planes through libjpeg, with JFIF and EXIF resolution.
#include "imageio/ImageIO.h"

#include "engine/foundation/FileHelpers.h"
#include "imageio/ScopedTiffFile.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// Segments are at most 65535 bytes long by the format.
constexpr unsigned int kMaxSavedMarkerBytes = 65535;
// Reduced decoding halves while the width exceeds this, at most kMaxReductionSteps times (1/8).
constexpr JDIMENSION kReducedWidthLimit = 512;
constexpr int kMaxReductionSteps = 3;
constexpr float kCentimetresPerInch = 2.54f;
// Every Huffman-coded 8 x 8 block carries at least one bit: its DC difference, whose code is at least one
// bit long, and which every valid file codes for every block of every component (the DC scan comes first
// in progressive files). A frame with more blocks than the file has bits is damaged.
constexpr uint64_t kMinHuffmanBitsPerBlock = 1;

// Whether a file of `fileSize` bytes can hold the frame whose header `decoder` has read. Arithmetic-coded
// data can code a flat block in far less than a bit, so only Huffman-coded frames have this bound.
bool framePlausible(const jpeg_decompress_struct &decoder, uint64_t fileSize) {
  if (decoder.arith_code)
    return true;
  uint64_t blocks = 0;
  for (int c = 0; c < decoder.num_components; ++c)
    blocks += uint64_t(decoder.comp_info[c].width_in_blocks) * decoder.comp_info[c].height_in_blocks;
  return blocks * kMinHuffmanBitsPerBlock / CHAR_BIT <= fileSize;
}

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

void onJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrorManager *>(info->err)->jump, 1); }

// Warnings are not reported, except that data ending early (the file, or the scan at a marker) must
// fail the load instead of leaving the rest of the image filled with grey.
void onJpegMessage(j_common_ptr info, int level) {
  if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
    info->err->error_exit(info);
}

void onJpegOutput(j_common_ptr) {}

struct JpegJob {
  ImageIO *image;
  FILE *file;
  uint64_t fileSize;
  bool reduced;
  bool readPixels;
  bool stopped;
};

// Everything between setjmp and the libjpeg calls lives here, with no object that needs a destructor:
// a longjmp from the library skips no cleanup. Returns 0 or kImageNotJpeg.
int decodeJpeg(JpegJob &job) {
  ImageIO &image = *job.image;
  jpeg_decompress_struct decoder;
  JpegErrorManager errors;
  decoder.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onJpegError;
  errors.base.emit_message = onJpegMessage;
  errors.base.output_message = onJpegOutput;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&decoder);
    return kImageNotJpeg;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, job.file);
  jpeg_save_markers(&decoder, JPEG_COM, kMaxSavedMarkerBytes);
  for (int m = 0; m < 16; ++m)
    jpeg_save_markers(&decoder, JPEG_APP0 + m, kMaxSavedMarkerBytes);
  jpeg_read_header(&decoder, TRUE);
  image.jpegMarkers.readSavedMarkers(&decoder);
  const int components = decoder.num_components;
  if (decoder.image_width == 0 || decoder.image_height == 0 || (components != 1 && components != 3)) {
    jpeg_destroy_decompress(&decoder);
    return kImageNotJpeg;
  }
  const bool grey = components == 1;
  image.resolutionX = image.resolutionY = 72.0f;
  if (decoder.saw_JFIF_marker) {
    if (decoder.density_unit == 1) {
      image.resolutionX = decoder.X_density;
      image.resolutionY = decoder.Y_density;
    } else if (decoder.density_unit == 2) {
      image.resolutionX = decoder.X_density * kCentimetresPerInch;
      image.resolutionY = decoder.Y_density * kCentimetresPerInch;
    }
  }
  if (job.readPixels) {
    // The size comes from the file: planes are allocated only for a frame the file can hold.
    if (!framePlausible(decoder, job.fileSize)) {
      jpeg_destroy_decompress(&decoder);
      return kImageNotJpeg;
    }
    if (job.reduced) {
      int k = 0;
      while (k < kMaxReductionSteps && decoder.image_width > (kReducedWidthLimit << k))
        ++k;
      decoder.scale_num = 1;
      decoder.scale_denom = 1u << k;
      decoder.dct_method = JDCT_IFAST;
      decoder.do_fancy_upsampling = FALSE;
      decoder.do_block_smoothing = FALSE;
    }
    decoder.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&decoder);
    const int64_t width = decoder.output_width, height = decoder.output_height;
    // A refusal here is a damaged file too, not an out-of-memory alert.
    if (!image.allocate(width, height, kSampleUInt8, grey, false, true)) {
      jpeg_destroy_decompress(&decoder);
      return kImageNotJpeg;
    }
    JSAMPARRAY row =
        (*decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
                                     JDIMENSION(decoder.output_components) * decoder.output_width, 1);
    while (decoder.output_scanline < decoder.output_height) {
      callImageRowHook(image, decoder.output_scanline);
      if (image.cancelled()) {
        jpeg_abort_decompress(&decoder);
        job.stopped = true;
        break;
      }
      jpeg_read_scanlines(&decoder, row, 1);
      const int64_t y = int64_t(decoder.output_scanline) - 1;
      const JSAMPLE *in = row[0];
      if (grey) {
        uint8_t *out = image.planes[0] + y * width;
        for (int64_t x = 0; x < width; ++x)
          out[x] = in[x];
      } else {
        uint8_t *r = image.planes[0] + y * width, *g = image.planes[1] + y * width, *b = image.planes[2] + y * width;
        for (int64_t x = 0; x < width; ++x) {
          r[x] = in[3 * x];
          g[x] = in[3 * x + 1];
          b[x] = in[3 * x + 2];
        }
      }
    }
    if (!job.stopped)
      jpeg_finish_decompress(&decoder);
  } else {
    image.width = decoder.image_width;
    image.height = decoder.image_height;
    image.sampleType = kSampleUInt8;
    image.bytesPerSample = 1;
    image.gray = grey;
  }
  jpeg_destroy_decompress(&decoder);
  return kImageLoaded;
}

} // namespace

ImageIOResult ImageIO::loadJpeg(const char *path, bool reduced, bool readPixels) {
  // A named pipe or device swapped in for the file must not hold the load.
  FILE *file = openRegularFileStream(path);
  if (!file) {
    release();
    return ImageIOResult(kImageNotJpeg, 0);
  }
  // Only a regular file has a size to check the frame against.
  struct stat status;
  const bool sized = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  const uint64_t fileSize = sized ? uint64_t(status.st_size) : UINT64_MAX;
  JpegJob job{this, file, fileSize, reduced, readPixels, false};
  const int code = decodeJpeg(job);
  std::fclose(file);
  if (code != kImageLoaded) {
    release();
    return ImageIOResult(kImageNotJpeg, 0);
  }
  fileType = kFileTypeJpeg;

  const uint8_t *data = nullptr;
  uint32_t length = 0;
  if (findExifSegment(data, length) && length <= uint32_t(INT32_MAX)) {
    try {
      ScopedTiffFile block;
      block.file.openMemory(const_cast<uint8_t *>(data), int32_t(length), "r");
      if (const TiffDirectory *first = block.file.getDirectory(0)) {
        readExifFromDirectory(first);
        if (exifInfo.resolutionX != 0 && exifInfo.resolutionY != 0) {
          resolutionX = exifInfo.resolutionX;
          resolutionY = exifInfo.resolutionY;
        }
      }
    } catch (...) {
      // A damaged EXIF block never fails the load.
    }
  }
  pixelsDiscarded = !readPixels;
  if (cancelled()) {
    hasPixels = true;
    discardPixels();
    return ImageIOResult(kImageCancelled, 0);
  }
  return ImageIOResult(kImageLoaded, 0);
}
