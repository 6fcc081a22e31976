// The user texts of failed preset, profile and image loads and saves, and the batch profiler's file list.
#include "engine/profiles/LoadSaveMessages.h"

#include "engine/foundation/FileHelpers.h"

#include <algorithm>
#include <iterator>

namespace {

// Turns numeric result codes into the texts shown to the user, and gathers the image files of a
// folder. Each kind of operation has an opening line and a table of code and text pairs; the
// public builders pass both to shared helpers, which write the opening with the path and then
// append the text found for the code. Saves consult a second table, common to presets and
// profiles, for the system's refusals. Image loads treat code 0 separately, since its text comes
// from the caller. The folder listing shares no state with the builders.
struct CodeText {
  int code;
  const char *text;
};

// The load lines end with a space after the line break; the save lines do not.
constexpr const char *kPresetSaveOpening = "Zolt Image tried to save filter preset to file:\n";
constexpr const char *kPresetLoadOpening = "Zolt Image tried to load filter preset from file:\n ";
constexpr const char *kProfileSaveOpening = "Zolt Image tried to save device noise profile to file:\n";
constexpr const char *kProfileLoadOpening = "Zolt Image tried to load device noise profile from file:\n ";
constexpr const char *kImageLoadOpening = "Zolt Image tried to load image from file:\n ";

// Shared by both save tables under code 1, so a change of wording reaches presets and profiles
// alike.
constexpr const char *kUsedByAnotherApplication =
    "Cannot write to specified file because it is used by another application.";
constexpr const char *kDoesNotExist = "Specified file does not exist on the hard drive.";
constexpr const char *kReadingError = "File reading error or format error.";

// The numbers in the preset and profile tables are FileResult values written out, here
// kFileCannotOpen and kFileReadError. Nothing ties them together at compile time, so renumbering
// the enum means changing these tables too.
constexpr CodeText kPresetSaveTexts[] = {
    {1, kUsedByAnotherApplication},
    {2, "Error during saving preset to the hard drive."},
};

constexpr CodeText kProfileSaveTexts[] = {
    {1, kUsedByAnotherApplication},
    {2, "Error during saving profile to the hard drive."},
};

// The system's reasons for a refused save (FileResult 7 to 11), the same for presets and profiles.
constexpr CodeText kSaveRefusalTexts[] = {
    {7, "Cannot write to specified file because its name is too long."},
    {8, "Cannot write to specified file because the disk is full."},
    {9, "Cannot write to specified file because the disk or folder is read-only."},
    {10, "Cannot write to specified file because permission to write there is denied."},
    {11, "Cannot write to specified file because it is a link to a file outside its folder."},
};

// Code 1 reads differently here than in the save tables: for a load it says that the file does not
// exist, for a save that another application holds it.
constexpr CodeText kPresetLoadTexts[] = {
    {1, kDoesNotExist},
    {2, kReadingError},
    {3, "Specified file is not valid preset file."},
    {4, "Specified file contains a preset saved by an older version of Zolt Image.\n"
        "It cannot be used with this version of the software."},
    {5, "Specified file contains a preset saved by a newer version of Zolt Image.\n"
        "It cannot be used with this version of the software."},
};

// Goes one code further than the preset table: 6 is kFileNoNoiseSample, which only profiles can
// report.
constexpr CodeText kProfileLoadTexts[] = {
    {1, kDoesNotExist},
    {2, kReadingError},
    {3, "Specified file is not valid device noise profile file."},
    {4, "Specified file contains a device noise profile built with \nan older version of Zolt Image.\n"
        "It cannot be used with this version of the software."},
    {5, "Specified file contains a device noise profile built with \na newer version of Zolt Image.\n"
        "It cannot be used with this version of the software."},
    {6, "Zolt Image tried to load and automatically re-build a device noise profile\n"
        "built with an older version of the software.\n\n"
        "Re-building this profile is impossible because it does not contain\n"
        "a noise sample necessary for noise analysis."},
};

// Code 0 is built from the problem text; 8, 10 and 11 have no text.
constexpr CodeText kImageLoadTexts[] = {
    {1, kDoesNotExist},
    {2, "Specified file is used by another application."},
    {3, "Specified file could not be read as JPEG."},
    {4, "Specified file could not be read as bitmap. \n\n"
        "Note: only 8-bit grascale or 24/32-bit RGB Windows 3.1 bitmaps can be opened."},
    {5, "Specified file could not be read as TIFF. \n\n"
        "Note: only 8/16/32-bit RGB or grayscale TIFFs can be opened."},
    {6, "Specified TIFF file is encoded with a compression scheme\nnot supported by Zolt Image. \n\n"
        "Please re-save the image as an uncompressed TIFF and then\nopen it with Zolt Image."},
    {7, "Specified TIFF file contains several layers. \n\n"
        "Please re-save the image as a single-layer TIFF to process it in\n"
        "the standalone version of Zolt Image or use the plug-in version of\n"
        "Zolt Image to apply filtration to one selected layer."},
    {9, "Specified TIFF file has an incorrect bitdepth \n"
        "(a probable reason for this error is that an alpha channel is present in the file)."},
    {12, "Specified file type is not recognized. The file should be a JPEG, TIFF or PNG."},
    {14, "Specified file could not be read as PNG."},
    {13, "Image loading was terminated by user."},
};

// The patterns listImageFiles hands to the folder walk. A further image format needs its
// extensions added here to be listed.
constexpr const char *kImageFilePatterns[] = {"*.tif", "*.tiff", "*.jpg", "*.jpeg", "*.jpe", "*.png"};

// An empty path drops the whole opening, line included, so the message then consists of the reason
// alone.
std::string opening(const char *line, const std::string &path) {
  std::string text;
  if (!path.empty())
    text.append(line).append(path).append(".\n\n");
  return text;
}

// The array is taken by reference so that its length N is deduced and no table needs an end
// marker. The search is linear and the first match wins, so entries may stand in any order but a
// code should appear once per table. Null means that the code has no text.
template <size_t N> const char *textOf(int code, const CodeText (&texts)[N]) {
  const auto found =
      std::find_if(std::begin(texts), std::end(texts), [code](const CodeText &t) { return t.code == code; });
  return found != std::end(texts) ? found->text : nullptr;
}

// An unknown code, or 0 for success, still yields the opening when a path is given. A non-empty
// result is therefore no sign of failure; the code itself has to be checked.
template <size_t N>
std::string buildMessage(const char *line, const std::string &path, int code, const CodeText (&texts)[N]) {
  std::string text = opening(line, path);
  if (const char *found = textOf(code, texts))
    text.append(found);
  return text;
}

// The two lookups cannot both succeed, because the operation's own table holds codes 1 and 2 and
// the refusal table 7 to 11. Code 8 for "/p/a", for example, finds nothing in the first and gets
// the opening, "/p/a.", a blank line and the sentence about the full disk.
template <size_t N>
std::string buildSaveMessage(const char *line, const std::string &path, int code, const CodeText (&texts)[N]) {
  std::string text = buildMessage(line, path, code, texts);
  if (const char *refusal = textOf(code, kSaveRefusalTexts))
    text.append(refusal);
  return text;
}

} // namespace

