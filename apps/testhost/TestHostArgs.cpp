// zi-testhost's command line and the EXIF and XMP blocks it serves.
#include "apps/testhost/TestHost.h"

#include "platform/photoshop/FilterInterface.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

// Accepts a decimal number only when it fills the whole text, and leaves `value` untouched on
// failure. strtoll skips leading blanks and takes a sign, so " -5" passes, while "12x" and "12 "
// stop before the terminating zero and fail.
bool parseInt(const std::string &text, int64_t &value) {
  if (text.empty()) {
    return false;
  }
  char *end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a leftover value from an earlier call
  // would reject a good number.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Text without digits, such as "abc", leaves `end` at the start, so the test for the terminating
  // zero catches that case too.
  if (errno != 0 || end == nullptr || *end != '\0') {
    return false;
  }
  value = parsed;
  return true;
}

// Parsing in 64 bits first lets the range test see the true number: 2147483648 is refused instead
// of wrapping to a negative one.
bool parseInt32(const std::string &text, int32_t &value) {
  int64_t wide = 0;
  if (!parseInt(text, wide) || wide < INT32_MIN || wide > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

// Empty text gives no parts at all, so callers test the count before they index. "a,,b" gives an
// empty middle part, but a separator at the very end adds none: "1,2," has two parts.
std::vector<std::string> splitOn(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

/// What `path` is when it exists and is not a regular file; empty for a regular file and for a missing
/// one, which its reader reports.
std::string nonRegularKind(const std::string &path) {
  struct stat info {};
  // stat follows symbolic links, so a link is judged by what it points to.
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
    return {};
  }
  if (S_ISFIFO(info.st_mode)) {
    return "a pipe";
  }
  if (S_ISDIR(info.st_mode)) {
    return "a folder";
  }
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return "a device";
  }
  return S_ISSOCK(info.st_mode) ? "a socket" : "a special file";
}

/// Refuses a file to read that is not a regular file: a pipe would block the host until a writer
/// came, and a folder or a device holds no picture, mask or block.
bool regularFileToRead(const std::string &what, const std::string &path, std::string &error) {
  const std::string kind = nonRegularKind(path);
  if (kind.empty()) {
    return true;
  }
  error = what + " " + path + " is " + kind + ", not a regular file";
  return false;
}

bool readFileBytes(const std::string &path, std::vector<uint8_t> &bytes) {
  // A folder opens as a stream whose reads throw, and a pipe blocks: only regular files are read.
  std::error_code ignored;
  // The error_code overload turns a failed lookup into a plain false instead of an exception. A
  // missing file ends here too.
  if (!std::filesystem::is_regular_file(path, ignored)) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  // Replaces the old contents of `bytes`. An empty file is a success with no bytes.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A directory entry's value field: values of up to four bytes are stored in it, longer ones elsewhere.
constexpr size_t kInlineValueBytes = 4;

// Little-endian TIFF-structured writer for the EXIF block: IFD0 (Make, Model, EXIF pointer), EXIF IFD.
struct ExifWriter {
  // Offsets inside a TIFF structure count from its first byte, so the size of this vector is at
  // any moment the offset of whatever is appended next.
  std::vector<uint8_t> bytes;
  // Appends the low byte first and drops everything above 16 bits: 0x010F becomes 0F 01.
  void u16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // Overwrites bytes that were appended earlier, for offsets known only once later parts are
  // placed. `at` + 1 must already lie inside `bytes`; nothing grows here.
  void put16(size_t at, uint32_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  }
};

} // namespace

// Parses all tags first and then lays out the block in one pass, so `block` changes only on
// success. All four entries are written even when a tag is not given: names become empty strings,
// ISO 0 and exposure 0/0. A key given twice keeps its last value.
bool buildExifFromTags(const std::string &tags, std::vector<uint8_t> &block, std::string &error) {
  std::string make, model;
  int64_t iso = -1;
  uint32_t exposureNum = 0, exposureDen = 0;
  for (const std::string &item : splitOn(tags, ',')) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
      error = "--exif-tags: expected key=value, got '" + item + "'";
      return false;
    }
    // Splits at the first '=', so a value may contain further ones. It cannot contain a comma,
    // which has already ended the item.
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "make") {
      make = value;
    } else if (key == "model") {
      model = value;
    } else if (key == "iso") {
      // The ISO entry below stores a 16-bit number, hence the upper bound.
      if (!parseInt(value, iso) || iso < 0 || iso > 65535) {
        error = "--exif-tags: bad iso";
        return false;
      }
    } else if (key == "exposure") {
      const std::vector<std::string> parts = splitOn(value, '/');
      int64_t num = 0, den = 1;
      // "1/250" gives 1 and 250, while a plain "2" keeps the preset denominator and becomes 2/1.
      // The empty test must come first because an empty value has no parts[0]. Both numbers must
      // fit the unsigned 32-bit halves of a TIFF rational.
      if (parts.empty() || parts.size() > 2 || !parseInt(parts[0], num) || (parts.size() == 2 && !parseInt(parts[1], den)) ||
          num < 0 || den <= 0 || num > UINT32_MAX || den > UINT32_MAX) {
        error = "--exif-tags: bad exposure";
        return false;
      }
      exposureNum = static_cast<uint32_t>(num);
      exposureDen = static_cast<uint32_t>(den);
    } else {
      error = "--exif-tags: unknown key '" + key + "'";
      return false;
    }
  }
  ExifWriter w;
  // The TIFF header: "II" marks little-endian order and 42 is the format's fixed number.
  w.bytes = {'I', 'I', 42, 0};
  // The first directory starts at offset 8, directly behind this header.
  w.u32(8);
  // IFD0: Make, Model, ExifIFD pointer; strings follow the two IFDs.
  const size_t ifd0 = w.bytes.size();
  // The count must match the entries that follow. Each takes 12 bytes (tag, type, count, value
  // field), and TIFF wants them in ascending tag order.
  w.u16(3);
  const size_t makeEntry = w.bytes.size();
  // Type 2 is text and its count includes the terminating zero. The last four bytes are a
  // placeholder, filled in at entry + 8 near the end.
  w.u16(0x010F), w.u16(2), w.u32(static_cast<uint32_t>(make.size() + 1)), w.u32(0);
  const size_t modelEntry = w.bytes.size();
  w.u16(0x0110), w.u16(2), w.u32(static_cast<uint32_t>(model.size() + 1)), w.u32(0);
  const size_t exifPointer = w.bytes.size();
  w.u16(0x8769), w.u16(4), w.u32(1), w.u32(0);
  // A next-directory offset of zero ends the chain.
  w.u32(0);
  const size_t exifIfd = w.bytes.size();
  // The EXIF directory begins at 8 + 2 + 3 * 12 + 4 = 50, and the pointer entry's value field
  // receives that offset.
  w.put32(exifPointer + 8, static_cast<uint32_t>(exifIfd));
  w.u16(2);
  // Type 5 is a rational of eight bytes, too long for the value field, so the field holds an
  // offset instead.
  w.u16(0x829A), w.u16(5), w.u32(1);
  // Unlike makeEntry and modelEntry, this marks the value field itself and not the start of the
  // entry, so it is patched without adding 8.
  const size_t exposureEntry = w.bytes.size();
  w.u32(0);
  // Type 3 is a 16-bit number kept in the first half of the value field; the second u16(0) pads
  // the field to four bytes. An ISO that was not given is written as 0.
  w.u16(0x8827), w.u16(3), w.u32(1), w.u16(static_cast<uint32_t>(iso < 0 ? 0 : iso)), w.u16(0);
  w.u32(0);
  // The EXIF directory takes 2 + 2 * 12 + 4 = 30 bytes from offset 50, so the rational lands at 80
  // and the first long string at 88.
  w.put32(exposureEntry, static_cast<uint32_t>(w.bytes.size()));
  w.u32(exposureNum), w.u32(exposureDen);
  for (auto [entry, text] : {std::make_pair(makeEntry, make), std::make_pair(modelEntry, model)}) {
    // Four bytes or fewer, the terminating zero included, sit in the entry's value field itself.
    if (text.size() + 1 <= kInlineValueBytes) {
      // Clearing the field first supplies the terminating zero and padding: "ab" is stored as 'a',
      // 'b', 0, 0.
      w.put32(entry + 8, 0);
      std::copy(text.begin(), text.end(), w.bytes.begin() + static_cast<long>(entry + 8));
      continue;
    }
    // The offset has to be taken before the text is appended. "ABCD" needs five bytes with its
    // zero and goes to the end, while "ABC" fits the field.
    w.put32(entry + 8, static_cast<uint32_t>(w.bytes.size()));
    w.bytes.insert(w.bytes.end(), text.begin(), text.end());
    w.bytes.push_back(0);
  }
  (void)ifd0;
  block = std::move(w.bytes);
  return true;
}

