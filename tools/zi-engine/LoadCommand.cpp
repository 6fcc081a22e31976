// zi-engine load: what ImageIO reads from a JPEG or TIFF file, its EXIF description and EXIF block.
#include "engine/profiles/LoadSaveMessages.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffError.h"
#include "tools/zi-engine/ImageLoadNames.h"
#include "tools/zi-engine/Command.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The buffer size the profile code passes to makeExifBlock.
constexpr uint32_t kExifBlockBufferSize = 0xC0000;

// The user text of a loader result (the message builder takes the bare code).
std::string imageLoadErrorMessage(const std::string &path, const ImageIOResult &result) {
  // The leading :: is needed: this helper hides the global function of the same name, so an
  // unqualified call with three arguments would not compile.
  return ::imageLoadErrorMessage(path, result.code, nullptr);
}

// Keeps six significant digits and drops trailing zeros: 0.008 stays 0.008, a third becomes
// 0.333333 and 1234567 becomes 1.23457e+06.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// A value whose flag is clear prints as "-".
void addFlagged(ResultWriter &out, const std::string &key, bool present, const std::string &value) {
  // The key is written in both cases, so the set of keys does not depend on the image. Callers
  // format the value before the flag is tested, so it may come from a field that was not filled.
  out.addString(key, present ? value : "-");
}

// Fields without a flag of their own are printed as they stand, even when exif_valid is 0, so a
// reader of the output has to look at exif_valid first.
void addExifInfo(const ExifInfo &e, ResultWriter &out) {
  out.addInteger("exif_valid", e.valid);
  out.addString("exif_make", e.make);
  out.addString("exif_model", e.model);
  out.addString("exif_software", e.software);
  out.addInteger("exif_height", e.height);
  out.addInteger("exif_width", e.width);
  out.addString("exif_resolution_x", number(e.resolutionX));
  out.addString("exif_resolution_y", number(e.resolutionY));
  addFlagged(out, "exif_orientation", e.hasOrientation, std::to_string(e.orientation));
  out.addInteger("exif_has_exif_directory", e.hasExifDirectory);
  addFlagged(out, "exif_flash_fired", e.hasFlash, std::to_string(e.flashFired));
  addFlagged(out, "exif_exposure_time", e.hasExposureTime, number(e.exposureTime));
  addFlagged(out, "exif_f_number", e.hasFNumber, number(e.fNumber));
  addFlagged(out, "exif_white_balance", e.hasWhiteBalance, std::to_string(e.whiteBalance));
  addFlagged(out, "exif_metering_mode", e.hasMeteringMode, std::to_string(e.meteringMode));
  addFlagged(out, "exif_exposure_program", e.hasExposureProgram, std::to_string(e.exposureProgram));
  addFlagged(out, "exif_iso", e.hasIso, std::to_string(e.iso));
  addFlagged(out, "exif_exposure_index", e.hasExposureIndex, number(e.exposureIndex));
  addFlagged(out, "exif_compression", e.hasCompression, std::to_string(e.compression));
  addFlagged(out, "exif_sharpness", e.hasSharpness, std::to_string(e.sharpness));
  addFlagged(out, "exif_contrast", e.hasContrast, std::to_string(e.contrast));
  addFlagged(out, "exif_saturation", e.hasSaturation, std::to_string(e.saturation));
  addFlagged(out, "exif_high_iso_noise_reduction", e.hasHighIsoNoiseReduction,
             std::to_string(e.highIsoNoiseReduction));
}

// Writes the image's EXIF block to `path`; false (with the reason added) when it cannot.
bool writeExifBlock(ImageIO &image, const std::string &path, ResultWriter &out) {
  // The buffer takes 786,432 bytes, so it lives on the heap; its size is passed along as the limit
  // for the block.
  std::vector<uint8_t> block(kExifBlockBufferSize);
  uint32_t size = 0;
  try {
    size = image.makeExifBlock(block.data(), uint32_t(block.size()));
  } catch (const TiffError &error) {
    out.addInteger("exif_block_error", error.code);
    out.addString("exif_block_message", error.messageText());
    return false;
  }
  out.addInteger("exif_block_size", size);
  // Tested before the file is opened, because opening truncates: an image without EXIF data leaves
  // an existing file at this path untouched.
  if (size == 0) {
    out.addString("exif_block_message", "The image has no EXIF data; nothing was written.");
    return false;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(block.data()), std::streamsize(size));
  // A failed open puts the stream in a failed state and the write then does nothing, so this one
  // test also covers a path that cannot be opened.
  if (!file) {
    out.addString("exif_block_message", "Could not write file: " + path);
    return false;
  }
  return true;
}

// Reads the file, reports the status and then every image field, and writes the EXIF block last.
// The return value is true only when the load succeeded and, with --out, the block was written
// too.
bool runLoad(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1)
    throw UsageError("load needs the image file");
  const std::string &path = args.subjects[0];
  ImageIO image;
  // The request is stored before either reader is called, so the loader starts with the cancel
  // flag already set.
  const bool cancel = args.has("--cancel");
  if (cancel)
    image.cancelRequested.store(1);
  // --info takes precedence: --reduced reaches only load, so it has no effect when both are given.
  const ImageIOResult result = args.has("--info") ? image.readInfo(path.c_str(), !cancel)
                                                  : image.load(path.c_str(), args.has("--reduced"), !cancel);
  out.addResult(result.code, loadResultName(result.code));
  out.addInteger("detail", result.detail);
  if (result.code != kImageLoaded)
    out.addString("message", imageLoadErrorMessage(path, result));
  // These fields are printed after a failed load too; they then show whatever the loader had left
  // in the image object.
  out.addInteger("file_type", image.fileType);
  out.addInteger("width", image.width);
  out.addInteger("height", image.height);
  out.addInteger("sample_type", image.sampleType);
  out.addInteger("bytes_per_sample", image.bytesPerSample);
  out.addBoolean("grey", image.gray);
  out.addBoolean("has_pixels", image.hasPixels);
  out.addString("resolution", number(image.resolutionX) + " " + number(image.resolutionY));
  out.addInteger("content_stamp", image.contentStamp);
  addExifInfo(image.exifInfo, out);
  bool ok = result.code == kImageLoaded;
  // A failed load skips the block. A failed write turns the return value to false, while the
  // result added above stays "ok", so the exif_block keys tell the reason.
  if (ok && args.has("--out"))
    ok = writeExifBlock(image, args.value("--out"), out);
  return ok;
}

const CommandRegistration kLoad({"load", "FILE [--info] [--reduced] [--cancel] [--out BLOCK]",
                                 ArgumentRules{{"--out"}, {"--info", "--reduced", "--cancel"}, 1, false}, runLoad});

} // namespace
