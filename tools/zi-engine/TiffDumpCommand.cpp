// zi-engine tiffdump: what the TIFF library reads from a file, or from its rewrite through memory.
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffImageFile.h"
#include "tools/zi-engine/Command.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

/// Room for the rewritten directories: they hold no image data, so twice the file and some slack suffice.
constexpr int64_t kRewriteSlack = 1 << 16;

// Prints the structure of a TIFF file: the header values, then for each directory a summary line,
// its entries and, by recursion, its sub-directories. Keys grow with the nesting, as in
// "directory_0_sub_330_1_entry_2". With --rewrite the directories are first copied into a memory
// block, and the dump shows what is read back from that block. Both ways end in dumpFile, and a
// TiffError from either replaces the results with its code and message.
void dumpDirectory(const TiffDirectory &d, const std::string &key, bool chain, ResultWriter &out) {
  std::string line = "offset=" + std::to_string(d.offset);
  // Only directories of the main chain show a next offset; the recursive call below passes false.
  if (chain) {
    line += " next=" + std::to_string(d.nextOffset);
  }
  line += " entries=" + std::to_string(d.entries().size());
  out.addString(key, line);
  size_t i = 0;
  for (const auto &entry : d.entries()) {
    std::ostringstream text;
    entry.second->print(text);
    out.addString(key + "_entry_" + std::to_string(i++), text.str());
  }
  for (const auto &[tag, list] : d.subDirectoryLists()) {
    for (size_t s = 0; s < list.size(); ++s) {
      dumpDirectory(*list[s], key + "_sub_" + std::to_string(tag) + "_" + std::to_string(s), false, out);
    }
  }
}

void dumpFile(const TiffImageFile &file, ResultWriter &out) {
  out.addResult(0, "ok");
  // 0x4D4D is "MM" in ASCII, the big-endian mark of a TIFF header. Any other value prints as "II".
  out.addString("byte_order", file.header.byteOrder == 0x4D4D ? "MM" : "II");
  out.addInteger("version", file.header.version);
  out.addInteger("first_offset", file.header.firstOffset);
  out.addInteger("directory_count", static_cast<int64_t>(file.directories.size()));
  for (size_t i = 0; i < file.directories.size(); ++i) {
    dumpDirectory(*file.directories[i], "directory_" + std::to_string(i), true, out);
  }
}

// Copies the chain into a memory block, as EXIF blocks are written, and reads the block back.
void dumpRewrite(const std::string &path, ResultWriter &out) {
  std::ifstream in(path, std::ios::binary);
  // Only the length of these bytes is used, to size the block; the directories come from the
  // separately opened source.
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TiffImageFile source;
  source.open(path, "r");
  // The sum is made in 64 bits and capped because openMemory takes the size as int32_t. A file of
  // 10,000 bytes gets 20,000 + 65,536 = 85,536 bytes.
  const int64_t room = std::min<int64_t>(int64_t(original.size()) * 2 + kRewriteSlack, 0x7FFFFFFF);
  std::string block(static_cast<size_t>(room), '\0');
  TiffImageFile copy;
  int64_t size = 0;
  try {
    copy.openMemory(&block[0], static_cast<int32_t>(block.size()), "w");
    for (TiffDirectory *d : source.directories) {
      copy.addDirectory()->copyFrom(*d);
    }
    // The size reported here bounds the second reading, so the unused rest of the block is not
    // presented as file content.
    copy.close(&size);
  } catch (...) {
    // Closes the source on failure as well, then passes the error on to runTiffDump, which reports
    // it.
    source.close();
    throw;
  }
  source.close();
  TiffImageFile reread;
  reread.openMemory(&block[0], static_cast<int32_t>(size), "r");
  dumpFile(reread, out);
  out.addInteger("rewritten_size", size);
  reread.close();
}

bool runTiffDump(const ParsedArguments &args, ResultWriter &out) {
  if (args.subjects.size() != 1) {
    throw UsageError("tiffdump needs the TIFF file");
  }
  const std::string &path = args.subjects[0];
  try {
    if (args.has("--rewrite")) {
      dumpRewrite(path, out);
    } else {
      TiffImageFile file;
      file.open(path, "r");
      dumpFile(file, out);
      file.close();
    }
  } catch (const TiffError &error) {
    // A fresh writer is needed because the dump may already have added "result", and adding that
    // key again would throw std::logic_error.
    ResultWriter failed;
    failed.addResult(error.code, "tiff_error");
    failed.addString("message", error.messageText());
    out = failed;
    return false;
  }
  return true;
}

const CommandRegistration kTiffDump({"tiffdump", "FILE [--rewrite]", ArgumentRules{{}, {"--rewrite"}, 1, false},
                                     runTiffDump});

} // namespace
