// Folder listings, file opening, file-name extensions, byte-order swaps and re-encoding of local texts.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Paths are byte strings in the local 8-bit encoding with "/" as separator. None of these helpers
// reports errors: listings skip what cannot be read. All are thread-safe for distinct outputs.

/// Appends the full paths of the regular files in `folder` whose names match the wildcard `pattern`
/// (case-insensitive) and, with `recurse`, those of every sub-folder, level by level: all files of
/// one level come before those of the next. Entries named ".", ".." and ".svn" are skipped; symbolic
/// links are followed, but a folder already visited in this listing is not entered again. Bounded as
/// listFolderBounded.
void listFolder(std::vector<std::string> &out, const std::string &folder, const std::string &pattern, bool recurse);

/// A listing of a tree that anyone may have prepared: a link to "/" or a folder tree a million levels
/// deep must end, so the walk stops at these bounds (far beyond any folder of shots or profiles).
constexpr int kMaxListingDepth = 64;
constexpr size_t kMaxListingEntries = 1000000;

/// How a bounded listing ended.
enum class ListingEnd { kComplete, kStopped, kBounded };

/// What a bounded listing may do.
struct ListingOptions {
  bool recurse = true;
  /// A folder reached through a symbolic link is entered only when it lies inside the listed folder.
  bool confined = false;
  /// Polled between entries; true ends the listing with what was found so far. May be null.
  const std::atomic<bool> *stop = nullptr;
};

/// listFolder for several patterns in one walk (a name that matches any of them is taken), within
/// kMaxListingDepth levels and kMaxListingEntries entries, and with the options' confinement and stop.
ListingEnd listFolderBounded(std::vector<std::string> &out, const std::string &folder,
                             const std::vector<std::string> &patterns, const ListingOptions &options);

/// Appends `folder` itself and then every folder below it, depth-first, a folder before its
/// sub-folders. Names starting with "." are skipped; link cycles are entered once.
void listFolderRecursive(std::vector<std::string> &out, const std::string &folder);

/// The path with every link and "." or ".." resolved (`realpath`), or empty when it cannot be.
std::string realPathOf(const std::string &path);

/// The folder part of a path: "." without a "/", "/" for a file in the root.
std::string folderOf(const std::string &path);

/// `fopen` of the path with the mode text ("rb", "wb", ...); null when it cannot be opened.
FILE *openFile(const char *path, const char *mode);

/// Opens a file that a reader or writer was pointed at with the `open` flags (and the mode bits of a
/// file it creates): never waits on a named pipe or a device (the open does not block) and gives a
/// descriptor only for a regular file, blocking again and close-on-exec; -1 with errno set otherwise
/// (EINVAL for a file of another kind).
int openRegularFile(const char *path, int flags = O_RDONLY, mode_t mode = 0666);
/// openRegularFile as a "rb" stream; null when it cannot be opened.
FILE *openRegularFileStream(const char *path);

/// The text after the last "." of the whole string (a dot in a folder name counts when the file
/// name has none), or the empty text at the end of `name` when there is no dot.
const char *findFileExtension(const char *name);

/// Reverses the 8 bytes of each of `count` values at any alignment; nothing for count <= 0.
void swapBytes64(void *values, int64_t count);

/// Reverses the 4 bytes of each of `count` values at any alignment; nothing for count <= 0.
void swapBytes32(void *values, int64_t count);

/// A little-endian 32-bit value of a file in host byte order.
uint32_t fileToHostU32(uint32_t value);

/// Re-encodes the NUL-terminated text in a buffer of `capacity` bytes from the environment's locale
/// to UTF-8, in place and truncated to capacity - 1 bytes. A text that does not decode stays as it
/// is; capacity < 1 does nothing. Uses thread-local locales, so the process locale never changes;
/// the environment's locale is taken at the first call.
void convertThroughWide(char *text, int64_t capacity);
