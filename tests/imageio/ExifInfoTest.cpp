// Tests of ExifInfo: layout, the directory steps, the ISO rules and the four maker-note readers.
#include "imageio/ExifInfo.h"

#include "imageio/tiff/TiffTagEntry.h"

#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/TiffFixtureWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kIsoSpeedRatings = 34855;
// Stands for a cleared hasIso in the tables, so that "no value" can't be mistaken for an ISO of 0.
constexpr int kNoIso = -1;

// Clears the record first, because a read leaves the fields it finds no value for as they were.
ExifInfo describe(const std::string &block) {
  ExifInfo info;
  info.clear();
  info.readFromExifData(block.data(), int64_t(block.size()));
  return info;
}

int isoOf(const ExifInfo &info) { return info.hasIso ? info.iso : kNoIso; }

// Starts a block with make and model, which select the maker-note reader. An empty make leaves out
// tag 271 altogether, which is not the same as an empty text.
ExifBlockBuilder camera(const std::string &make, const std::string &model = "Model", bool bigEndian = false) {
  ExifBlockBuilder b(bigEndian);
  if (!make.empty())
    b.rootAscii(271, make);
  b.rootAscii(272, model);
  return b;
}

// An embedded NIKON TIFF block (offsets from its own start) written by the independent fixture writer.
std::string nikonTiff(const std::function<void(TiffFixtureWriter &, int)> &fill, bool bigEndian = false) {
  TiffFixtureWriter w(bigEndian);
  const int dir = w.addDirectory();
  fill(w, dir);
  return w.bytes();
}

// The block is kept as a function, not as bytes, because the cutting test needs several fresh
// builders of the same case with different notes.
struct MakerCase {
  const char *name;
  std::function<ExifBlockBuilder()> build;
  int iso;
};

ExifBlockBuilder canonSetting(int setting) {
  ExifBlockBuilder b = camera("Canon", "Canon EOS 5D");
  // A rating of 0 is no usable ISO, so the expected value has to come from the maker note.
  b.exifShort(kIsoSpeedRatings, 0);
  const bool big = b.bigEndian();
  // Offsets in a Canon note count from the start of the block, so the note can only be made once
  // its own position is known; the builder passes that position in.
  b.setMakerNote([big, setting](uint32_t at) { return maker_notes::canon(big, at, setting, false, 0, 0); });
  return b;
}

// Carries only the shot value: -1 leaves out the setting, and there is no rating to fall back on.
ExifBlockBuilder canonShot(int16_t base, bool bigEndian = false) {
  ExifBlockBuilder b = camera("Canon", "Canon EOS 5D", bigEndian);
  b.setMakerNote([bigEndian, base](uint32_t at) { return maker_notes::canon(bigEndian, at, -1, true, base, 0); });
  return b;
}

ExifBlockBuilder isoRatings(const std::string &make, uint16_t iso) {
  ExifBlockBuilder b = camera(make);
  b.exifShort(kIsoSpeedRatings, iso);
  return b;
}

// This note can be passed as finished bytes, since it needs no knowledge of where it lands in the
// block.
ExifBlockBuilder nikon(const std::string &model, const std::string &note) {
  ExifBlockBuilder b = camera("NIKON CORPORATION", model);
  b.setMakerNote(note);
  return b;
}

