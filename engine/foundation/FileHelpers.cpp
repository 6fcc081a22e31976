// Folder listings, file opening, file-name extensions, byte-order swaps and re-encoding of local texts.
#include "engine/foundation/FileHelpers.h"

#include "engine/foundation/Allocator.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <set>
#include <utility>

namespace {

// Shown by the out-of-memory alert for the wide buffer of convertThroughWide.
constexpr uint64_t kTagConvertThroughWide = 0x43545721;

/// A folder's identity, so that links back into a listed tree are entered only once.
using FolderId = std::pair<dev_t, ino_t>;

FolderId folderId(const struct stat &status) {
  return {status.st_dev, status.st_ino};
}

std::string withoutOneTrailingSlash(const std::string &folder) {
  if (!folder.empty() && folder.back() == '/')
    return folder.substr(0, folder.size() - 1);
  return folder;
}

/// Status of the path, following links; false when it cannot be taken.
bool statusOf(const std::string &path, struct stat &status) {
  // A root folder written as "/" has lost its slash above.
  return ::stat(path.empty() ? "/" : path.c_str(), &status) == 0;
}

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

/// Entry names in the order the system returns them; empty when the folder cannot be read.
std::vector<std::string> entryNames(const std::string &folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "/" : folder.c_str()));
  if (!dir)
    return names;
  while (const dirent *entry = ::readdir(dir.get()))
    names.emplace_back(entry->d_name);
  return names;
}

/// Makes a locale object current for the calling thread only, and restores the previous one.
class ThreadLocaleScope {
public:
  /// A null `locale` leaves the thread's locale as it is.
  explicit ThreadLocaleScope(locale_t locale) : m_previous(locale ? ::uselocale(locale) : nullptr) {}
  ~ThreadLocaleScope() {
    if (m_previous)
      ::uselocale(m_previous);
  }
  ThreadLocaleScope(const ThreadLocaleScope &) = delete;
  ThreadLocaleScope &operator=(const ThreadLocaleScope &) = delete;

private:
  locale_t m_previous;
};

// Both locale objects are made once and kept for the process: glibc's newlocale and freelocale
// share the loaded locale data between threads, and nothing needs them freed before exit.
// Null where the system lacks the locale; the conversion then runs under the locale in force.
locale_t environmentLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  return locale;
}

locale_t utf8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

struct EngineFree {
  void operator()(void *block) const { Free(block); }
};

} // namespace

void listFolder(std::vector<std::string> &out, const std::string &folder, const std::string &pattern, bool recurse) {
  ListingOptions options;
  options.recurse = recurse;
  listFolderBounded(out, folder, {pattern}, options);
}

ListingEnd listFolderBounded(std::vector<std::string> &out, const std::string &folder,
                             const std::vector<std::string> &patterns, const ListingOptions &options) {
  // An empty path names no folder (only "/" loses its slash and then stands for the root).
  if (folder.empty())
    return ListingEnd::kComplete;
  const std::string root = withoutOneTrailingSlash(folder);
  std::set<FolderId> visited;
  struct stat status {};
  if (statusOf(root, status))
    visited.insert(folderId(status));
  // Links are judged by where they end: inside the root's real folder, or not.
  std::string realRoot;
  if (options.confined)
    realRoot = realPathOf(root.empty() ? "/" : root);
  auto inside = [&realRoot](const std::string &path) {
    const std::string real = realPathOf(path);
    if (real.empty())
      return false;
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return !realRoot.empty() && real.compare(0, prefix.size(), prefix) == 0;
  };
  auto stopped = [&options] { return options.stop != nullptr && options.stop->load(std::memory_order_relaxed); };

  size_t entries = 0;
  std::vector<std::string> level{root};
  std::vector<std::string> next;
  for (int depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (const std::string &current : level) {
      std::unique_ptr<DIR, DirCloser> dir(::opendir(current.empty() ? "/" : current.c_str()));
      if (!dir)
        continue;
      while (const dirent *entry = ::readdir(dir.get())) {
        if (stopped())
          return ListingEnd::kStopped;
        if (++entries > kMaxListingEntries)
          return ListingEnd::kBounded;
        const std::string name(entry->d_name);
        if (name == "." || name == ".." || name == ".svn")
          continue;
        std::string path = current + "/" + name;
        struct stat own {};
        if (::lstat(path.c_str(), &own) != 0 || !statusOf(path, status))
          continue;
        if (S_ISDIR(status.st_mode)) {
          if (!options.recurse || (options.confined && S_ISLNK(own.st_mode) && !inside(path)))
            continue;
          if (depth + 1 >= kMaxListingDepth)
            continue;
          if (visited.insert(folderId(status)).second)
            next.push_back(std::move(path));
        } else if (S_ISREG(status.st_mode)) {
          // Only an explicit no-match rejects: a malformed pattern lets the file through.
          for (const std::string &pattern : patterns) {
            if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != FNM_NOMATCH) {
              out.push_back(std::move(path));
              break;
            }
          }
        }
      }
    }
    level.swap(next);
  }
  return ListingEnd::kComplete;
}

