// The editor window's checks once it is on screen: the default preset still loads, and a newer version is
// offered or looked for.
#pragma once

#include <cstdint>

class BaseOptions;
class MainMenu;
class QWidget;
class UpdateServices;

/// The seconds after which the update offer is shown again (48 hours).
inline constexpr int64_t kReleaseNotesInterval = 172800;
/// The seconds between automatic update checks (7 days).
inline constexpr int64_t kUpdateCheckInterval = 604800;

/// True when `then` lies more than `interval` seconds before `now`; a time after now (a clock set back or
/// a damaged store) counts as long ago, so that it cannot silence the checks.
bool isLongAgo(int64_t now, int64_t then, int64_t interval);

/// Runs the checks for the window `parent` with `menu`, reading and writing `options`; `now` is seconds
/// since 1970. Shows at most the preset question and one offer and starts at most one check.
void runEditorStartupChecks(BaseOptions &options, int64_t now, UpdateServices &services, MainMenu &menu,
                            QWidget *parent);