// Leaves `block` unchanged on failure. Only a file that starts with the JPEG marker FF D8 is
// searched; other contents are passed on without a check of their form.
bool loadExifFile(const std::string &path, std::vector<uint8_t> &block, std::string &error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    block = std::move(bytes);
    return true;
  }
  // Walk the JPEG markers up to the first APP1 carrying "Exif\0\0".
  size_t pos = 2;
  // `pos` stands on a marker's FF byte at each turn, and the marker with its length needs four
  // readable bytes.
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
    const uint8_t marker = bytes[pos + 1];
    // JPEG lengths are big-endian and count their own two bytes but not the marker, so a segment
    // ends at pos + 2 + length.
    const size_t length = size_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
    // Stops at the start of scan (DA), where compressed data follows instead of segments, at the
    // end of image (D9), and at a length that is impossible or runs past the file.
    if (marker == 0xDA || marker == 0xD9 || length < 2 || pos + 2 + length > bytes.size()) {
      break;
    }
    static const uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
    // A length of 8 covers the length field and the six identifier bytes, so the comparison stays
    // inside the segment. An APP1 segment with another identifier, such as XMP, is passed over.
    if (marker == 0xE1 && length >= 8 && std::equal(kExifId, kExifId + 6, bytes.begin() + static_cast<long>(pos + 4))) {
      // Skips marker, length and identifier, 2 + 2 + 6 bytes. With pos 2 and length 100 this
      // copies bytes 12 up to but not including 104, which is 92 bytes.
      block.assign(bytes.begin() + static_cast<long>(pos + 10), bytes.begin() + static_cast<long>(pos + 2 + length));
      return true;
    }
    pos += 2 + length;
  }
  error = "no EXIF APP1 segment in " + path;
  return false;
}

