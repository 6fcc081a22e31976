// ExifInfo: filling the photo description from a directory, the ISO rules and the NIKON maker note.
#include "imageio/ExifInfo.h"

#include "imageio/ExifMakerNotes.h"
#include "imageio/ScopedTiffFile.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills an ExifInfo from a TIFF directory: texts, orientation, size and resolution from the main
// directory, then exposure, ISO and maker note values from its EXIF sub-directory. The order
// carries meaning: the make must be copied before the ISO rules and the maker note choice read it,
// the standard ISO tags come before the maker note, and the maker note before the EXIF sharpness
// tag. Values are merged into what the record already holds, with has-flags telling which are
// present, so a record used again needs clear() first. A tag stored in an unexpected type is
// passed over or read as zero.
constexpr uint32_t kTagMake = 271;
constexpr uint32_t kTagModel = 272;
constexpr uint32_t kTagOrientation = 274;
constexpr uint32_t kTagSoftware = 305;
constexpr uint32_t kTagExposureTime = 33434;
constexpr uint32_t kTagExposureProgram = 34850;
constexpr uint32_t kTagIsoSpeedRatings = 34855;
constexpr uint32_t kTagSensitivityType = 34864;
constexpr uint32_t kTagStandardOutputSensitivity = 34865;
constexpr uint32_t kTagRecommendedExposureIndex = 34866;
constexpr uint32_t kTagCompressedBitsPerPixel = 37122;
constexpr uint32_t kTagShutterSpeedValue = 37377;
constexpr uint32_t kTagApertureValue = 37378;
constexpr uint32_t kTagMeteringMode = 37383;
constexpr uint32_t kTagLightSource = 37384;
constexpr uint32_t kTagFlash = 37385;
constexpr uint32_t kTagPixelXDimension = 40962;
constexpr uint32_t kTagPixelYDimension = 40963;
constexpr uint32_t kTagExposureIndex = 41493;
constexpr uint32_t kTagContrast = 41992;
constexpr uint32_t kTagSaturation = 41993;
constexpr uint32_t kTagSharpness = 41994;

// ISOSpeedRatings 65535 means "too high for a SHORT"; larger values then come from other tags.
constexpr uint32_t kIsoShortOverflow = 65535;
// Some makers write the ISO as a step code below 50; x 200 gives the sensitivity.
constexpr uint32_t kIsoStepCodeLimit = 50;
constexpr int32_t kIsoStepCodeFactor = 200;
// ApertureValue of 12 (f/64) or more is not a real aperture.
constexpr float kApertureValueLimit = 12.0f;
constexpr float kCentimetresPerInch = 2.54f;

// The NIKON embedded TIFF starts after "Nikon\0", a version and two bytes.
constexpr uint64_t kNikonEmbeddedTiffAt = 10;
constexpr uint64_t kNikonDirectoryAt8 = 8;
constexpr uint64_t kNikonMinNoteSize = 8;
constexpr uint64_t kNikonMinHeaderNoteSize = 6;
constexpr size_t kNikonSharpnessByte = 50;
// Distinct from kSharpnessAutomatic so that readMakerNotes can tell a note that says nothing about
// sharpness, which changes no field, from one that says automatic.
constexpr int32_t kSharpnessUntouched = -2;
constexpr int32_t kSharpnessAutomatic = -1;

// The cast demands the exact stored type, so null means either no such tag or a tag of another
// type; callers that accept several types must ask once for each. The pointer refers into the
// directory's entry and lives no longer than that.
template <class T> const T *entryValue(const TiffDirectory &directory, uint32_t tag) {
  const auto *entry = dynamic_cast<const TiffTagEntryT<T> *>(directory.findEntry(tag));
  return entry ? &entry->value : nullptr;
}

