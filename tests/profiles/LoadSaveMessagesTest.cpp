// Tests of the load and save messages, the save codes of the system's reasons and the image file list.
#include "engine/profiles/LoadSaveMessages.h"

#include "engine/profiles/FileResult.h"
#include "tests/profiles/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

using Builder = std::function<std::string(const std::string &, int)>;

// Pairs a message code with the exact text a builder must add for it after the opening.
struct CodeText {
  int code;
  std::string text;
};

// Holds one message builder with its expected results. The texts list has to name each code that
// has wording of its own, because the test expects any other code it tries to add nothing.
struct BuilderCase {
  const char *name;
  Builder build;
  // Ends right before the path; the test itself adds the path, a full stop and a blank line. The
  // load openings end in a space after the line break and the save openings do not, so the two
  // kinds cannot share one ending.
  std::string opening;
  std::vector<CodeText> texts;
};

const std::string kUsed = "Cannot write to specified file because it is used by another application.";
const std::string kMissing = "Specified file does not exist on the hard drive.";
const std::string kReading = "File reading error or format error.";
const std::string kCannotUse = "It cannot be used with this version of the software.";

// The system's reasons for a refused save, the same for presets and profiles.
const std::vector<CodeText> kRefusals = {
    {7, "Cannot write to specified file because its name is too long."},
    {8, "Cannot write to specified file because the disk is full."},
    {9, "Cannot write to specified file because the disk or folder is read-only."},
    {10, "Cannot write to specified file because permission to write there is denied."},
    {11, "Cannot write to specified file because it is a link to a file outside its folder."},
};

// Builds the expected table of a save builder: codes 1 and 2, then 7 to 11 from kRefusals. Only
// the text of code 2 differs between presets and profiles, so it is the one argument.
std::vector<CodeText> saveTexts(const std::string &codeTwo) {
  std::vector<CodeText> texts = {{1, kUsed}, {2, codeTwo}};
  texts.insert(texts.end(), kRefusals.begin(), kRefusals.end());
  return texts;
}

// The image builder takes a third argument, the problem text, so a lambda passes null there to fit
// the two-argument Builder. The effect of a real problem text is checked in
// ImageCodeZeroNeedsAProblemText.
std::vector<BuilderCase> builderCases() {
  return {
      {"preset save", presetSaveErrorMessage, "Zolt Image tried to save filter preset to file:\n",
       saveTexts("Error during saving preset to the hard drive.")},
      {"profile save", profileSaveErrorMessage, "Zolt Image tried to save device noise profile to file:\n",
       saveTexts("Error during saving profile to the hard drive.")},
      {"preset load",
       presetLoadErrorMessage,
       "Zolt Image tried to load filter preset from file:\n ",
       {{1, kMissing},
        {2, kReading},
        {3, "Specified file is not valid preset file."},
        {4, "Specified file contains a preset saved by an older version of Zolt Image.\n" + kCannotUse},
        {5, "Specified file contains a preset saved by a newer version of Zolt Image.\n" + kCannotUse}}},
      {"profile load",
       profileLoadErrorMessage,
       "Zolt Image tried to load device noise profile from file:\n ",
       {{1, kMissing},
        {2, kReading},
        {3, "Specified file is not valid device noise profile file."},
        {4,
         "Specified file contains a device noise profile built with \nan older version of Zolt Image.\n" + kCannotUse},
        {5,
         "Specified file contains a device noise profile built with \na newer version of Zolt Image.\n" + kCannotUse},
        {6, "Zolt Image tried to load and automatically re-build a device noise profile\nbuilt with an older "
            "version of the software.\n\nRe-building this profile is impossible because it does not "
            "contain\na noise sample necessary for noise analysis."}}},
      {"image load",
       [](const std::string &path, int code) { return imageLoadErrorMessage(path, code, nullptr); },
       "Zolt Image tried to load image from file:\n ",
       {{1, kMissing},
        {2, "Specified file is used by another application."},
        {3, "Specified file could not be read as JPEG."},
        {4, "Specified file could not be read as bitmap. \n\nNote: only 8-bit grascale or 24/32-bit RGB "
            "Windows 3.1 bitmaps can be opened."},
        {5, "Specified file could not be read as TIFF. \n\nNote: only 8/16/32-bit RGB or grayscale TIFFs can "
            "be opened."},
        {6, "Specified TIFF file is encoded with a compression scheme\nnot supported by Zolt Image. \n\nPlease "
            "re-save the image as an uncompressed TIFF and then\nopen it with Zolt Image."},
        {7, "Specified TIFF file contains several layers. \n\nPlease re-save the image as a single-layer TIFF "
            "to process it in\nthe standalone version of Zolt Image or use the plug-in version of\nZolt Image "
            "to apply filtration to one selected layer."},
        {9, "Specified TIFF file has an incorrect bitdepth \n(a probable reason for this error is that an "
            "alpha channel is present in the file)."},
        {12, "Specified file type is not recognized. The file should be a JPEG, TIFF or PNG."},
        {13, "Image loading was terminated by user."},
        {14, "Specified file could not be read as PNG."}}},
  };
}