// ISOSpeedRatings is an ordered list in the EXIF schema, hence the rdf:Seq around a single item.
// The number is inserted without a range check, so a negative one appears as given.
std::string xmpWithIso(int32_t iso) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
         "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>" +
         std::to_string(iso) +
         "</rdf:li></rdf:Seq></exif:ISOSpeedRatings></rdf:Description></rdf:RDF></x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

// Goes through the arguments once from left to right and writes straight into `options`, so a
// false return can leave them partly filled. A repeated option normally overrides the earlier one,
// but `--setting` and `--selectors` add to their lists.
bool parseTestHostArgs(const std::vector<std::string> &args, TestHostOptions &options, std::string &error) {
  // Set before the loop so that `--hostsig` can replace it; a signature the caller had put into
  // `options` is lost.
  options.hostSig = kPhotoshopSignature;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Takes the next argument and moves `i` past it, so the loop does not see it as an option. It
    // is taken whatever it looks like: "--out --about" names an output file "--about".
    auto value = [&](std::string &out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    int64_t n = 0;
    if (arg == "--plugin") {
      if (!value(options.plugin)) return false;
    } else if (arg == "--out") {
      if (!value(options.output)) return false;
    } else if (arg == "--mask") {
      if (!value(options.mask)) return false;
    } else if (arg == "--filter-rect") {
      if (!value(v)) return false;
      const std::vector<std::string> p = splitOn(v, ',');
      // Only the form is checked here: four 32-bit numbers, which may be negative or in reverse
      // order.
      if (p.size() != 4 || !parseInt32(p[0], options.filterLeft) || !parseInt32(p[1], options.filterTop) ||
          !parseInt32(p[2], options.filterRight) || !parseInt32(p[3], options.filterBottom)) {
        error = "--filter-rect needs L,T,R,B";
        return false;
      }
      options.haveFilterRect = true;
    } else if (arg == "--no-transparency") {
      options.noTransparency = true;
    } else if (arg == "--hostsig") {
      if (!value(v)) return false;
      if (v.size() != 4) {
        error = "--hostsig needs four characters";
        return false;
      }
      const char code[5] = {v[0], v[1], v[2], v[3], 0};
      options.hostSig = fourCC(code);
    } else if (arg == "--no-bigdoc") {
      options.noBigDoc = true;
    } else if (arg == "--dialog") {
      options.dialog = true;
    } else if (arg == "--dialog-script") {
      if (!value(v)) return false;
      options.dialogScript = v;
      // An empty script is a valid request, so the flag and not the text tells whether the option
      // was given.
      options.haveDialogScript = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--about") {
      options.about = true;
    } else if (arg == "--auto-answer") {
      options.autoAnswer = true;
    } else if (arg == "--report-set-up") {
      options.reportSetUp = true;
    } else if (arg == "--repeat") {
      // The message below also replaces the "needs a value" text when the number is missing.
      if (!value(v) || !parseInt32(v, options.repeat) || options.repeat < 1) {
        error = "--repeat needs a count of at least 1";
        return false;
      }
    } else if (arg == "--exif") {
      // The order matters: the kind check names a pipe or folder precisely before loadExifFile
      // would report only that it cannot read it. The file is read right here, so later code needs
      // the bytes and not the path.
      if (!value(v) || !regularFileToRead(arg, v, error) || !loadExifFile(v, options.exif, error))
        return false;
      options.haveExif = true;
    } else if (arg == "--exif-tags") {
      // Fills the same block as `--exif`, so the later of the two options wins.
      if (!value(v) || !buildExifFromTags(v, options.exif, error)) return false;
      options.haveExif = true;
    } else if (arg == "--xmp") {
      std::vector<uint8_t> bytes;
      if (!value(v) || !regularFileToRead(arg, v, error))
        return false;
      if (!readFileBytes(v, bytes)) {
        error = "--xmp needs a readable file: " + v;
        return false;
      }
      options.xmp.assign(bytes.begin(), bytes.end());
      options.haveXmp = true;
    } else if (arg == "--xmp-iso") {
      int32_t iso = 0;
      if (!value(v) || !parseInt32(v, iso)) {
        error = "--xmp-iso needs a number";
        return false;
      }
      options.xmp = xmpWithIso(iso);
      options.haveXmp = true;
    } else if (arg == "--host-version") {
      if (!value(v) || !parseInt32(v, options.hostVersion) || options.hostVersion < 0 || options.hostVersion > 65535) {
        error = "--host-version needs 0..65535";
        return false;
      }
    } else if (arg == "--no-property-suite") {
      options.noPropertySuite = true;
    } else if (arg == "--no-handle-suite") {
      options.noHandleSuite = true;
    } else if (arg == "--no-basic-suite") {
      options.noBasicSuite = true;
    } else if (arg == "--max-space") {
      // Held to 32 bits although the field is wider; negative numbers pass. Parsing into `n` keeps
      // maxSpace unchanged when the value is refused.
      if (!value(v) || !parseInt(v, n) || n < INT32_MIN || n > INT32_MAX) {
        error = "--max-space needs a 32-bit number";
        return false;
      }
      options.maxSpace = n;
    } else if (arg == "--host-block-limit") {
      // Zero is a valid limit and differs from the preset -1, which cannot be entered here.
      if (!value(v) || !parseInt(v, options.hostBlockLimit) || options.hostBlockLimit < 0) {
        error = "--host-block-limit needs bytes";
        return false;
      }
    } else if (arg == "--refuse-data") {
      if (!value(v) || !parseInt32(v, options.refuseData) || options.refuseData < 1) {
        error = "--refuse-data needs a call number from 1";
        return false;
      }
    } else if (arg == "--null-data") {
      if (!value(v) || !parseInt32(v, options.nullData) || options.nullData < 1) {
        error = "--null-data needs a call number from 1";
        return false;
      }
    } else if (arg == "--make-sample") {
      if (!value(options.makeSample)) return false;
    } else if (arg == "--sample-size") {
      if (!value(v)) return false;
      const std::vector<std::string> p = splitOn(v, 'x');
      if (p.size() != 2 || !parseInt32(p[0], options.sampleWidth) || !parseInt32(p[1], options.sampleHeight) ||
          options.sampleWidth < 200 || options.sampleWidth > 1600 || options.sampleHeight < 400 ||
          options.sampleHeight > 1200) {
        error = "--sample-size needs WxH from 200x400 to 1600x1200";
        return false;
      }
    } else if (arg == "--noise-patches") {
      if (!value(options.noisePatches)) return false;
    } else if (arg == "--compare") {
      if (!value(options.compare)) return false;
    } else if (arg == "--home") {
      if (!value(options.home)) return false;
    } else if (arg == "--portable") {
      if (!value(options.portable)) return false;
    } else if (arg == "--setting") {
      // Position 0 would mean an empty key. An empty value, as in "KEY=", is accepted.
      if (!value(v) || v.find('=') == std::string::npos || v.find('=') == 0) {
        error = "--setting needs KEY=VALUE";
        return false;
      }
      // Cuts at the first '=', so the value may hold more of them. Order and repeated keys are
      // kept.
      options.settings.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    } else if (arg == "--selectors") {
      if (!value(v)) return false;
      for (const std::string &item : splitOn(v, ',')) {
        int32_t selector = 0;
        // An empty item, as in "1,,2", fails in parseInt32. An empty list adds no selector and is
        // not an error.
        if (!parseInt32(item, selector) || selector < INT16_MIN || selector > INT16_MAX) {
          error = "--selectors needs 16-bit numbers";
          return false;
        }
        options.selectors.push_back(selector);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      error = "more than one input file";
      return false;
    }
  }
  // Checked after the loop, whatever the order of the options. Files for `--exif` and `--xmp` are
  // absent because they were checked when they were read. A missing file passes here.
  const std::pair<const char *, const std::string *> toRead[] = {{"the input", &options.input},
                                                                 {"--mask", &options.mask},
                                                                 {"--compare", &options.compare},
                                                                 {"--noise-patches", &options.noisePatches}};
  for (const auto &file : toRead) {
    if (!file.second->empty() && !regularFileToRead(file.first, *file.second, error)) {
      return false;
    }
  }
  // Has to wait for the end of the loop because `--dialog` may come after the script. A request
  // for help is let through.
  if (options.haveDialogScript && !options.dialog && !options.help) {
    error = "--dialog-script needs --dialog: only the editor window runs a script";
    return false;
  }
  return true;
}

// A fixed text with no link to the branches of parseTestHostArgs, so a new option or a changed
// range must be entered in both.
std::string testHostUsage() {
  return "usage: zi-testhost [options] [INPUT.tif]\n"
         "Loads the filter plug-in and drives its selectors over INPUT (a 64 x 64 picture without one).\n"
         "  -h, --help                 print this text and exit\n"
         "  --plugin FILE              the plug-in module to load\n"
         "  --out FILE                 write the result as a TIFF file\n"
         "  --mask FILE                an 8-bit grey TIFF of the image's size as the selection mask\n"
         "  --filter-rect L,T,R,B      the filter rectangle (default: the whole image)\n"
         "  --no-transparency          serve no transparency plane\n"
         "  --hostsig ABCD             the host's four-character signature\n"
         "  --no-bigdoc                offer no 32-bit coordinate fields\n"
         "  --dialog                   ask for the editor window (Parameters, then Start with the window)\n"
         "  --dialog-script TEXT       steps the editor window runs (needs --dialog; empty: its default end)\n"
         "  --about                    call About before the run\n"
         "  --auto-answer              the plug-in answers its boxes and dialogs and prints their lines\n"
         "  --report-set-up            the plug-in prints a line at its first-call set-up\n"
         "  --repeat N                 run N times in one process\n"
         "  --exif FILE                serve the EXIF block of a JPEG file, or the file's bytes\n"
         "  --exif-tags make=..,model=..,iso=..,exposure=N/D   serve a small EXIF block of these tags\n"
         "  --xmp FILE                 serve the file as the XMP packet\n"
         "  --xmp-iso N                serve an XMP packet stating ISO N\n"
         "  --host-version N           the host version the property suite reports (0..65535)\n"
         "  --no-property-suite        offer no property suite\n"
         "  --no-handle-suite          offer no handle suite\n"
         "  --no-basic-suite           offer no basic suite (no host memory blocks)\n"
         "  --max-space BYTES          the memory the host offers\n"
         "  --host-block-limit BYTES   refuse host memory blocks beyond this total\n"
         "  --refuse-data N            refuse the N-th advanceState call\n"
         "  --null-data N              from the N-th advanceState call on answer with null buffers\n"
         "  --make-sample FILE         write the built-in sample (FILE, FILE.exif, FILE.patches) and exit\n"
         "  --sample-size WxH          the sample's size, 200x400 to 1600x1200\n"
         "  --noise-patches FILE       print the noise of each listed patch before and after the run\n"
         "  --compare FILE             print the largest sample difference of the result to FILE\n"
         "  --home FOLDER              the plug-in's home folder\n"
         "  --portable FOLDER          run portable with its settings in FOLDER (made when missing)\n"
         "  --setting KEY=VALUE        store a setting before the run\n"
         "  --selectors N,N,...        call exactly these selectors once each\n";
}