void listFolderRecursive(std::vector<std::string> &out, const std::string &folder) {
  struct Pending {
    std::string path;
    bool known;
    FolderId id;
  };
  if (folder.empty()) {
    out.push_back(folder);
    return;
  }
  std::set<FolderId> visited;
  struct stat status {};
  const std::string root = withoutOneTrailingSlash(folder);
  std::vector<Pending> stack;
  stack.push_back({root, statusOf(root, status), folderId(status)});

  // An explicit stack in place of recursion: deep trees cannot exhaust the thread's stack.
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    // Marked when visited, not when found, so the depth-first order decides which path names a
    // folder that two links reach.
    if (current.known && !visited.insert(current.id).second)
      continue;
    out.push_back(current.path);

    std::vector<Pending> children;
    for (const std::string &name : entryNames(current.path)) {
      if (name.empty() || name[0] == '.')
        continue;
      std::string path = current.path + "/" + name;
      if (statusOf(path, status) && S_ISDIR(status.st_mode))
        children.push_back({std::move(path), true, folderId(status)});
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      stack.push_back(std::move(*child));
  }
}

FILE *openFile(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  return std::fopen(path, mode);
}

int openRegularFile(const char *path, int flags, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Without O_NONBLOCK opening a named pipe waits for a writer, for good.
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0)
    return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags >= 0)
    ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  return fd;
}

FILE *openRegularFileStream(const char *path) {
  const int fd = openRegularFile(path);
  if (fd < 0)
    return nullptr;
  FILE *file = ::fdopen(fd, "rb");
  if (file == nullptr)
    ::close(fd);
  return file;
}

std::string realPathOf(const std::string &path) {
  char *resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return std::string();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string folderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

const char *findFileExtension(const char *name) {
  const char *dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name + std::strlen(name);
}

void swapBytes64(void *values, int64_t count) {
  auto *bytes = static_cast<unsigned char *>(values);
  for (int64_t i = 0; i < count; ++i, bytes += 8) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    value = __builtin_bswap64(value);
    std::memcpy(bytes, &value, 8);
  }
}

void swapBytes32(void *values, int64_t count) {
  auto *bytes = static_cast<unsigned char *>(values);
  for (int64_t i = 0; i < count; ++i, bytes += 4) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    value = __builtin_bswap32(value);
    std::memcpy(bytes, &value, 4);
  }
}

uint32_t fileToHostU32(uint32_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(value);
#else
  return value;
#endif
}

void convertThroughWide(char *text, int64_t capacity) {
  if (text == nullptr || capacity < 1)
    return;
  const size_t limit = static_cast<size_t>(capacity);
  // The text may fill its buffer without a NUL: never read past capacity bytes.
  const size_t length = ::strnlen(text, limit);

  // Thread-local locales: switching the process locale would change the number formatting and
  // parsing of every other engine thread while they run.
  // A text of n bytes decodes to at most n wide characters.
  std::unique_ptr<wchar_t, EngineFree> wide(
      static_cast<wchar_t *>(Malloc((length + 1) * sizeof(wchar_t), kTagConvertThroughWide)));
  size_t wideCount = 0;
  {
    ThreadLocaleScope scope(environmentLocale());
    const char *cursor = text;
    std::mbstate_t state{};
    wideCount = ::mbsnrtowcs(wide.get(), &cursor, length, length + 1, &state);
    // Undecodable bytes or a sequence cut off at the end: keep the text as it is.
    if (wideCount == static_cast<size_t>(-1) || !std::mbsinit(&state))
      return;
  }
  wide.get()[wideCount < limit ? wideCount : limit - 1] = L'\0';

  ThreadLocaleScope scope(utf8Locale());
  const wchar_t *cursor = wide.get();
  std::mbstate_t state{};
  // Measure first so that a character that cannot be encoded leaves the text untouched.
  if (std::wcsrtombs(nullptr, &cursor, 0, &state) == static_cast<size_t>(-1))
    return;
  cursor = wide.get();
  state = std::mbstate_t{};
  const size_t written = std::wcsrtombs(text, &cursor, limit - 1, &state);
  text[written == static_cast<size_t>(-1) ? 0 : written] = '\0';
}