const std::vector<MakerCase> &makerCases() {
  // The Canon shot value counts 32 to a step: 0xA0 = 160 gives 100 x 2^(5 - 5) = 100. In 0x8C = 4
  // x 32 + 12 the 12 counts as a third of a step, so 100 x 2^(4 + 1/3 - 5) = 63. 0x20 would give
  // about 6 and is refused. A setting with 0x4000 added carries the ISO itself, but 8000 is not
  // accepted that way. A rating of 4 means 800 for FUJIFILM only and stays 4 for the others.
  static const std::vector<MakerCase> cases = {
      {"canon setting 17", [] { return canonSetting(17); }, 100},
      {"canon setting direct 3200", [] { return canonSetting(0x4000 + 3200); }, 3200},
      {"canon setting direct 8000", [] { return canonSetting(0x4000 + 8000); }, kNoIso},
      {"canon shot 0xA0", [] { return canonShot(0xA0); }, 100},
      {"canon shot 0xA0 big-endian", [] { return canonShot(0xA0, true); }, 100},
      {"canon shot 0x8C", [] { return canonShot(0x8C); }, 63},
      {"canon shot 0x20", [] { return canonShot(0x20); }, kNoIso},
      {"ratings 4 fujifilm", [] { return isoRatings("FUJIFILM", 4); }, 800},
      {"ratings 4 sony", [] { return isoRatings("SONY", 4); }, 4},
      {"ratings 4 no make", [] { return isoRatings("", 4); }, 4},
      {"ratings 65535", [] { return isoRatings("Maker", 65535); }, kNoIso},
      {"standard output sensitivity",
       [] {
         // 65535 is the most a 16-bit rating can hold and here stands for "look elsewhere". Tag
         // 34864 with 1 names standard output sensitivity as the kind in use, and its 32-bit value
         // is in tag 34865.
         ExifBlockBuilder b = isoRatings("Maker", 65535);
         b.exifShort(34864, 1);
         b.exifLong(34865, 102400);
         return b;
       },
       102400},
      {"recommended index 51200",
       [] {
         // With only the recommended index present, 51200 is ignored and 102400, in the next row,
         // is taken.
         ExifBlockBuilder b = camera("Maker");
         b.exifLong(34866, 51200);
         return b;
       },
       kNoIso},
      {"recommended index 102400",
       [] {
         ExifBlockBuilder b = camera("Maker");
         b.exifLong(34866, 102400);
         return b;
       },
       102400},
      {"nikon d300 zero bytes",
       [] {
         return nikon("NIKON D300", maker_notes::nikonEmbedded(nikonTiff([](TiffFixtureWriter &w, int d) {
                        w.addBytes(d, 2, 7, 4, std::string(4, '\0'));
                      })));
       },
       100},
      {"nikon d200 tag 37",
       [] {
         return nikon("NIKON D200", maker_notes::nikonEmbedded(nikonTiff([](TiffFixtureWriter &w, int d) {
                        // The length is given because the text holds zero bytes; without it the
                        // string would end after the first one.
                        w.addBytes(d, 37, 7, 4, std::string("\x48\0\0\0", 4)); // 72: 100 x 2^(6 - 5)
                      })));
       },
       200},
      {"nikon e950 tag 6", [] { return nikon("E950", maker_notes::nikonDirectory(false, 8, 6, 2, 0)); }, 160},
      {"nikon d1x directory at 0", [] { return nikon("NIKON D1X", maker_notes::nikonDirectory(false, 0, 2, 0, 320)); },
       320},
      {"nikon unlisted model embedded",
       [] {
         // The embedded block is big-endian inside a little-endian file, so its byte order must
         // come from its own header. The ISO is the second of the two numbers.
         return nikon("COOLPIX X", maker_notes::nikonEmbedded(nikonTiff(
                                       [](TiffFixtureWriter &w, int d) { w.addInts(d, 2, 3, {0, 400}); }, true)));
       },
       400},
      {"casio qvc over ratings",
       [] {
         // Here the maker note wins: the rating says 100, the note 400, and 400 is expected.
         ExifBlockBuilder b = isoRatings("CASIO COMPUTER CO.,LTD.", 100);
         b.setMakerNote(maker_notes::casio(true, 0, 400));
         return b;
       },
       400},
      {"casio plain",
       [] {
         ExifBlockBuilder b = camera("CASIO");
         b.setMakerNote(maker_notes::casio(false, 200, 0));
         return b;
       },
       200},
      {"pentax aoc MM in little-endian file",
       [] {
         // The note's MM mark sets its byte order against that of the file; the last row has the
         // reverse, an II note in a big-endian file.
         ExifBlockBuilder b = camera("PENTAX Corporation");
         b.setMakerNote(maker_notes::pentax("MM", true, 6));
         return b;
       },
       100},
      {"pentax value 19",
       [] {
         ExifBlockBuilder b = camera("PENTAX Corporation");
         b.setMakerNote(maker_notes::pentax("MM", true, 19));
         return b;
       },
       kNoIso},
      {"asahi II", [] {
         ExifBlockBuilder b = camera("ASAHI OPTICAL", "Model", true);
         b.setMakerNote(maker_notes::pentax("II", false, 267));
         return b;
       },
       1100},
  };
  return cases;
}