// A single SHORT or LONG value (some tags arrive widened to LONG).
bool unsignedValue(const TiffDirectory &directory, uint32_t tag, uint32_t &value) {
  if (const unsigned short *v = entryValue<unsigned short>(directory, tag)) {
    value = *v;
    return true;
  }
  if (const unsigned int *v = entryValue<unsigned int>(directory, tag)) {
    value = *v;
    return true;
  }
  return false;
}

// Float to int without undefined behaviour: NaN gives 0, out-of-range values saturate.
int32_t truncateToInt(double x) {
  if (std::isnan(x))
    return 0;
  if (x >= double(INT32_MAX))
    return INT32_MAX;
  if (x <= double(INT32_MIN))
    return INT32_MIN;
  return int32_t(x);
}

int32_t clampIso(uint32_t v) { return v > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(v); }

// Copies up to the first NUL in the text or fieldSize - 1 characters, whichever comes first; the
// zero fill supplies the terminator. An 8-byte field keeps "NIKON C" of "NIKON CORP". The field
// size must be at least 1.
void copyText(char *field, size_t fieldSize, const std::string &text) {
  std::memset(field, 0, fieldSize);
  const size_t n = strnlen(text.c_str(), fieldSize - 1);
  std::memcpy(field, text.data(), n);
}

