// The program's own version, shown in the editor window's title and compared with offered updates, and its
// build number, shown by the about box.
#pragma once

/// Three dot-separated decimal numbers.
inline constexpr const char *kProgramVersion = "8.6.2";
/// The version and a fourth part.
inline constexpr const char *kProgramBuildNumber = "8.6.2.0";

namespace program_version_detail {
constexpr bool extendsVersion(const char *build, const char *version) {
  while (*version != '\0') {
    if (*build != *version)
      return false;
    ++build;
    ++version;
  }
  return *build == '.';
}
} // namespace program_version_detail
static_assert(program_version_detail::extendsVersion(kProgramBuildNumber, kProgramVersion),
              "the build number starts with the version and a dot");
