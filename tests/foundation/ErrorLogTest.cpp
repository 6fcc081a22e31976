// The alert and log formats, the alert sink, and the log window's launches.
#include "engine/foundation/ErrorLog.h"

#include "engine/foundation/ZIThread.h"
#include "platform/macos/LogWindow.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// One row of FormatTable. The first five values feed both formatters, except that the ids go to
// formatAlertText alone, so logEntry holds no ID lines.
struct AlertCase {
  const char *name;
  const char *message;
  const char *function;
  int64_t line;
  uint64_t id1;
  uint64_t id2;
  const char *alert;
  const char *logEntry;
};

const AlertCase kFormatCases[] = {
    {"function and line", "Out of memory", "Malloc", 280, 0, 0,
     "Line: 280\nFunc: Malloc\nError: Out of memory\nID1: 0x0\nID2: 0x0",
     "Line: 280\nFunc: Malloc\nError: Out of memory\n"},
    {"null function", "Memory stack overflow!", nullptr, 601, 0x1491A014, 0xabcdef,
     "Error: Memory stack overflow!\nID1: 0x1491A014\nID2: 0xABCDEF", "Memory stack overflow!\n"},
    {"negative line", "Balance: 3", "~GrowingMemoryStack", -1, 0, 0x8C194E31,
     "Error: Balance: 3\nID1: 0x0\nID2: 0x8C194E31", "Balance: 3\n"},
    {"both missing", "Continuing processing this image using CPU only...", nullptr, -1, 0, 0,
     "Error: Continuing processing this image using CPU only...\nID1: 0x0\nID2: 0x0",
     "Continuing processing this image using CPU only...\n"},
    {"line zero counts", "UpdateMallocGPUStats Error!", "UpdateMallocGPUStats", 0, 0xFFFFFFFFFFFFFFFFull, 1,
     "Line: 0\nFunc: UpdateMallocGPUStats\nError: UpdateMallocGPUStats Error!\nID1: 0xFFFFFFFFFFFFFFFF\nID2: 0x1",
     "Line: 0\nFunc: UpdateMallocGPUStats\nError: UpdateMallocGPUStats Error!\n"},
    {"percent signs as given", "100% %s %n %x", "f%d", 7, 0, 0,
     "Line: 7\nFunc: f%d\nError: 100% %s %n %x\nID1: 0x0\nID2: 0x0", "Line: 7\nFunc: f%d\nError: 100% %s %n %x\n"},
};

} // namespace

TEST(ErrorLogTest, FormatTable) {
  for (const AlertCase &c : kFormatCases) {
    SCOPED_TRACE(c.name);
    // Message and function must be inserted as data. If either were used as a format string, the
    // "100% %s %n %x" row would read arguments that do not exist.
    EXPECT_EQ(formatAlertText(c.message, c.function, c.line, c.id1, c.id2), c.alert);
    EXPECT_EQ(formatLogEntry(c.message, c.function, c.line), c.logEntry);
  }
}

TEST(ErrorLogTest, LongTextsAreCut) {
  const std::string message(2000, 'm');
  const std::string alert = formatAlertText(message.c_str(), nullptr, -1, 0, 0);
  EXPECT_EQ(alert.size(), kAlertBufferSize - 1);
  // The 7 is the length of "Error: ", and the 1 leaves room for the terminating NUL. The cut
  // therefore falls inside the message, and the ID lines after it are lost.
  EXPECT_EQ(alert, "Error: " + message.substr(0, kAlertBufferSize - 1 - 7));

  // The Line and Func lines count against the same limit, so a located alert is no longer than one
  // without a location.
  const std::string longFunction = formatAlertText(message.c_str(), "f", 1, 0, 0);
  EXPECT_EQ(longFunction.size(), kAlertBufferSize - 1);

  // A cut log entry still ends its line, so the next entry starts on a fresh one.
  const std::string entry = formatLogEntry(message.c_str(), nullptr, -1);
  EXPECT_EQ(entry.size(), kAlertBufferSize - 1);
  EXPECT_EQ(entry.back(), '\n');
  // One place fewer than the size checked above, because the last character kept is the newline
  // and not a character of the message.
  EXPECT_EQ(entry.substr(0, entry.size() - 1), message.substr(0, kAlertBufferSize - 2));
}

TEST(ErrorLogTest, AlertReachesTheInstalledSink) {
  RecordingAlertSink sink(true);
  EXPECT_TRUE(currentAlertSink().isInteractive());
  showErrorAlert("Error!", "Out of memory", "Malloc", 280, 0, 0);
  // This call takes no function or line, so its alert below starts directly with "Error:".
  assertionAlert("Global object already destroyed", 0x51A49EC1, 0x5801A941);
  const auto alerts = sink.alerts();
  // The count must hold before alerts[0] and alerts[1] are read, hence ASSERT and not EXPECT.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "Error!");
  EXPECT_EQ(alerts[0].text, "Line: 280\nFunc: Malloc\nError: Out of memory\nID1: 0x0\nID2: 0x0");
  EXPECT_EQ(alerts[1].title, "Assertion failed!");
  EXPECT_EQ(alerts[1].text, "Error: Global object already destroyed\nID1: 0x51A49EC1\nID2: 0x5801A941");
}

