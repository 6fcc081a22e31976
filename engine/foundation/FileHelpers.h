// Folder listings, file opening, file-name extensions, byte-order swaps and re-encoding of local texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Paths are byte strings in the local 8-bit encoding with "/" as separator. None of these helpers
// reports errors: listings skip what cannot be read. All are thread-safe for distinct outputs.

/// Appends the full paths of the regular files in `folder` whose names match the wildcard `pattern`
/// (case-insensitive) and, with `recurse`, those of every sub-folder, level by level: all files of
/// one level come before those of the next. Entries named ".", ".." and ".svn" are skipped; symbolic
/// links are followed, but a folder already visited in this listing is not entered again.
void listFolder(std::vector<std::string> &out, const std::string &folder, const std::string &pattern, bool recurse);

/// Appends `folder` itself and then every folder below it, depth-first, a folder before its
/// sub-folders. Names starting with "." are skipped; link cycles are entered once.
void listFolderRecursive(std::vector<std::string> &out, const std::string &folder);

/// `fopen` of the path with the mode text ("rb", "wb", ...); null when it cannot be opened.
FILE *openFile(const char *path, const char *mode);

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
