// The visible error log: a log file followed by a terminal window.
#include "platform/macos/LogWindow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Sends error entries to an output stream and mirrors them into a file that a terminal shows
// through tail -f. LogWindow::write() takes the mutex, lets ensureWindow() open the file and start
// or restart the terminal, then writes and flushes each stream. The launcher judges whether a
// window is still open from its child process, the launch time and a scan of /proc; it has no lock
// of its own and relies on LogWindow's mutex.
extern char **environ;

namespace {

const char kLogHeader[] = "\n----- Zolt Image error log -----\n";
const char kLogFileName[] = "ZoltImage-error.log";
// How long a fresh launch counts as open before its `tail` can be seen.
const int64_t kLaunchGraceSeconds = 5;

// The monotonic clock ignores changes to the wall clock, which could otherwise stretch or cut
// short the grace period.
int64_t monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Creates each missing level in turn: "/a/b" tries "/a", then "/a/b". The search starts at index 1
// to skip the root slash, and a level that already exists is no failure.
bool makeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (slash == std::string::npos)
      return true;
  }
}

// True when some process runs `tail -f <logPath>`.
bool tailOfFileRuns(const std::string &logPath) {
  DIR *proc = opendir("/proc");
  if (!proc)
    return false;
  // The kernel ends each argument in cmdline with a NUL, so the embedded NULs make this match
  // whole arguments, not a longer path that merely starts with logPath.
  std::string wanted("tail");
  wanted += '\0';
  wanted += "-f";
  wanted += '\0';
  wanted += logPath;
  wanted += '\0';
  bool found = false;
  while (dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    const std::string cmdlinePath = std::string("/proc/") + entry->d_name + "/cmdline";
    FILE *file = std::fopen(cmdlinePath.c_str(), "rb");
    if (!file)
      continue;
    char buffer[4096];
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    const std::string cmdline(buffer, length);
    // argv[0] may be a full path: compare from its last component on.
    const size_t nameEnd = cmdline.find('\0');
    // Searching backwards from the first NUL keeps slashes in later arguments out. For
    // "/usr/bin/tail" the NUL is at 13 and the last slash at 8, so the comparison starts at 9.
    const size_t nameStart = cmdline.rfind('/', nameEnd);
    const size_t from = (nameStart == std::string::npos || nameStart > nameEnd) ? 0 : nameStart + 1;
    if (cmdline.compare(from, std::string::npos, wanted) == 0) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

} // namespace

bool TerminalEmulatorLauncher::launch(const std::string &logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The emulator's own chatter must not reach the host's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = logPath;
  char emulator[] = "x-terminal-emulator";
  char execute[] = "-e";
  char tail[] = "tail";
  char follow[] = "-f";
  char *argv[] = {emulator, execute, tail, follow, path.data(), nullptr};
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, emulator, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0)
    return false;
  // Set only after a successful spawn. ensureWindow() launches again only once isWindowOpen() has
  // returned false, which has already cleared the previous pid.
  m_pid = pid;
  m_launchSeconds = monotonicSeconds();
  m_logPath = logPath;
  return true;
}

bool TerminalEmulatorLauncher::isWindowOpen() {
  if (m_pid > 0) {
    int status = 0;
    // Zero means the child still runs. Otherwise this call has reaped it, and the pid must be
    // forgotten because the system may reuse it.
    if (waitpid(m_pid, &status, WNOHANG) == 0)
      return true;
    m_pid = -1;
  }
  if (m_logPath.empty())
    return false;
  // With a launch at second 100, seconds 100 to 104 count as open without scanning /proc; from 105
  // on the tail process must be found.
  return monotonicSeconds() - m_launchSeconds < kLaunchGraceSeconds || tailOfFileRuns(m_logPath);
}

bool hasDisplayEnvironment() {
  const char *display = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

bool isBackgroundOnly() {
#ifdef ZI_TEST_HOOKS
  // Tests run on a display of their own or none; only they may say that nobody watches.
  const char *headless = std::getenv("ZI_HEADLESS");
  if (headless && std::strcmp(headless, "1") == 0)
    return true;
#endif
  return !hasDisplayEnvironment();
}

std::string defaultLogFilePath() {
  std::string folder;
  const char *cache = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, since the log would then depend on the working
  // directory. Without HOME the folder becomes /tmp/.cache.
  if (cache && cache[0] == '/') {
    folder = cache;
  } else {
    const char *home = std::getenv("HOME");
    folder = std::string(home && *home ? home : "/tmp") + "/.cache";
  }
  return folder + "/" + kLogFileName;
}

LogWindow::LogWindow(LogTerminalLauncher &launcher, std::string logPath, bool backgroundOnly, FILE *output)
    : m_launcher(launcher), m_logPath(std::move(logPath)), m_backgroundOnly(backgroundOnly), m_output(output) {}

LogWindow::~LogWindow() {
  if (m_logFile)
    std::fclose(m_logFile);
}

void LogWindow::write(const char *entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_backgroundOnly) {
    ensureWindow();
    if (m_logFile) {
      std::fputs(entry, m_logFile);
      std::fflush(m_logFile);
    }
  }
  std::fputs(entry, m_output);
  std::fflush(m_output);
}

// Call with m_mutex held. Once m_unavailable is set no further launch is tried, but a file that
// did open still receives entries.
void LogWindow::ensureWindow() {
  if (m_unavailable || (m_launched && m_launcher.isWindowOpen()))
    return;
  if (!m_logFile) {
    const size_t slash = m_logPath.rfind('/');
    if (slash != std::string::npos && slash > 0)
      makeFolders(m_logPath.substr(0, slash));
    // A new file per process: the window shows this session only.
    m_logFile = std::fopen(m_logPath.c_str(), "w");
    if (!m_logFile) {
      m_unavailable = true;
      return;
    }
  }
  // Written and flushed before the launch, so the new tail finds the header already in the file.
  std::fputs(kLogHeader, m_logFile);
  std::fflush(m_logFile);
  m_launched = m_launcher.launch(m_logPath);
  // No terminal emulator installed: keep the file, stop trying.
  if (!m_launched)
    m_unavailable = true;
}

LogWindow &processLogWindow() {
  // The window keeps a reference to the launcher, so the launcher is made first and, like the
  // window, is never freed.
  static LogTerminalLauncher *launcher = new TerminalEmulatorLauncher();
  static LogWindow *window = new LogWindow(*launcher, defaultLogFilePath(), isBackgroundOnly());
  return *window;
}