// `limit` bounds the scan when a fixed field has no terminator. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
std::string upperCase(const char *text, size_t limit) {
  std::string out(text, strnlen(text, limit));
  for (char &c : out)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

void readCompressedBitsPerPixel(ExifInfo &info, const TiffDirectory &directory) {
  const float *value = entryValue<float>(directory, kTagCompressedBitsPerPixel);
  if (!value)
    return;
  // A fraction below one is scaled by 8 and the result truncated: 0.5 gives 4, 2.5 gives 2. This
  // runs for the main directory first and the EXIF sub-directory later, so the latter's value
  // wins.
  double x = *value;
  if (x > 0 && x < 1)
    x *= 8;
  info.compression = truncateToInt(x);
  info.hasCompression = 1;
}

void setIso(ExifInfo &info, int32_t v) {
  info.iso = v;
  info.hasIso = 1;
  info.valid = 1;
}

// Tries the sources in turn: ISOSpeedRatings, then the standard output sensitivity, then the
// recommended exposure index. Each later one is consulted only while hasIso is still 0, which also
// means that an ISO from an earlier reading blocks the fallbacks.
void readIsoTags(ExifInfo &info, const TiffDirectory &exif) {
  uint32_t first = 0;
  bool found = unsignedValue(exif, kTagIsoSpeedRatings, first);
  if (!found) {
    if (const auto *list = entryValue<std::vector<unsigned short>>(exif, kTagIsoSpeedRatings); list && !list->empty()) {
      first = list->front();
      found = true;
    } else if (const auto *longs = entryValue<std::vector<unsigned int>>(exif, kTagIsoSpeedRatings);
               longs && !longs->empty()) {
      first = longs->front();
      found = true;
    }
  }
  if (found && first != 0 && first != kIsoShortOverflow) {
    int32_t v = clampIso(first);
    // A Canon value of 2 becomes 400, while 25 from SONY stays 25, as does any value when the make
    // is empty. The comparison is case-sensitive and uses the make as stored. The largest step
    // code, 49, gives 9800, so the product cannot overflow.
    const std::string make(info.make, strnlen(info.make, sizeof info.make));
    if (!make.empty() && !contains(make, "Apple") && !contains(make, "samsung") && !contains(make, "SIGMA") &&
        !contains(make, "SONY") && !contains(make, "NIKON") && first < kIsoStepCodeLimit)
      v *= kIsoStepCodeFactor;
    setIso(info, v);
  }
  if (!info.hasIso) {
    const unsigned short *type = entryValue<unsigned short>(exif, kTagSensitivityType);
    const unsigned int *sensitivity = entryValue<unsigned int>(exif, kTagStandardOutputSensitivity);
    if (type && sensitivity && *type == 1 && *sensitivity != 0)
      setIso(info, clampIso(*sensitivity));
  }
  if (!info.hasIso) {
    const unsigned int *index = entryValue<unsigned int>(exif, kTagRecommendedExposureIndex);
    // Accepted only above the SHORT range: 102400 is taken, 51200 is ignored.
    if (index && *index > kIsoShortOverflow)
      setIso(info, clampIso(*index));
  }
}

// The maker note of the EXIF sub-directory, when it is a byte list at a known place in its file.
bool makerNoteBytes(const TiffDirectory &exif, MakerNoteView &view) {
  const auto *bytes = entryValue<std::vector<char>>(exif, kTagMakerNote);
  const TiffTagEntry *entry = exif.findEntry(kTagMakerNote);
  // The entry may be dereferenced here because a non-null `bytes` proves that it exists. Without a
  // stream the note is read as little-endian.
  if (!bytes || entry->type != kTiffUndefined || exif.makerNoteOffset <= 0)
    return false;
  const bool bigEndian = exif.stream && exif.stream->bigEndian;
  view = MakerNoteView(reinterpret_cast<const uint8_t *>(bytes->data()), bytes->size(), bigEndian);
  return true;
}

// Picks the reader by the upper-cased make, so info.make must be filled already. The makers differ
// in how they treat an ISO found in the standard tags: Canon's note only fills a gap, while
// Casio's and Pentax's replace it. An exposure index keeps all of them from setting the ISO.
void readMakerNotes(ExifInfo &info, const TiffDirectory &exif) {
  const std::string maker = upperCase(info.make, kExifMakeLength);
  if (maker.empty())
    return;
  MakerNoteView note(nullptr, 0, false);
  const bool haveNote = makerNoteBytes(exif, note);
  int32_t iso = 0;
  if (contains(maker, "CANON")) {
    if (haveNote && !info.hasIso && !info.hasExposureIndex && readCanonMakerNote(note, exif.makerNoteOffset, iso))
      setIso(info, iso);
  } else if (contains(maker, "NIKON")) {
    int32_t sharpness = kSharpnessUntouched, highIso = -1;
    if (readNikonMakerNote(info, &exif, iso, sharpness, highIso)) {
      // With 400 from the standard tags, a note saying 200 changes nothing but one saying 102400
      // replaces it, since such a value does not fit the SHORT tag.
      if (iso != 0 && !info.hasExposureIndex && (iso > int32_t(kIsoShortOverflow) || !info.hasIso))
        setIso(info, iso);
      if (sharpness >= 0) {
        info.sharpness = sharpness;
        info.hasSharpness = 1;
      } else if (sharpness == kSharpnessAutomatic) {
        // The value stays -1 with the flag at 0; readExifSubDirectory tests for this pair and then
        // leaves the EXIF sharpness tag unread.
        info.sharpness = kSharpnessAutomatic;
        info.hasSharpness = 0;
      }
      info.highIsoNoiseReduction = highIso < 0 ? -1 : highIso;
      info.hasHighIsoNoiseReduction = highIso < 0 ? 0 : 1;
    }
  } else if (contains(maker, "CASIO")) {
    if (haveNote && !info.hasExposureIndex && readCasioMakerNote(note, iso))
      setIso(info, iso);
  }
  if (contains(maker, "PENTAX") || contains(maker, "ASAHI")) {
    if (haveNote && !info.hasExposureIndex && readPentaxMakerNote(note, iso))
      setIso(info, iso);
  }
}

void readExifSubDirectory(ExifInfo &info, const TiffDirectory &exif) {
  info.hasExifDirectory = 1;
  if (info.width == 0)
    info.width = readExifInteger(exif.findEntry(kTagPixelXDimension));
  if (info.height == 0)
    info.height = readExifInteger(exif.findEntry(kTagPixelYDimension));

  // The shutter speed is a fallback only for a missing ExposureTime tag; one that is present but
  // zero or of another type does not bring it in.
  if (exif.hasTag(kTagExposureTime)) {
    if (const float *t = entryValue<float>(exif, kTagExposureTime)) {
      info.exposureTime = *t;
      if (*t > 0) {
        info.hasExposureTime = 1;
        info.valid = 1;
      }
    }
  } else if (const float *v = entryValue<float>(exif, kTagShutterSpeedValue)) {
    // ShutterSpeedValue is a base-2 logarithm: 7 gives 1/128 s. The check rejects infinity from
    // very negative values and results that vanish as a float, such as the one for 200.
    const double t = 1.0 / std::pow(2.0, double(*v));
    if (std::isfinite(t) && float(t) > 0) {
      info.exposureTime = float(t);
      info.hasExposureTime = 1;
      info.valid = 1;
    }
  }
  // Must precede readMakerNotes, which tests hasExposureIndex before taking an ISO.
  if (const float *index = entryValue<float>(exif, kTagExposureIndex)) {
    info.exposureIndex = *index;
    info.hasExposureIndex = 1;
    info.valid = 1;
  }
  readIsoTags(info, exif);
  readMakerNotes(info, exif);
  if (const unsigned short *program = entryValue<unsigned short>(exif, kTagExposureProgram)) {
    info.exposureProgram = *program;
    info.hasExposureProgram = 1;
  }
  if (const TiffTagEntry *light = exif.findEntry(kTagLightSource)) {
    info.whiteBalance = readExifInteger(light);
    info.hasWhiteBalance = 1;
  }
  if (const unsigned short *flash = entryValue<unsigned short>(exif, kTagFlash)) {
    // Any of the three low bits counts as fired: 1 and 5 do, 16 and 24 do not.
    info.flashFired = (*flash & 7) != 0;
    info.hasFlash = 1;
  }
  if (const float *aperture = entryValue<float>(exif, kTagApertureValue); aperture && *aperture < kApertureValueLimit) {
    // The f-number is 2 to the power of half the value: 4 gives f/4, 5 about f/5.7.
    info.fNumber = float(std::pow(2.0, double(*aperture) / 2.0));
    info.hasFNumber = 1;
  }
  if (const TiffTagEntry *metering = exif.findEntry(kTagMeteringMode)) {
    info.meteringMode = uint32_t(readExifInteger(metering));
    info.hasMeteringMode = 1;
  }
  // A NIKON setting read above, Automatic included, wins over the EXIF tag.
  if (const unsigned short *sharp = entryValue<unsigned short>(exif, kTagSharpness);
      sharp && !info.hasSharpness && info.sharpness != kSharpnessAutomatic) {
    info.sharpness = *sharp;
    info.hasSharpness = 1;
  }
  if (const unsigned short *contrast = entryValue<unsigned short>(exif, kTagContrast)) {
    info.contrast = *contrast;
    info.hasContrast = 1;
  }
  if (const unsigned short *saturation = entryValue<unsigned short>(exif, kTagSaturation)) {
    info.saturation = *saturation;
    info.hasSaturation = 1;
  }
  readCompressedBitsPerPixel(info, exif);
}

// Layouts of NIKON maker notes by model.
enum class NikonLayout { none, embeddedTiff, directoryAt0, directoryAt8 };

// Matches by substring against an upper-cased model, so "D7" also covers D70 and D700. The lists
// are tried in order and the first hit decides; a short name added to the first list can therefore
// take models away from the later ones.
NikonLayout nikonLayout(const std::string &model) {
  static const char *const kEmbedded[] = {
      "D100",  "D200",  "D300",  "D2H",   "D2X",   "D3",    "D4",    "D5",    "D60",   "D7",    "D8",
      "D90",   "E2000", "E2100", "E2200", "E3100", "E3200", "E3500", "E3700", "E4100", "E4200", "E4300",
      "E4500", "E4600", "E4800", "E5200", "E5400", "E5600", "E5700", "E5900", "E7600", "E7900", "E8400",
      "E8700", "E8800", "AW1",   "L1",    "L2",    "L3",    "L4",    "L5",    "L6",    "L7",    "L8",
      "P1",    "P2",    "P3",    "P4",    "P5",    "P6",    "P7",    "P8",    "P9",    "SQ",    "S01",
      "S1",    "S2",    "S3",    "S4",    "S5",    "S6",    "S7",    "S8",    "S9"};
  // The trailing space in "D1 " keeps that name from matching D1X or D100.
  static const char *const kAt0[] = {"D1X", "D1H", "D1 ", "E5000", "E995", "E990", "E885", "E880", "E775"};
  static const char *const kAt8[] = {"E950", "E900", "E800", "E700"};
  if (model.empty())
    return NikonLayout::none;
  for (const char *name : kEmbedded)
    if (contains(model, name))
      return NikonLayout::embeddedTiff;
  for (const char *name : kAt0)
    if (contains(model, name))
      return NikonLayout::directoryAt0;
  for (const char *name : kAt8)
    if (contains(model, name))
      return NikonLayout::directoryAt8;
  return NikonLayout::none;
}

// False means that the directory could not be read. True with `iso` untouched means that the tag
// is absent or holds a value not handled here, so the caller must preset `iso`.
bool readNikonDirectory(MakerNoteView note, uint64_t directoryAt, int32_t &iso) {
  uint32_t n = 0;
  if (!readMakerNoteEntryCount(note, directoryAt, kNikonMaxEntries, n))
    return false;
  const uint16_t wanted = directoryAt == kNikonDirectoryAt8 ? 6 : 2;
  for (uint32_t k = 0; k < n; ++k) {
    MakerNoteEntry e;
    if (!readMakerNoteEntry(note, directoryAt, k, e))
      return false;
    if (e.tag != wanted || e.type != kTiffShort)
      continue;
    // At offset 8 the value is a code for the sensitivity; at offset 0 it is a pair whose second
    // half is the ISO itself, so (0, 400) gives 400.
    if (directoryAt == kNikonDirectoryAt8) {
      switch (e.firstHalf) {
      case 0: iso = 80; break;
      case 2: iso = 160; break;
      case 4: iso = 320; break;
      case 5: iso = 100; break;
      default: break;
      }
    } else if (e.firstHalf < 2) {
      iso = e.secondHalf;
    }
    return true;
  }
  return true;
}

void readNikonEmbedded(const ExifInfo &record, const MakerNoteView &note, int32_t &iso, int32_t &sharpness,
                       int32_t &highIso) {
  // The first test also keeps the unsigned subtraction in the second from wrapping. The exception
  // is caught in readNikonMakerNote, which resets all its results.
  if (note.size() <= kNikonEmbeddedTiffAt || note.size() - kNikonEmbeddedTiffAt > uint64_t(INT32_MAX))
    throw TiffError(kTiffErrorHeader, "Maker note too short");
  // Offsets in the embedded TIFF count from its own header, so it is opened as a file of its own.
  // `block` is declared before `embedded` so that the bytes outlive the reader using them.
  std::vector<uint8_t> block(note.data() + kNikonEmbeddedTiffAt, note.data() + note.size());
  ScopedTiffFile embedded;
  embedded.file.openMemory(block.data(), int32_t(block.size()), "r");
  const TiffDirectory *p = embedded.file.getDirectory(0);
  if (!p)
    return;
  if (const auto *list = entryValue<std::vector<unsigned short>>(*p, 2)) {
    // A leading 0 or 1 is a prefix: (0, 400) gives 400. Values that end up at 1 or less, negative
    // int16 ones included, leave `iso` at 0 for the fallback below.
    int32_t v = list->empty() ? 0 : int16_t(list->front());
    if ((v == 0 || v == 1) && list->size() > 1)
      v = int16_t((*list)[1]);
    if (v > 1)
      iso = v;
  } else if (const auto *bytes = entryValue<std::vector<char>>(*p, 2)) {
    if (bytes->size() >= 4 && (*bytes)[0] == 0 && (*bytes)[1] == 0 && (*bytes)[2] == 0 && (*bytes)[3] == 0)
      iso = std::strstr(std::string(record.model, strnlen(record.model, sizeof record.model)).c_str(), "D300") ? 100 : 0;
  }
  // The byte is logarithmic, twelve steps to a doubling with 60 as ISO 100: 72 gives 200 and 84
  // gives 400. The unsigned cast keeps bytes from 128 up positive.
  if (iso == 0) {
    if (const auto *bytes = entryValue<std::vector<char>>(*p, 37); bytes && !bytes->empty()) {
      const double b = static_cast<unsigned char>(bytes->front());
      iso = int32_t(std::lround(100.0 * std::pow(2.0, b / 12.0 - 5.0)));
    }
  }
  if (const std::string *text = entryValue<std::string>(*p, 6)) {
    const std::string &t = *text;
    // The texts are matched whole, padding spaces included; any other text counts as automatic.
    sharpness = t == "NONE  " ? 3 : t == "LOW   " ? 1 : t == "NORMAL" ? 0 : t == "HIGH  " ? 2 : kSharpnessAutomatic;
  }
  if (const auto *bytes = entryValue<std::vector<char>>(*p, 35); bytes && bytes->size() > kNikonSharpnessByte) {
    const int32_t b = static_cast<unsigned char>((*bytes)[kNikonSharpnessByte]);
    // A byte in this range overrides the text setting; any other leaves it standing.
    if (b >= 128 && b <= 137)
      sharpness = b;
  }
  if (const unsigned short *nr = entryValue<unsigned short>(*p, 177)) {
    if (*nr == 0 || *nr == 1 || *nr == 2 || *nr == 4 || *nr == 6)
      highIso = *nr;
  }
}

} // namespace

