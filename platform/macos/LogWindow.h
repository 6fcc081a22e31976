// The visible error log: our stand-in for the Terminal window that shows the engine's log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/types.h>

/// Starts the window that follows the log file, and tells whether it is still open.
class LogTerminalLauncher {
public:
  virtual ~LogTerminalLauncher() = default;
  /// Opens a window following `logPath`; false when none could be started.
  virtual bool launch(const std::string &logPath) = 0;
  /// True while the window of the last launch is open.
  virtual bool isWindowOpen() = 0;
};

/// `x-terminal-emulator -e tail -f <file>`. The window counts as open while the emulator process runs,
/// while a `tail -f` of the file runs (emulators that hand the window to a server exit at once), and
/// for a few seconds after the launch, before that tail has started.
class TerminalEmulatorLauncher final : public LogTerminalLauncher {
public:
  bool launch(const std::string &logPath) override;
  bool isWindowOpen() override;

private:
  pid_t m_pid = -1;
  int64_t m_launchSeconds = 0;
  std::string m_logPath;
};

/// True when the environment names a display: DISPLAY or WAYLAND_DISPLAY set and not empty.
bool hasDisplayEnvironment();

/// True when no window can be shown: no DISPLAY and no WAYLAND_DISPLAY, or, in a build with the test
/// hooks, ZI_HEADLESS=1.
bool isBackgroundOnly();

/// The log file in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::string defaultLogFilePath();

/// Writes error-log entries to `output` (standard output, never redirected) and, unless background-only,
/// mirrors them into a log file shown in a terminal window: the first entry starts the window, and
/// once the window has been closed the next entry starts another; each start writes the header
/// "\n----- Zolt Image error log -----\n" to the file. Failures to open the file or start the window
/// are silent; the entry still reaches `output`. Thread-safe: entries never interleave.
class LogWindow {
public:
  LogWindow(LogTerminalLauncher &launcher, std::string logPath, bool backgroundOnly, FILE *output = stdout);
  ~LogWindow();
  LogWindow(const LogWindow &) = delete;
  LogWindow &operator=(const LogWindow &) = delete;

  void write(const char *entry);

private:
  void ensureWindow();

  std::mutex m_mutex;
  LogTerminalLauncher &m_launcher;
  std::string m_logPath;
  bool m_backgroundOnly;
  FILE *m_output;
  FILE *m_logFile = nullptr;
  bool m_launched = false;
  bool m_unavailable = false;
};

/// The process's log window (the real launcher, standard output); made on first use, never destroyed.
LogWindow &processLogWindow();
