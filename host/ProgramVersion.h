// The program's own version, shown in the editor window's title and compared with offered updates.
#pragma once

/// Three dot-separated decimal numbers.
inline constexpr const char *kProgramVersion = "8.6.2";