// Zeroing raw memory works only while the members are plain data; a member such as std::string
// would be corrupted by it.
void ExifInfo::clear() { std::memset(static_cast<void *>(this), 0, sizeof(ExifInfo)); }

// Returns 0 for a missing entry, a list or a non-integer type, which the width and height readers
// treat as "not known yet" and so try the next source.
int32_t readExifInteger(const TiffTagEntry *entry) {
  if (!entry)
    return 0;
  if (const auto *v = dynamic_cast<const TiffTagEntryT<unsigned short> *>(entry))
    return v->value;
  if (const auto *v = dynamic_cast<const TiffTagEntryT<unsigned int> *>(entry))
    return static_cast<int32_t>(v->value);
  if (const auto *v = dynamic_cast<const TiffTagEntryT<short> *>(entry))
    return v->value;
  if (const auto *v = dynamic_cast<const TiffTagEntryT<int> *>(entry))
    return v->value;
  return 0;
}

// Returns 0 when there is no maker note or reading it fails, with the results at their "nothing
// found" values. A return of 1 does not promise an ISO: an unknown layout also gives 1, so callers
// must still test `iso` for 0.
int readNikonMakerNote(const ExifInfo &record, const TiffDirectory *exifDirectory, int32_t &iso, int32_t &sharpness,
                       int32_t &highIsoNoiseReduction) {
  iso = 0;
  sharpness = kSharpnessUntouched;
  highIsoNoiseReduction = -1;
  if (!exifDirectory || !exifDirectory->hasTag(kTagMakerNote))
    return 0;
  MakerNoteView note(nullptr, 0, false);
  if (!makerNoteBytes(*exifDirectory, note))
    return 1;
  try {
    const std::string model = upperCase(record.model, kExifModelLength);
    NikonLayout layout = nikonLayout(model);
    // The header outranks the model name, so models missing from the lists are still read when
    // their note starts with it. Models with the directory at 8 and COOLSCAN scanners keep the
    // layout found by name.
    if ((layout == NikonLayout::none || layout == NikonLayout::directoryAt0) && !contains(model, "COOLSCAN") &&
        note.size() > kNikonMinHeaderNoteSize && note.startsWith(0, "Nikon\0", 6))
      layout = NikonLayout::embeddedTiff;
    if (note.size() <= kNikonMinNoteSize)
      return 1;
    int32_t found = 0;
    switch (layout) {
    case NikonLayout::none:
      return 1;
    case NikonLayout::directoryAt0:
    case NikonLayout::directoryAt8:
      if (!readNikonDirectory(note, layout == NikonLayout::directoryAt0 ? 0 : kNikonDirectoryAt8, found))
        return 0;
      iso = found;
      return 1;
    case NikonLayout::embeddedTiff: {
      int32_t s = kSharpnessUntouched, nr = -1;
      readNikonEmbedded(record, note, found, s, nr);
      iso = found;
      sharpness = s;
      highIsoNoiseReduction = nr;
      return 1;
    }
    }
  } catch (...) {
  }
  iso = 0;
  sharpness = kSharpnessUntouched;
  highIsoNoiseReduction = -1;
  return 0;
}