TEST(ExifInfoTest, ClearZeroesEveryByte) {
  ExifInfo info;
  // Fills the record with a non-zero pattern first, so that any byte clear() misses, padding
  // included, shows up in the loop.
  std::memset(static_cast<void *>(&info), 0xAB, sizeof info);
  info.clear();
  const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
  for (size_t i = 0; i < sizeof info; ++i)
    ASSERT_EQ(bytes[i], 0u) << i;
}

TEST(ExifInfoTest, MakerNotesAndIsoRules) {
  for (const MakerCase &c : makerCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isoOf(describe(c.build().bytes())), c.iso);
  }
}

// Every maker note cut to each shorter length: nothing is read outside it, and no value but the real
// one (or the one the other tags give without a note).
TEST(ExifInfoTest, MakerNotesCutAtEveryLength) {
  for (const MakerCase &c : makerCases()) {
    ExifBlockBuilder full = c.build();
    const std::string block = full.bytes();
    const uint32_t at = full.makerNoteOffset();
    // An offset of 0 means the case has no maker note, so there is nothing to cut.
    if (at == 0)
      continue;
    // The note is the last value of the block; its length is the block's tail.
    const size_t noteSize = block.size() - at;
    // The same block with an empty note shows which ISO the other tags give by themselves. A cut
    // note may fall back to that value but must not invent a third.
    ExifBlockBuilder empty = c.build();
    empty.setMakerNote(std::string());
    const int withoutNote = isoOf(describe(empty.bytes()));
    for (size_t length = 0; length < noteSize; ++length) {
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length));
      ExifBlockBuilder cut = c.build();
      // The bytes come from the finished block, so the offsets inside the note stay as the full
      // note had them and may now point past the cut.
      const std::string bytes = block.substr(at, length);
      cut.setMakerNote([bytes](uint32_t) { return bytes; });
      const int iso = isoOf(describe(cut.bytes()));
      EXPECT_TRUE(iso == withoutNote || iso == c.iso) << iso;
    }
  }
}

TEST(ExifInfoTest, CanonNoteOffsetBeyondBlockGivesNoValue) {
  ExifBlockBuilder b = camera("Canon");
  // 0x7FFFFFF0 is 16 below 2^31, so together with the note's own position it leaves the signed
  // 32-bit range. Setting 17 would read as 100 if the offset were not checked.
  b.setMakerNote([](uint32_t at) { return maker_notes::canon(false, at + 0x7FFFFFF0u, 17, false, 0, 0); });
  EXPECT_EQ(isoOf(describe(b.bytes())), kNoIso);
}

