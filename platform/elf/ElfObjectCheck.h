// Whether a file is a complete ELF object of this machine, checked before the system loader maps it.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

// Header only and free of any library, so the engine and the installer layer (which links only Qt and
// the system) share one checker.
namespace elfcheck {

/// The ELF machine code of the processor this is built for.
#if defined(__x86_64__)
constexpr uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kThisMachine = EM_AARCH64;
#else
#error "ElfObjectCheck: unknown machine"
#endif

/// A program header table longer than this is not one a linker writes; it bounds the read below.
constexpr uint32_t kMaxProgramHeaders = 4096;

/// Reads exactly `length` bytes at `offset`; false on a short read or an error.
inline bool readAt(int fd, uint64_t offset, void *out, size_t length) {
  auto *bytes = static_cast<unsigned char *>(out);
  while (length > 0) {
    const ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got <= 0)
      return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

/// True when `path` is a regular file holding a 64-bit little-endian ELF object for this machine whose
/// header and every program header's file range lie inside the file. The loader maps those ranges:
/// one past the end faults with SIGBUS instead of failing. Otherwise false, with the reason in `why`
/// when given. Never blocks on a pipe or device (opened non-blocking, checked with fstat first).
inline bool isCompleteElfObject(const char *path, std::string *why = nullptr) {
  auto fail = [why](const char *reason) {
    if (why)
      *why = reason;
    return false;
  };
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail("cannot be opened");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return fail("is not a regular file");
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  Elf64_Ehdr header{};
  if (size < sizeof header || !readAt(fd, 0, &header, sizeof header))
    return fail("is shorter than an ELF header");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return fail("is not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != kThisMachine)
    return fail("is an ELF file of another machine");
  if (header.e_type != ET_DYN && header.e_type != ET_EXEC)
    return fail("is not a loadable ELF object");
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMaxProgramHeaders)
    return fail("has no valid program header table");
  const uint64_t tableBytes = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || tableBytes > size - header.e_phoff)
    return fail("is cut short inside its program header table");
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!readAt(fd, header.e_phoff + uint64_t{i} * sizeof segment, &segment, sizeof segment))
      return fail("cannot be read");
    if (segment.p_filesz == 0)
      continue;
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
      return fail("is cut short: a segment runs past the end of the file");
  }
  return true;
}

} // namespace elfcheck