void ExifInfo::readDirectory(const TiffDirectory *directory) {
  if (!directory)
    return;
  const TiffDirectory &d = *directory;
  if (const std::string *text = entryValue<std::string>(d, kTagMake)) {
    copyText(make, sizeof make, *text);
    valid = 1;
  }
  if (const std::string *text = entryValue<std::string>(d, kTagModel)) {
    copyText(model, sizeof model, *text);
    valid = 1;
  }
  if (const std::string *text = entryValue<std::string>(d, kTagSoftware)) {
    copyText(software, sizeof software, *text);
    valid = 1;
  }
  if (d.hasTag(kTagOrientation)) {
    uint32_t v = 0;
    // A value outside 1 to 8 clears any earlier orientation, whereas a missing tag leaves it
    // alone.
    const bool ok = unsignedValue(d, kTagOrientation, v) && v >= 1 && v <= 8;
    orientation = ok ? v : 0;
    hasOrientation = ok ? 1 : 0;
  }
  readCompressedBitsPerPixel(*this, d);
  if (width == 0)
    width = readExifInteger(d.findEntry(kTagImageWidth));
  if (height == 0)
    height = readExifInteger(d.findEntry(kTagImageLength));
  if (d.hasTag(kTagXResolution) && d.hasTag(kTagYResolution)) {
    try {
      // Both values are read into locals first, so an exception leaves the stored resolution as it
      // was. Unit 3 means per centimetre: 118.11 becomes about 300 per inch.
      float x = d.xResolution(), y = d.yResolution();
      if (d.hasTag(kTagResolutionUnit) && d.resolutionUnit() == 3) {
        x *= kCentimetresPerInch;
        y *= kCentimetresPerInch;
      }
      resolutionX = x;
      resolutionY = y;
      valid = 1;
    } catch (...) {
    }
  }
  if (const TiffDirectory *exif = d.subDirectory(kTagExifIFD, 0))
    readExifSubDirectory(*this, *exif);
  // Comes last so that an uncompressed main directory overrides the bits-per-pixel values set
  // above.
  if (d.hasTag(kTagCompression) && d.compression() == kCompressionNone) {
    compression = kExifUncompressed;
    hasCompression = 1;
  }
}

void ExifInfo::readFromExifData(const void *data, int64_t length) {
  if (!data || length == 0 || static_cast<int32_t>(length) <= 0)
    return;
  // An exception ends the reading silently, and fields filled before it keep their new values.
  try {
    ScopedTiffFile block;
    // Opened read-only: the library never writes into the caller's bytes.
    block.file.openMemory(const_cast<void *>(data), static_cast<int32_t>(length), "r");
    if (const TiffDirectory *first = block.file.getDirectory(0))
      readDirectory(first);
  } catch (...) {
  }
}