TEST(ErrorLogTest, DefaultSinkIsNotInteractive) {
  {
    // The recording sink is current only while this object lives. Once the block ends,
    // currentAlertSink() must give another sink, one that answers false to isInteractive().
    RecordingAlertSink sink;
    EXPECT_EQ(&currentAlertSink(), &sink);
  }
  EXPECT_FALSE(currentAlertSink().isInteractive());
}

namespace {

// Writes 1000 entries that carry the thread's index and a counter, for example "entry 3-42 of the
// log". No two entries of the test are equal, so a lost, doubled or broken one shows up in the
// counts.
class LogWriterThread final : public ZIThread {
public:
  explicit LogWriterThread(int index) : m_index(index) {}
  void run() override {
    for (int i = 0; i < 1000; ++i) {
      const std::string message = "entry " + std::to_string(m_index) + "-" + std::to_string(i) + " of the log";
      writeErrorLog(message.c_str());
    }
  }

private:
  int m_index;
};

} // namespace

TEST(ErrorLogTest, EntriesOfManyThreadsStayWhole) {
  // The process log window is made on first use: make sure it never opens a window here.
  setenv("ZI_HEADLESS", "1", 1);
  // Capturing starts before the first thread and is collected only after the last join. Otherwise
  // entries could miss the captured text.
  testing::internal::CaptureStdout();
  std::vector<std::unique_ptr<LogWriterThread>> threads;
  for (int t = 0; t < 8; ++t)
    threads.push_back(std::make_unique<LogWriterThread>(t));
  for (auto &thread : threads)
    ASSERT_EQ(thread->start(), 0);
  for (auto &thread : threads)
    EXPECT_EQ(thread->join(), 0);
  const std::string captured = testing::internal::GetCapturedStdout();

  // The line count finds lost or additional line ends, and the set finds repeated lines. Both must
  // come to 8 threads times 1000 entries.
  std::set<std::string> lines;
  std::istringstream in(captured);
  std::string line;
  size_t lineCount = 0;
  while (std::getline(in, line)) {
    ++lineCount;
    lines.insert(line);
  }
  EXPECT_EQ(lineCount, 8000u);
  ASSERT_EQ(lines.size(), 8000u);
  // Two entries mixed into each other could still leave 8000 distinct lines, so exact texts are
  // looked up too. The step of 333 visits 0, 333, 666 and 999, which includes each thread's first
  // and last entry.
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 1000; i += 333)
      EXPECT_EQ(lines.count("entry " + std::to_string(t) + "-" + std::to_string(i) + " of the log"), 1u);
}

namespace {

/// Counts launches; the test says when the window has been closed.
class FakeLauncher final : public LogTerminalLauncher {
public:
  // Reports the window as open from here on, so LogWindow has no reason to launch again until a
  // test sets `open` to false.
  bool launch(const std::string &logPath) override {
    ++launches;
    path = logPath;
    open = true;
    return true;
  }
  bool isWindowOpen() override { return open; }