// The texts are compared with their padding to six characters. AUTO and an unknown text both leave
// sharpness at -1 with the flag cleared, while NORMAL is a real 0 with the flag set, so callers
// must look at the flag. Noise reduction is read whatever the sharpness text says.
TEST(ExifInfoTest, NikonSharpnessAndNoiseReduction) {
  struct Case {
    const char *text;
    int sharpness;
    bool flag;
  } cases[] = {{"AUTO  ", -1, false}, {"NORMAL", 0, true}, {"HIGH  ", 2, true}, {"odd", -1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    ExifBlockBuilder b = nikon("NIKON D300", maker_notes::nikonEmbedded(nikonTiff([&](TiffFixtureWriter &w, int d) {
                                 w.addAscii(d, 6, text);
                                 w.addInts(d, 177, 3, {4});
                               })));
    b.exifShort(41994, 1); // EXIF Sharpness: never used over a NIKON setting
    const ExifInfo info = describe(b.bytes());
    EXPECT_EQ(info.sharpness, c.sharpness);
    EXPECT_EQ(info.hasSharpness, c.flag ? 1 : 0);
    EXPECT_EQ(info.highIsoNoiseReduction, 4);
    EXPECT_EQ(info.hasHighIsoNoiseReduction, 1);
  }
}

TEST(ExifInfoTest, ExposureApertureAndCompression) {
  auto with = [](const std::function<void(ExifBlockBuilder &)> &fill) {
    ExifBlockBuilder b = camera("Maker");
    fill(b);
    return describe(b.bytes());
  };
  // Tag 37378 holds the aperture as a power: 2^(4 / 2) = f/4. In the check below, 12 would mean
  // 2^6 = f/64, which is refused and leaves the flag cleared.
  ExifInfo info = with([](ExifBlockBuilder &b) { b.exifRational(37378, 4, 1); });
  EXPECT_EQ(info.hasFNumber, 1);
  EXPECT_FLOAT_EQ(info.fNumber, 4.0f);
  EXPECT_EQ(with([](ExifBlockBuilder &b) { b.exifRational(37378, 12, 1); }).hasFNumber, 0);

  // Tag 37377 is a signed rational and holds the shutter speed as a power: 2^-6 = 1/64 second.
  info = with([](ExifBlockBuilder &b) { b.exifRational(37377, 6, 1, true); });
  EXPECT_EQ(info.hasExposureTime, 1);
  EXPECT_FLOAT_EQ(info.exposureTime, 1.0f / 64);
  info = with([](ExifBlockBuilder &b) {
    // An exposure time of 0 is present but unusable, and it also keeps the shutter speed from
    // being used in its place.
    b.exifRational(33434, 0, 1);
    b.exifRational(37377, 6, 1, true);
  });
  EXPECT_EQ(info.hasExposureTime, 0);

  // Both 1/2 and 9/2 are expected as 4: the second loses its fraction, and the first gives 4
  // although it is below one.
  EXPECT_EQ(with([](ExifBlockBuilder &b) { b.exifRational(37122, 1, 2); }).compression, 4);
  EXPECT_EQ(with([](ExifBlockBuilder &b) { b.exifRational(37122, 9, 2); }).compression, 4);
  // Compression 1 in the root directory means uncompressed in TIFF and is reported as 255.
  info = with([](ExifBlockBuilder &b) { b.rootShort(259, 1); });
  EXPECT_EQ(info.compression, 255);
  EXPECT_EQ(info.hasCompression, 1);
  // A quotient beyond the integer range saturates instead of overflowing.
  EXPECT_EQ(with([](ExifBlockBuilder &b) { b.exifRational(37122, 0xFFFFFFFFu, 1); }).compression, INT32_MAX);
}

TEST(ExifInfoTest, TextsSizeResolutionAndFlags) {
  ExifBlockBuilder b(true);
  // The three texts are longer than their fields. Each is cut so that a final zero still fits,
  // which leaves 31, 39 and 95 characters.
  b.rootAscii(271, std::string(40, 'M'));
  b.rootAscii(272, std::string(60, 'm'));
  b.rootAscii(305, std::string(200, 's'));
  b.rootShort(274, 6);
  b.rootRational(282, 100, 1);
  b.rootRational(283, 50, 1);
  // Unit 3 is centimetres, and the record holds dots per inch: 100 x 2.54 = 254 and 50 x 2.54 =
  // 127.
  b.rootShort(296, 3);
  b.exifLong(40962, 640);
  b.exifLong(40963, 480);
  // Only the lowest bit says that the flash fired: 0x19 has it set, and the expected value is 1,
  // not 0x19.
  b.exifShort(37385, 0x19);
  b.exifShort(37384, 3);
  b.exifShort(37383, 5);
  b.exifShort(34850, 2);
  b.exifShort(41992, 1);
  b.exifShort(41993, 2);
  b.exifRational(41493, 400, 1);
  const ExifInfo info = describe(b.bytes());
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(std::string(info.make), std::string(31, 'M'));
  EXPECT_EQ(std::string(info.model), std::string(39, 'm'));
  EXPECT_EQ(std::string(info.software), std::string(95, 's'));
  EXPECT_EQ(info.orientation, 6u);
  EXPECT_EQ(info.hasOrientation, 1);
  EXPECT_FLOAT_EQ(info.resolutionX, 254.0f);
  EXPECT_FLOAT_EQ(info.resolutionY, 127.0f);
  EXPECT_EQ(info.hasExifDirectory, 1);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.flashFired, 1);
  EXPECT_EQ(info.whiteBalance, 3);
  EXPECT_EQ(info.meteringMode, 5u);
  EXPECT_EQ(info.exposureProgram, 2u);
  EXPECT_EQ(info.contrast, 1);
  EXPECT_EQ(info.saturation, 2);
  EXPECT_EQ(info.hasExposureIndex, 1);
  EXPECT_FLOAT_EQ(info.exposureIndex, 400.0f);
}