std::string presetSaveErrorMessage(const std::string &path, int code) {
  return buildSaveMessage(kPresetSaveOpening, path, code, kPresetSaveTexts);
}

// Loads use the plain builder: the refusal codes 7 to 11 arise only from saves and would add no
// text here.
std::string presetLoadErrorMessage(const std::string &path, int code) {
  return buildMessage(kPresetLoadOpening, path, code, kPresetLoadTexts);
}

std::string profileSaveErrorMessage(const std::string &path, int code) {
  return buildSaveMessage(kProfileSaveOpening, path, code, kProfileSaveTexts);
}

std::string profileLoadErrorMessage(const std::string &path, int code) {
  return buildMessage(kProfileLoadOpening, path, code, kProfileLoadTexts);
}

std::string imageLoadErrorMessage(const std::string &path, int code, const char *problemText) {
  // Image status codes are a numbering of their own, not FileResult: 3 here means an unreadable
  // JPEG, not a file of the wrong kind.
  if (code != 0)
    return buildMessage(kImageLoadOpening, path, code, kImageLoadTexts);
  std::string text = opening(kImageLoadOpening, path);
  // Tests for null, not for emptiness: an empty problem text still produces the heading and the
  // closing note, while null leaves just the opening.
  if (problemText != nullptr) {
    text.append("Specified file has the following problem:\n\n ")
        .append(problemText)
        .append("\n\nThis problem may disable EXIF-related functions of Zolt Image on this image.");
  }
  return text;
}

ListingEnd listImageFiles(std::vector<std::string> &result, const std::string &folder, bool recurse,
                          const std::atomic<bool> *stop) {
  ListingOptions options;
  options.recurse = recurse;
  options.confined = true;
  // Only the pointer is handed on, so the flag must stay alive until this call returns.
  options.stop = stop;
  // New paths join whatever the caller already had in result, which is why the sort below covers
  // the complete vector and earlier entries may change position.
  const ListingEnd end = listFolderBounded(
      result, folder, std::vector<std::string>(std::begin(kImageFilePatterns), std::end(kImageFilePatterns)), options);
  // std::string compares its bytes as unsigned char.
  std::sort(result.begin(), result.end());
  // Passed on only after sorting, so a walk that ended early also leaves an ordered list, and the
  // caller can tell from this value how the walk ended.
  return end;
}