  int launches = 0;
  bool open = false;
  std::string path;
};

// A file that cannot be opened gives an empty string, so a missing log fails the comparisons on
// its content.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads through the handle that was written to, since a file from tmpfile() has no name to open
// again. The flush and the rewind come first because the position stands at the end after writing.
std::string readAll(FILE *file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  return text;
}

size_t occurrences(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

/// A fresh folder for a log file, removed with its contents afterwards.
class LogFolder {
public:
  // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
  // and not a literal. The "cache" folder is not made here: creating it is left to LogWindow.
  LogFolder() {
    char pattern[] = "/tmp/zi-log-test-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  // rmdir removes only empty folders, so the order is file, inner folder, outer folder. Where no
  // log was written, the first two calls fail without effect.
  ~LogFolder() {
    std::remove((m_path + "/cache/log.txt").c_str());
    rmdir((m_path + "/cache").c_str());
    rmdir(m_path.c_str());
  }
  std::string logPath() const { return m_path + "/cache/log.txt"; }

private:
  std::string m_path;
};

const char kHeader[] = "\n----- Zolt Image error log -----\n";

} // namespace

TEST(LogWindowTest, BackgroundOnlyLaunchesNothing) {
  LogFolder folder;
  FakeLauncher launcher;
  FILE *output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  {
    // The third argument is the background-only flag. The window is destroyed at the end of this
    // block, before its output and folder are examined.
    LogWindow window(launcher, folder.logPath(), true, output);
    window.write("first\n");
    window.write("second\n");
  }
  EXPECT_EQ(launcher.launches, 0);
  EXPECT_EQ(readAll(output), "first\nsecond\n");
  EXPECT_NE(access(folder.logPath().c_str(), F_OK), 0) << "no log file without a window";
  std::fclose(output);
}

TEST(LogWindowTest, LaunchesOnceAndAgainAfterTheWindowClosed) {
  LogFolder folder;
  FakeLauncher launcher;
  FILE *output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  LogWindow window(launcher, folder.logPath(), false, output);
  for (int i = 0; i < 5; ++i)
    window.write("entry\n");
  // The first write launches, and the other four find isWindowOpen() true.
  EXPECT_EQ(launcher.launches, 1);
  EXPECT_EQ(launcher.path, folder.logPath());
  std::string log = readFile(folder.logPath());
  EXPECT_EQ(occurrences(log, kHeader), 1u);
  EXPECT_EQ(log, std::string(kHeader) + "entry\nentry\nentry\nentry\nentry\n");

  // Stands for the user closing the window. The next write launches again and adds a second
  // header, and the write after that finds the window open.
  launcher.open = false;
  window.write("after close\n");
  window.write("and more\n");
  EXPECT_EQ(launcher.launches, 2);
  log = readFile(folder.logPath());
  // Two headers also show that the second launch appended to the file and did not start it afresh.
  EXPECT_EQ(occurrences(log, kHeader), 2u);
  EXPECT_NE(log.find(std::string(kHeader) + "after close\nand more\n"), std::string::npos);

  // Standard output gets every entry and no header: it is never redirected.
  const std::string out = readAll(output);
  EXPECT_EQ(occurrences(out, "entry\n"), 5u);
  EXPECT_EQ(occurrences(out, kHeader), 0u);
  EXPECT_NE(out.find("after close\nand more\n"), std::string::npos);
  std::fclose(output);
}

namespace {

/// Sets or clears environment variables for its lifetime.
class ScopedEnvironment {
public:
  void set(const char *name, const char *value) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    const char *old = std::getenv(name);
    m_saved.push_back({name, old ? old : "", old != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    // Restores in reverse so that a variable set twice ends at its first saved value.
    // XDG_CACHE_HOME below is saved as the original and then as "/somewhere/cache", and the
    // original must be written last.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->existed)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

private:
  struct Saved {
    std::string name;
    std::string value;
    bool existed;
  };
  std::vector<Saved> m_saved;
};

} // namespace

#ifdef ZI_TEST_HOOKS
constexpr bool kTestHooks = true;
#else
constexpr bool kTestHooks = false;
#endif

// A build without the test hooks decides from the display alone: ZI_HEADLESS is a test switch.
TEST(LogWindowTest, BackgroundOnlyFromTheEnvironment) {
  struct Case {
    const char *headless;
    const char *display;
    const char *wayland;
    bool backgroundOnly;
  };
  // An empty DISPLAY or WAYLAND_DISPLAY counts as no display, and ZI_HEADLESS="0" does not force
  // background mode. Only the fourth row depends on the build.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true},    {nullptr, ":0", nullptr, false}, {nullptr, nullptr, "wayland-0", false},
      {"1", ":0", "wayland-0", kTestHooks}, {"0", ":0", nullptr, false},     {nullptr, "", "", true},
      {"1", nullptr, nullptr, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("ZI_HEADLESS=") + (c.headless ? c.headless : "-") +
                 " DISPLAY=" + (c.display ? c.display : "-") + " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "-"));
    ScopedEnvironment environment;
    environment.set("ZI_HEADLESS", c.headless);
    environment.set("DISPLAY", c.display);
    environment.set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(isBackgroundOnly(), c.backgroundOnly);
  }
}

TEST(LogWindowTest, LogFileLivesInTheCacheFolder) {
  ScopedEnvironment environment;
  environment.set("XDG_CACHE_HOME", "/somewhere/cache");
  const std::string inCache = defaultLogFilePath();
  // rfind with position 0 can match only at the start, so this is a prefix test. The file name
  // itself is left open.
  EXPECT_EQ(inCache.rfind("/somewhere/cache/", 0), 0u) << inCache;
  environment.set("XDG_CACHE_HOME", nullptr);
  environment.set("HOME", "/home/someone");
  const std::string inHome = defaultLogFilePath();
  EXPECT_EQ(inHome.rfind("/home/someone/.cache/", 0), 0u) << inHome;
}

// EXPECT_DEATH runs the call in a child process and searches its standard error for the pattern,
// so the alert must be written there before the process stops. GoogleTest runs suites whose names
// end in DeathTest first, ahead of the tests that start threads.
TEST(ErrorLogDeathTest, FatalAssertionAlertsThenStops) {
  EXPECT_DEATH(fatalAssertion("Memory stack overflow!", 0x1491A014, 0),
               "Assertion failed!\nError: Memory stack overflow!\nID1: 0x1491A014\nID2: 0x0");
}