// With an exposure index in the block, the ISO of 400 from the Casio note is not taken, and the
// index of 200 does not become the ISO either.
TEST(ExifInfoTest, ExposureIndexBlocksMakerIso) {
  ExifBlockBuilder b = camera("CASIO");
  b.exifRational(41493, 200, 1);
  b.setMakerNote(maker_notes::casio(true, 400, 0));
  EXPECT_EQ(isoOf(describe(b.bytes())), kNoIso);
}

TEST(ExifInfoTest, BadBlocksLeaveTheRecord) {
  ExifInfo info;
  info.clear();
  // Marks the record, so that a read which cleared or overwrote it before refusing its input would
  // be noticed.
  info.iso = 5;
  info.hasIso = 1;
  const std::string junk = "II*\0\xff\xff\xff\x7f";
  info.readFromExifData(junk.data(), int64_t(junk.size()));
  info.readFromExifData(nullptr, 100);
  info.readFromExifData(junk.data(), 0);
  info.readFromExifData(junk.data(), int64_t(1) << 32); // not positive as a 32-bit number
  EXPECT_EQ(info.iso, 5);
  EXPECT_EQ(info.valid, 0);
}

// Reads one integer of any width and keeps its sign. Null, a float and an array all give 0, so a
// caller can't tell these from a stored 0.
TEST(ExifInfoTest, ReadExifIntegerTakesSingleIntegers) {
  EXPECT_EQ(readExifInteger(nullptr), 0);
  // The temporary pointer lives until the end of the full statement, so the entry is still valid
  // during the call.
  EXPECT_EQ(readExifInteger(std::make_unique<TiffTagEntryT<unsigned short>>(1, 3, 1, 65535).get()), 65535);
  EXPECT_EQ(readExifInteger(std::make_unique<TiffTagEntryT<short>>(1, 8, 1, -3).get()), -3);
  EXPECT_EQ(readExifInteger(std::make_unique<TiffTagEntryT<int>>(1, 9, 1, -70000).get()), -70000);
  EXPECT_EQ(readExifInteger(std::make_unique<TiffTagEntryT<float>>(1, 5, 1, 3.0f).get()), 0);
  EXPECT_EQ(readExifInteger(std::make_unique<TiffTagEntryT<std::vector<unsigned short>>>(
                                1, 3, 2, std::vector<unsigned short>{1, 2})
                                .get()),
            0);
}

} // namespace