// Compares whole strings, so a changed space or line break in a message fails here as well as a
// changed word.
TEST(LoadSaveMessagesTest, EveryBuilderCodeAndPath) {
  // The empty path stands for a message without an opening; the other path must appear in the text
  // unchanged.
  const std::string paths[] = {"", "/Users/me/Presets/Night.zpr"};
  for (const BuilderCase &builder : builderCases()) {
    // Works on a copy because codes without a text are appended below. A code already listed is
    // skipped: 12 has a text for images and stays as it is, while the other four builders get 12
    // with an empty text.
    std::vector<CodeText> texts = builder.texts;
    // 0 and codes outside the table add nothing (for images: 0 without a problem text, 8, 10, 11).
    for (int code : {0, -1, 7000, 8, 10, 11, 12, 15})
      if (std::none_of(texts.begin(), texts.end(), [code](const CodeText &t) { return t.code == code; }))
        texts.push_back({code, ""});
    for (const std::string &path : paths) {
      for (const CodeText &t : texts) {
        SCOPED_TRACE(testing::Message() << builder.name << ", path \"" << path << "\", code " << t.code);
        // Without a path the whole opening disappears, including the full stop and blank line, and
        // the message is the code's text alone.
        const std::string opening = path.empty() ? "" : builder.opening + path + ".\n\n";
        EXPECT_EQ(builder.build(path, t.code), opening + t.text);
      }
    }
  }
}

// For code 0 the problem pointer decides: null gives the opening alone, while any string, even an
// empty one, brings in the heading and the EXIF note around it.
TEST(LoadSaveMessagesTest, ImageCodeZeroNeedsAProblemText) {
  const std::string opening = "Zolt Image tried to load image from file:\n /tmp/a.jpg.\n\n";
  const std::string problem = "Specified file has the following problem:\n\n ";
  const std::string tail = "\n\nThis problem may disable EXIF-related functions of Zolt Image on this image.";
  EXPECT_EQ(imageLoadErrorMessage("/tmp/a.jpg", 0, nullptr), opening);
  EXPECT_EQ(imageLoadErrorMessage("/tmp/a.jpg", 0, ""), opening + problem + tail);
  EXPECT_EQ(imageLoadErrorMessage("/tmp/a.jpg", 0, "EXIF block is damaged"),
            opening + problem + "EXIF block is damaged" + tail);
  // The problem part does not depend on the path: an empty path removes the opening only.
  EXPECT_EQ(imageLoadErrorMessage("", 0, "x"), problem + "x" + tail);
  // Other codes ignore the problem text.
  EXPECT_EQ(imageLoadErrorMessage("", 3, "x"), "Specified file could not be read as JPEG.");
}

// Only a file another program holds is "used by another application"; every other reason has its text.
TEST(LoadSaveMessagesTest, EachSystemReasonForAFailedSaveHasItsFittingText) {
  // Several system errors may share one code, as ENOSPC and EDQUOT do for a lack of space. Errors
  // without a save code of their own, such as EIO or EXDEV, end up as kFileReadError, and 0 means
  // the save succeeded.
  const struct {
    int error;
    int code;
  } cases[] = {{0, kFileDone},
               {EBUSY, kFileCannotOpen},
               {ETXTBSY, kFileCannotOpen},
               {ENAMETOOLONG, kFileSaveNameTooLong},
               {ENOSPC, kFileSaveNoSpace},
               {EDQUOT, kFileSaveNoSpace},
               {EROFS, kFileSaveReadOnly},
               {EACCES, kFileSaveNoPermission},
               {EPERM, kFileSaveNoPermission},
               {EIO, kFileReadError},
               {ENOENT, kFileReadError},
               {EISDIR, kFileReadError},
               {EXDEV, kFileReadError}};
  for (const auto &c : cases) {
    // Only the errno number identifies a failing row, since the rows have no names.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(saveResultOfErrno(c.error), c.code);
  }
  // Follows the full path from system error to wording: ENAMETOOLONG becomes a save code, and that
  // code selects the text listed under 7 in kRefusals.
  EXPECT_EQ(profileSaveErrorMessage("", saveResultOfErrno(ENAMETOOLONG)),
            "Cannot write to specified file because its name is too long.");
  EXPECT_EQ(profileSaveErrorMessage("", saveResultOfErrno(EROFS)),
            "Cannot write to specified file because the disk or folder is read-only.");
}

// Covers the choice of files by extension, the optional descent into folders and the sorting of a
// list that already has entries.
TEST(LoadSaveMessagesTest, ListImageFilesFindsTheImagesAndSortsTheWholeList) {
  TempFolder folder;
  const std::string root = folder.path();
  std::filesystem::create_directories(root + "/sub");
  // The extensions mix upper and lower case because the comparison must ignore it. "g.tif.bak"
  // shows that only the last extension counts.
  for (const char *name : {"b.TIF", "a.tiff", "c.JPG", "d.jpeg", "e.Jpe", "f.png", "notes.txt", "g.tif.bak", "h.dnp",
                           "sub/z.jpg", "sub/y.PNG"})
    folder.write(name, "x");
  // A folder named like an image must not be listed, so the extension alone is not enough.
  std::filesystem::create_directories(root + "/folder.jpg");

  // Earlier entries must be kept and sorted together with the new ones. If the found files were
  // merely appended, "~last" would stay second instead of moving behind them.
  std::vector<std::string> list = {root + "/0-already-there", "~last"};
  // Without recursion the two images in "sub" stay out.
  listImageFiles(list, root, false);
  const std::vector<std::string> expected = {
      root + "/0-already-there", root + "/a.tiff", root + "/b.TIF", root + "/c.JPG",
      root + "/d.jpeg",          root + "/e.Jpe",  root + "/f.png", "~last",
  };
  EXPECT_EQ(list, expected);

  std::vector<std::string> recursive;
  listImageFiles(recursive, root, true);
  // Six images in the root plus two in "sub" make 8.
  EXPECT_EQ(recursive.size(), 8u);
  // "sub" sorts after "f.png", and "z.jpg" after "y.PNG", so this path has to come last.
  EXPECT_EQ(recursive.back(), root + "/sub/z.jpg");
  EXPECT_TRUE(std::is_sorted(recursive.begin(), recursive.end()));
}

} // namespace
