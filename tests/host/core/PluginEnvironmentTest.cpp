// The environment of a load in temporary scopes: stores, folders, default content, current folders.
#include "host/core/PluginEnvironment.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUErrors.h"
#include "engine/profiles/ProfileMatcher.h"
#include "host/core/HostGPULayer.h"
#include "host/core/SettingsAccess.h"
#include "host/core/SettingsStoreFile.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/CraftedSettingsStores.h"
#include "tests/support/ErrorLogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLibraryInfo>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>
#include <cstdlib>

namespace {

// Starts and stops the plug-in environment inside a temporary folder and checks what it loads,
// creates and leaves on disk. The fixture points home, XDG and QSettings paths there; start and
// stop then stand for one load of the plug-in, so a test plants files, runs one or more loads and
// reads the stores afterwards. Environment variables, QSettings paths and globals such as
// globalOptions are shared by the whole process, hence the resets in TearDown. Later parts replace
// the GPU layer with a recording fake, check the scan for stream-typed values and plant damaged
// stores in each place.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

class EnvironmentTest : public ::testing::Test {
protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.path();
    qputenv("HOME", QFile::encodeName(m_root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root + "/data"));
    qunsetenv("ZI8PS_PATH");
    // These paths affect only QSettings objects created afterwards, so they must be set before
    // start. They also take precedence over XDG_CONFIG_HOME, which is why userStoreFile lies under
    // user and not under config.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_root + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_root + "/system");
  }
  // Runs even when a failed ASSERT has left the test early, so the portable folder, the pressed
  // key and the fake GPU layer do not leak into the next test.
  void TearDown() override {
    qunsetenv("ZI8PS_PATH");
    setCommandKeyPressedForTesting(false);
    setGPULayerSeamForTesting(nullptr);
  }
  QString userStoreFile() const { return m_root + "/user/Tarnwick/ZoltImage8-PS.conf"; }
  // The options object must exist before the environment starts and is deleted only after the
  // shutdown, which stores its folders. Each start needs its stop before the next one, or the
  // first options object is lost.
  void start() {
    globalOptions = new ZoltImageOptions(nullptr);
    initPluginEnvironment();
  }
  void stop() {
    shutdownPluginEnvironment(true);
    delete globalOptions;
    globalOptions = nullptr;
  }
  // The local QSettings writes its file when it is destroyed, so the value is on disk by the time
  // the caller goes on to start.
  void writeSystem(const char *key, const QVariant &value) {
    QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Tarnwick", "ZoltImage8-PS");
    system.setValue(key, value);
  }
  QTemporaryDir m_dir;
  QString m_root;
};

TEST_F(EnvironmentTest, PortableFolderHoldsEverything) {
  // A folder name outside ASCII also checks that the path survives the trip through the
  // environment variable's byte encoding.
  const QString portable = m_root + "/Профили";
  ASSERT_TRUE(QDir().mkpath(portable));
  qputenv("ZI8PS_PATH", QFile::encodeName(portable));
  // The second pass reads what the first one stored: the start count is 1, then 2, which shows
  // that the portable store is both written and read again.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    start();
    EXPECT_TRUE(pluginFolders->portable);
    EXPECT_EQ(systemSettings, nullptr);
    EXPECT_EQ(pluginFolders->startCount, run);
    EXPECT_EQ(pluginFolders->programFolder, QFileInfo(portable).canonicalFilePath());
    stop();
  }
  QSettings stored(portable + "/Settings.ini", QSettings::IniFormat);
  EXPECT_EQ(stored.value("StartCount").toInt(), 2);
  EXPECT_FALSE(stored.value("LastBundlePath").toString().isEmpty());
  EXPECT_TRUE(stored.contains("NumThreads"));
  EXPECT_TRUE(stored.contains("CurPresetOpenDir"));
  for (const char *folder : {"/Cache", "/Recent", "/Profiles", "/Presets"})
    EXPECT_TRUE(QFileInfo(portable + folder).isDir()) << folder;
}

// A portable folder stores its own folders relative to it, and a copy of it reads them against the copy:
// the first save, Smart Profile and the preset list of the copy use the copy's Presets and Profiles. A
// folder outside stays absolute; a relative value leading out of the folder gives the default folder.
TEST_F(EnvironmentTest, ACopiedPortableFolderUsesItsOwnFolders) {
  const QString original = m_root + "/Portable";
  const QString outside = m_root + "/Elsewhere";
  ASSERT_TRUE(QDir().mkpath(original));
  qputenv("ZI8PS_PATH", QFile::encodeName(original));
  start();
  // One folder below the portable folder and one beside it: the first must be stored as
  // "Presets/Portraits", the second in full.
  currentFolders->presetSaveDir = pluginFolders->defaultPresetFolder + "/Portraits";
  currentFolders->profileOpenDir = outside;
  stop();
  {
    QSettings stored(original + "/Settings.ini", QSettings::IniFormat);
    const struct {
      const char *key;
      const char *value;
    } rows[] = {{"PresetDir", "Presets"},
                {"ProfileDir", "Profiles"},
                {"MatchingProfileDir", "Profiles"},
                {"CurPresetOpenDir", "Presets"},
                {"CurPresetSaveDir", "Presets/Portraits"},
                {"CurProfileSaveDir", "Profiles"}};
    for (const auto &row : rows)
      EXPECT_EQ(stored.value(row.key).toString(), QString::fromLatin1(row.value)) << row.key;
    EXPECT_EQ(stored.value("CurProfileOpenDir").toString(), outside);
  }

  const QString copy = m_root + "/Copy";
  ASSERT_TRUE(QDir().mkpath(copy));
  // Only the settings file is copied. The Presets folder found in the copy at the end must
  // therefore have been created by the start itself.
  ASSERT_TRUE(QFile::copy(original + "/Settings.ini", copy + "/Settings.ini"));
  {
    QSettings stored(copy + "/Settings.ini", QSettings::IniFormat);
    // The first value names a folder that exists but lies outside the copy, so the documents
    // folder is used instead. The second is the portable folder itself, which is still inside and
    // is accepted.
    stored.setValue("CurImageOpenDir", "../Portable/Presets");
    stored.setValue("CurPresetOpenDir", ".");
  }
  qputenv("ZI8PS_PATH", QFile::encodeName(copy));
  start();
  const QString own = QFileInfo(copy).canonicalFilePath();
  EXPECT_EQ(globalOptions->m_presetDir, own + "/Presets");
  EXPECT_EQ(globalOptions->m_profileDir, own + "/Profiles");
  EXPECT_EQ(globalOptions->m_matchingProfileDir, own + "/Profiles");
  EXPECT_EQ(currentFolders->presetSaveDir, own + "/Presets/Portraits");
  EXPECT_EQ(currentFolders->presetOpenDir, own);
  EXPECT_EQ(currentFolders->profileOpenDir, outside);
  EXPECT_EQ(currentFolders->imageOpenDir, pluginFolders->documentsFolder);
  EXPECT_TRUE(QFileInfo(own + "/Presets").isDir());
  stop();
}

// Outside portable mode the folders are stored as they are, absolute.
TEST_F(EnvironmentTest, AnInstalledProgramStoresAbsoluteFolders) {
  qunsetenv("ZI8PS_PATH");
  start();
  const QString presets = globalOptions->m_presetDir;
  stop();
  QSettings stored(userStoreFile(), QSettings::NativeFormat);
  EXPECT_EQ(stored.value("PresetDir").toString(), presets);
  EXPECT_TRUE(QDir::isAbsolutePath(stored.value("PresetDir").toString()));
}

TEST_F(EnvironmentTest, MissingPortableFolderGivesNormalMode) {
  // The variable names a folder that was never created. It is not made on demand: the start falls
  // back to the user and system stores, with the cache below the test's own root.
  qputenv("ZI8PS_PATH", QFile::encodeName(m_root + "/missing"));
  start();
  EXPECT_FALSE(pluginFolders->portable);
  EXPECT_NE(systemSettings, nullptr);
  EXPECT_TRUE(pluginFolders->cacheFolder.startsWith(QFileInfo(m_root).canonicalFilePath()));
  stop();
  EXPECT_TRUE(QFileInfo(m_root + "/user/Tarnwick/ZoltImage8-PS.conf").isFile());
}

TEST_F(EnvironmentTest, FirstStartAfterInstallationCopiesNestedDefaults) {
  const QString program = m_root + "/program";
  touch(program + "/Presets/Top.zpr");
  touch(program + "/Presets/General/Nested.zpr");
  // Sits beside a preset but has another extension, so the copy must pass over it.
  touch(program + "/Presets/General/ignored.txt");
  touch(program + "/Profiles/Cams/Deep/One.dnp");
  const QString presets = m_root + "/mine/Presets";
  // These three presets lie in the user's folder but not among the program's defaults. The first
  // start after an installation is expected to delete them.
  touch(presets + "/General/Apply maximum noise reduction.zpr");
  touch(presets + "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.zpr");
  touch(presets + "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.zpr");
  // The system store carries install number 5 and the user store none. That difference marks the
  // first start after an installation and sets off the copying.
  writeSystem("InstallID", 5);
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    user.setValue("InitDir", program); // the system store lacks it
    user.setValue("PresetDir", presets + "/");
    user.setValue("ProfileDir", m_root + "/mine/Profiles");
    user.setValue("LastUpdateCheckTime", 123);
  }
  start();
  EXPECT_EQ(pluginFolders->programFolder, program);
  // The stored 123 is gone, so a new installation also resets the time of the last update check.
  EXPECT_EQ(globalOptions->m_lastUpdateCheckTime, 0);
  stop();
  EXPECT_TRUE(QFileInfo(presets + "/Top.zpr").isFile());
  EXPECT_TRUE(QFileInfo(presets + "/General/Nested.zpr").isFile());
  EXPECT_FALSE(QFileInfo(presets + "/General/ignored.txt").exists());
  EXPECT_TRUE(QFileInfo(m_root + "/mine/Profiles/Cams/Deep/One.dnp").isFile());
  EXPECT_FALSE(QFileInfo(presets + "/General/Apply maximum noise reduction.zpr").exists());
  // Not only the preset but the folder that held it must go, since nothing else is left in it.
  EXPECT_FALSE(QFileInfo(presets + "/Advanced/Repeated frames from in-camera NR").exists());
  EXPECT_FALSE(QFileInfo(presets + "/Advanced/Artifacts of compression and sharpening").exists());
  EXPECT_FALSE(QFileInfo(m_root + "/mine/Presets//General").exists() &&
               QDir(presets).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).contains(""));
  QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
  // The start has noted the system's number in the user store. With 5 on both sides the next start
  // sees no new installation.
  EXPECT_EQ(user.value("InstallID").toInt(), 5);

  // The second start copies nothing.
  QFile::remove(presets + "/Top.zpr");
  start();
  stop();
  EXPECT_FALSE(QFileInfo(presets + "/Top.zpr").exists());
}

TEST_F(EnvironmentTest, NoInstallIdAnywhereCopiesNothing) {
  const QString program = m_root + "/program";
  touch(program + "/Presets/Top.zpr");
  // The program folder is known and holds a preset, so the missing install number is the only
  // thing that keeps the defaults from being copied.
  writeSystem("InitDir", program);
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    user.setValue("PresetDir", m_root + "/mine/Presets");
  }
  start();
  EXPECT_EQ(pluginFolders->programFolder, program);
  stop();
  EXPECT_FALSE(QFileInfo(m_root + "/mine/Presets/Top.zpr").exists());
}

TEST_F(EnvironmentTest, CurrentFolderSetters) {
  // Which of image open, image save, profile open, profile save, preset open, preset save change.
  struct Case {
    // Setters 0 to 3 are profile open, preset open, profile save and preset save. With independent
    // kinds off but open and save apart, setter 0 expects "X.X.X.": the image, profile and preset
    // open folders change together and the save folders stay. With both switches off all six
    // change.
    int setter;
    bool independentKinds, independentOpenSave;
    const char *changed;
  } const cases[] = {
      {0, true, true, "..X..."},   {0, true, false, "..XX.."},  {0, false, true, "X.X.X."},
      {0, false, false, "XXXXXX"}, {1, true, true, "....X."},   {1, true, false, "....XX"},
      {1, false, true, "X.X.X."},  {1, false, false, "XXXXXX"}, {2, true, true, "...X.."},
      {2, true, false, "..XX.."},  {2, false, true, ".X.X.X"},  {2, false, false, "XXXXXX"},
      {3, true, true, ".....X"},   {3, true, false, "....XX"},  {3, false, true, ".X.X.X"},
      {3, false, false, "XXXXXX"},
  };
  // No environment is started here; the setters read the two switches through globalOptions. It
  // points at a local object and must be cleared before that object goes out of scope.
  ZoltImageOptions options(nullptr);
  globalOptions = &options;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.changed) + " setter " + std::to_string(c.setter));
    options.m_independentImProfPresDir = c.independentKinds;
    options.m_independentOpenSaveDir = c.independentOpenSave;
    // Fresh folders for each case, so a "/new" left by the case before cannot pass for a change.
    CurrentFolders folders;
    switch (c.setter) {
    case 0: folders.setProfileOpenDir("/new"); break;
    case 1: folders.setPresetOpenDir("/new"); break;
    case 2: folders.setProfileSaveDir("/new"); break;
    default: folders.setPresetSaveDir("/new"); break;
    }
    const QString all[6] = {folders.imageOpenDir,   folders.imageSaveDir,  folders.profileOpenDir,
                            folders.profileSaveDir, folders.presetOpenDir, folders.presetSaveDir};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(all[i] == "/new", c.changed[i] == 'X') << i;
  }
  globalOptions = nullptr;
}

// A fake GPU layer: each kind asks whether it may start, notes the start, starts its driver, notes success.
std::vector<std::string> g_calls;
// The hooks and the layer are plain function pointers that carry no state, so the fake keeps its
// record in globals. The calls pile up over several starts until a test clears them, while the log
// begins anew with each start.
std::string g_log;
// Set only in a forked child, so it stays -1 in the test process.
int g_dieInDriverOf = -1; // 0 CUDA, 1 OpenCL

// Keeps the order that the crash protection depends on: ask, note the start, run the driver, note
// the success. A refusal skips the rest for that kind but not the next kind, and the allowed hook
// itself adds the log lines.
bool fakeGpuInit(const GPUDetectionHooks &hooks, const char *logHeader) {
  g_log = std::string(logHeader) + "\n";
  struct Kind {
    const char *name;
    bool (*allowed)(std::string *);
    void (*starting)();
    void (*started)();
  } const kinds[2] = {{"cuda", hooks.cudaAllowed, hooks.cudaStarting, hooks.cudaStarted},
                      {"opencl", hooks.openCLAllowed, hooks.openCLStarting, hooks.openCLStarted}};
  for (int i = 0; i < 2; ++i) {
    const std::string name = kinds[i].name;
    g_calls.push_back(name + " allowed");
    if (!kinds[i].allowed(&g_log))
      continue;
    g_calls.push_back(name + " starting");
    kinds[i].starting();
    if (g_dieInDriverOf == i)
      _exit(7); // a driver that takes the process down
    g_calls.push_back(name + " driver");
    kinds[i].started();
    g_calls.push_back(name + " started");
  }
  return true;
}
const GPULayerSeam kFakeGpu{fakeGpuInit, nullptr, nullptr, nullptr, nullptr};

TEST_F(EnvironmentTest, GpuHooksKeepACrashedDriverOffForLaterStarts) {
  setGPULayerSeamForTesting(&kFakeGpu);
  g_calls.clear();
  // The undisturbed run comes first and leaves "1" for both kinds. A later "0" can then only come
  // from the start that dies.
  start();
  stop();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"cuda allowed", "cuda starting", "cuda driver", "cuda started",
                                               "opencl allowed", "opencl starting", "opencl driver",
                                               "opencl started"}));
  EXPECT_EQ(g_log, "Zolt Image 8.6.2 plug-in for Photoshop\nLooking for NVIDIA CUDA-capable devices...\n"
                   "Looking for AMD OpenCL-capable devices...\n");
  {
    QSettings stored(userStoreFile(), QSettings::NativeFormat);
    EXPECT_EQ(stored.value("EnableCUDASupport").toString(), "1");
    EXPECT_EQ(stored.value("EnableOpenCLSupport").toString(), "1");
  }

  // A child dies inside the CUDA driver start; only the synced "starting" write reaches the disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_dieInDriverOf = 0;
    start();
    // Reached only if the driver did not end the process; status 0 would then fail the check for 7
    // below.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  {
    QSettings stored(userStoreFile(), QSettings::NativeFormat);
    // The switch was set to "0" before the driver ran, and the child never came to setting it back
    // to "1". OpenCL keeps the "1" of the first run because the child died before reaching it.
    EXPECT_EQ(stored.value("EnableCUDASupport").toString(), "0");
    EXPECT_EQ(stored.value("EnableOpenCLSupport").toString(), "1");
  }

  // With "0" in the store the CUDA hook refuses, so the list goes from "cuda allowed" straight to
  // OpenCL and the log explains why.
  g_calls.clear();
  start();
  stop();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"cuda allowed", "opencl allowed", "opencl starting", "opencl driver",
                                               "opencl started"}));
  EXPECT_EQ(g_log, "Zolt Image 8.6.2 plug-in for Photoshop\nLooking for NVIDIA CUDA-capable devices...\n"
                   "Zolt Image CUDA support was disabled either manually or after a previous failed attempt to "
                   "initialize CUDA.\nIf you are using an NVIDIA GPU and want Zolt Image to utilize it please try to "
                   "enable NVIDIA GPU support below in this window or contact us at support@tarnwick.example for "
                   "instructions.\nLooking for AMD OpenCL-capable devices...\n");
  QSettings stored(userStoreFile(), QSettings::NativeFormat);
  // A later healthy start does not turn CUDA back on by itself.
  EXPECT_EQ(stored.value("EnableCUDASupport").toString(), "0");
}

TEST_F(EnvironmentTest, GpuHookTextsWhenOpenCLIsOff) {
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    user.setValue("EnableOpenCLSupport", 0);
  }
  setGPULayerSeamForTesting(&kFakeGpu);
  g_calls.clear();
  start();
  stop();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"cuda allowed", "cuda starting", "cuda driver", "cuda started",
                                               "opencl allowed"}));
  const std::string openCLOff =
      "Looking for AMD OpenCL-capable devices...\nZolt Image OpenCL support was disabled either manually or after a "
      "previous failed attempt to initialize AMD/ATI OpenCL.\nIf you are using an AMD/ATI GPU and want Zolt Image to "
      "utilize it please try to enable AMD/ATI support below in this window or contact us at "
      "support@tarnwick.example for instructions.\n";
  // Compares only the end of the log, which starts with the header and the CUDA line. The size
  // check comes first because the subtraction would wrap around on a shorter log.
  ASSERT_GE(g_log.size(), openCLOff.size());
  EXPECT_EQ(g_log.substr(g_log.size() - openCLOff.size()), openCLOff);
}

TEST_F(EnvironmentTest, GpuLayerCallsTheHooksAroundEachDriver) {
  // No seam is set, so the regular layer runs with the hooks. The log is taken before stop, while
  // the environment is still up.
  start();
  EXPECT_TRUE(isGPULayerActive());
  const std::string log = gpuDetectionLog.text();
  stop();
  EXPECT_FALSE(isGPULayerActive());
  // Each allowed hook's line comes before its driver's text, and each started hook ran after it.
  const size_t cuda = log.find("Looking for NVIDIA CUDA-capable devices...\n");
  const size_t cudaText = log.find("CUDA driver", cuda);
  const size_t openCL = log.find("Looking for AMD OpenCL-capable devices...\n");
  // "OpenCL" also stands 16 characters into the heading itself. Starting 20 characters in skips
  // that one, so the match must be text that came later.
  const size_t openCLText = log.find("OpenCL", openCL + 20);
  EXPECT_EQ(log.rfind("Zolt Image", 0), 0u) << log;
  EXPECT_NE(cuda, std::string::npos) << log;
  EXPECT_NE(cudaText, std::string::npos) << log;
  EXPECT_LT(cudaText, openCL) << log;
  EXPECT_NE(openCLText, std::string::npos) << log;
  QSettings stored(userStoreFile(), QSettings::NativeFormat);
  EXPECT_EQ(stored.value("EnableCUDASupport").toString(), "1");
  EXPECT_EQ(stored.value("EnableOpenCLSupport").toString(), "1");
}

TEST_F(EnvironmentTest, NullGpuLayerWritesNoSupportSwitch) {
  // This layer must call no starting or started hook, since either would leave a switch in the
  // store. The test looks for missing keys, not for the value 0.
  setGPULayerSeamForTesting(nullGPULayerSeam());
  start();
  EXPECT_FALSE(isGPULayerActive());
  stop();
  QSettings stored(userStoreFile(), QSettings::NativeFormat);
  EXPECT_FALSE(stored.contains("EnableCUDASupport"));
  EXPECT_FALSE(stored.contains("EnableOpenCLSupport"));
}

TEST_F(EnvironmentTest, MatcherCacheIsRewrittenOnlyWhenItChanged) {
  start();
  const QString cache = pluginFolders->cacheFolder + "/dnpcache";
  profileMatcher->folderPath = "/profiles/here";
  // The new folder path alone is not what causes the write: the cache is saved at shutdown only
  // when this flag is set.
  profileMatcher->changed = 1;
  stop();
  ASSERT_TRUE(QFileInfo(cache).isFile());
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
  // Sets the file's time back to a fixed second in the past, so a rewrite shows even if it happens
  // within the clock resolution of the step before. Opening for reading and writing keeps the
  // content.
  auto age = [&] {
    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  };
  age();

  start(); // loaded and unchanged: the file stays as it was
  EXPECT_EQ(profileMatcher->folderPath, "/profiles/here");
  stop();
  EXPECT_EQ(QFileInfo(cache).lastModified(), old);

  start(); // a change rewrites it
  profileMatcher->changed = 1;
  stop();
  EXPECT_NE(QFileInfo(cache).lastModified(), old);
  age();

  // The command key at the first call starts from an empty cache, which replaces the file at exit.
  setCommandKeyPressedForTesting(true);
  start();
  EXPECT_TRUE(profileMatcher->folderPath.empty());
  stop();
  EXPECT_NE(QFileInfo(cache).lastModified(), old);
  setCommandKeyPressedForTesting(false);
  // An ordinary start without the key now finds the empty cache. The earlier "/profiles/here" was
  // really replaced on disk and not merely ignored for one load.
  start();
  EXPECT_TRUE(profileMatcher->folderPath.empty());
  stop();
}

TEST_F(EnvironmentTest, MatcherCacheThatIsAPipeOrTooLargeLeavesTheCacheEmpty) {
  // One plain load first, just to learn where the cache file lies.
  start();
  const QString cache = pluginFolders->cacheFolder + "/dnpcache";
  stop();
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "512 MiB");
    QFile::remove(cache);
    if (pipe) {
      // Opening a pipe for reading normally blocks until a writer appears, and none ever does
      // here. A start that opened it that way would hang the test.
      ASSERT_EQ(::mkfifo(QFile::encodeName(cache).constData(), 0600), 0);
    } else {
      QFile file(cache);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(qint64{512} << 20)); // sparse
    }
    start(); // returns at once
    EXPECT_TRUE(profileMatcher->folderPath.empty());
    stop();
  }
  QFile::remove(cache);
}

TEST_F(EnvironmentTest, GarbageSettingsFileStartsWithDefaults) {
  const QString portable = m_root + "/portable";
  ASSERT_TRUE(QDir().mkpath(portable));
  {
    QFile file(portable + "/Settings.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray garbage;
    // Gives the same bytes on every run, starting 13, 151, 38 and covering values from 0 to 250,
    // so zero bytes and line breaks are among them.
    for (int i = 0; i < 4096; ++i)
      garbage.append(static_cast<char>((i * 7919 + 13) % 251));
    file.write(garbage);
  }
  qputenv("ZI8PS_PATH", QFile::encodeName(portable));
  start();
  ZoltImageOptions defaults(nullptr);
  EXPECT_EQ(globalOptions->m_colorTheme, defaults.m_colorTheme);
  EXPECT_EQ(globalOptions->m_numThreads, defaultThreadCount());
  EXPECT_EQ(globalOptions->m_presetDir, pluginFolders->defaultPresetFolder);
  // No earlier count could be read, so this load counts as the first.
  EXPECT_EQ(pluginFolders->startCount, 1);
  stop();
  // Qt drops what it cannot parse and writes the store anew at exit.
  QSettings stored(portable + "/Settings.ini", QSettings::IniFormat);
  EXPECT_EQ(stored.status(), QSettings::NoError);
  EXPECT_EQ(stored.value("StartCount").toInt(), 1);
}

TEST_F(EnvironmentTest, PresetDirWithTrailingSlashGivesNoDoubleSlash) {
  const QString program = m_root + "/program";
  touch(program + "/Presets/General/Nested.zpr");
  writeSystem("InstallID", 1);
  writeSystem("InitDir", program);
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    // Joining this value with "/General" without care would give "Presets//General". Both the
    // copied preset and the stored value are checked.
    user.setValue("PresetDir", m_root + "/mine/Presets/");
  }
  start();
  stop();
  EXPECT_TRUE(QFileInfo(m_root + "/mine/Presets/General/Nested.zpr").isFile());
  QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
  EXPECT_FALSE(user.value("PresetDir").toString().contains("//"));
}

// Qt 5.15 takes the system store from the first XDG_CONFIG_DIRS entry (else its settings path, /etc/xdg).
TEST(SystemStoreLocation, XdgConfigDirsNamesTheSystemStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    QSettings planted(dir.path() + "/Tarnwick/ZoltImage8-PS.conf", QSettings::NativeFormat);
    planted.setValue("InitDir", "/planted");
  }
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.path() + ":/nowhere"));
  QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Tarnwick", "ZoltImage8-PS");
  // Without fallbacks a value can come only from the named file, so finding "/planted" proves that
  // this file was read.
  system.setFallbacksEnabled(false);
  qunsetenv("XDG_CONFIG_DIRS");
  // Qt reads the variable once per process; an earlier test of this process may have fixed the path.
  if (!system.fileName().startsWith(QFileInfo(dir.path()).absolutePath() + "/qt_temp"))
    GTEST_SKIP() << "system scope already fixed in this process: " << system.fileName().toStdString();
  EXPECT_EQ(system.fileName(), dir.path() + "/Tarnwick/ZoltImage8-PS.conf");
  EXPECT_EQ(system.value("InitDir").toString(), "/planted");
  EXPECT_NE(system.fileName(), QLibraryInfo::location(QLibraryInfo::SettingsPath) + "/Tarnwick/ZoltImage8-PS.conf");
}

// The scan must see "@" however it is written: octal 100 is 64, and hexadecimal 10040 cut to 16
// bits is 0040, again 64. Only "@Variant" and "@DateTime" at the start of a value or list element
// count. Keys, comments, section names, a doubled "@" and plain types such as "@Rect" do not.
TEST(IniStreamValueTest, FindsStreamValuesTheWayTheToolkitUnescapesThem) {
  const struct {
    const char *text;
    bool holds;
  } cases[] = {
      {"[General]\nA=@Variant(\\0\\0\\0\\x1\\x1)\n", true},
      {"A=@DateTime(\\0)\n", true},
      {"A=\\x40Variant(x)\n", true},         // the at sign escaped
      {"A=\\100Variant(x)\n", true},         // octal
      {"A=\\x10040Variant(x)\n", true},      // a long escape keeps its low 16 bits
      {"A=@\\x56\\x61riant(x)\n", true},     // letters escaped
      {"A=  \"@Variant(x)\"\n", true},       // quoted, after blanks
      {"A=b, @Variant(x)\n", true},          // an element of a list
      {"A=b,\"@DateTime(x)\"\n", true},      // a quoted element of a list
      {"A=\\\n@Variant(x)\n", true},         // an escaped line break inside the value
      {"\xEF\xBB\xBF[General]\nA=@Variant(x)\n", true},
      {"A=@@Variant(x)\n", false},           // how a text starting with "@" is stored
      {"A=\"b, @Variant(x)\"\n", false},     // one quoted text holding a comma
      {"A=@ByteArray(@Variant(x))\n", false},
      {"A=/photos/@Variant(1)/raw\n", false},
      {";A=@Variant(x)\n", false},           // a comment
      {"[@Variant(x)]\n", false},            // a section name
      {"@Variant(x)\n", false},              // no value without "="
      {"A=x ;@Variant(x)\n", false},         // an unquoted ";" ends the line
      {"@Variant(x)=1\n", false},            // a key
      {"A=@Rect(0 0 1 1)\nB=@Size(1 1)\nC=@Invalid()\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iniHoldsStreamValue(QByteArray(c.text)), c.holds);
  }
  // Each crafted store must be recognised here, because the tests of damaged stores below use them
  // all as stores to be set aside.
  for (const auto &store : crafted::all()) {
    SCOPED_TRACE(store.first);
    EXPECT_TRUE(iniHoldsStreamValue(QByteArray::fromStdString(store.second)));
  }
}

// Where a damaged store lies, and what it is.
enum class StorePlace { kPortable, kUser, kSystem };
// Ways for a store to be unusable: bytes with a stream-typed value, something that is not a
// regular file, or a file above the size limit.
enum class StoreKind { kBytes, kPipe, kFolder, kOversized };

// The bytes are used for kBytes only; the other kinds leave them empty, and plantStore makes its
// own content.
struct DamagedStoreCase {
  std::string name;
  StoreKind kind;
  std::string bytes;
};

std::vector<DamagedStoreCase> damagedStoreCases() {
  std::vector<DamagedStoreCase> cases;
  for (const auto &store : crafted::all())
    cases.push_back({store.first, StoreKind::kBytes, store.second});
  cases.push_back({"named pipe", StoreKind::kPipe, {}});
  cases.push_back({"folder", StoreKind::kFolder, {}});
  cases.push_back({"just over 1 MiB", StoreKind::kOversized, {}});
  return cases;
}

// The path must be free for a pipe, as mkfifo fails on an existing name, whereas a byte store
// simply overwrites the file. A failed ASSERT here returns from this helper only, and the calling
// test goes on.
void plantStore(const QString &path, const DamagedStoreCase &store) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  const QByteArray name = QFile::encodeName(path);
  switch (store.kind) {
  case StoreKind::kPipe:
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    return;
  case StoreKind::kFolder:
    // The inner folder makes the planted one non-empty.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    return;
  case StoreKind::kOversized: {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The beginning is a valid store, so size alone must rule it out. If it were read, the start
    // count would come out as 8 instead of 1.
    file.write("[General]\nStartCount=7\n");
    ASSERT_TRUE(file.resize(kMaxSettingsFileBytes + 1)); // sparse
    return;
  }
  case StoreKind::kBytes: {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(store.bytes.data(), static_cast<qint64>(store.bytes.size()));
    return;
  }
  }
}

TEST_F(EnvironmentTest, DamagedStoresAreSetAsideAndTheFirstCallUsesTheDefaults) {
  const ZoltImageOptions defaults(nullptr);
  int run = 0;
  for (StorePlace place : {StorePlace::kPortable, StorePlace::kUser, StorePlace::kSystem}) {
    for (const DamagedStoreCase &store : damagedStoreCases()) {
      SCOPED_TRACE(std::to_string(static_cast<int>(place)) + " " + store.name);
      // Every case gets its own base folder, so no store or set-aside copy from an earlier case
      // can affect it.
      const QString base = m_root + "/run" + QString::number(++run);
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + "/user");
      QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, base + "/system");
      QString path = base + "/system/Tarnwick/ZoltImage8-PS.conf";
      if (place == StorePlace::kPortable) {
        ASSERT_TRUE(QDir().mkpath(base + "/portable"));
        qputenv("ZI8PS_PATH", QFile::encodeName(base + "/portable"));
        path = base + "/portable/Settings.ini";
      } else {
        qunsetenv("ZI8PS_PATH");
        if (place == StorePlace::kUser)
          path = base + "/user/Tarnwick/ZoltImage8-PS.conf";
      }
      plantStore(path, store);

      ErrorLogCapture log;
      start();
      // Taken before stop, so the messages checked below come from the start alone.
      const std::string logged = log.text();
      EXPECT_EQ(pluginFolders->startCount, 1);
      EXPECT_EQ(globalOptions->m_numThreads, defaultThreadCount());
      EXPECT_EQ(globalOptions->m_colorTheme, defaults.m_colorTheme);
      // No case supplies an install number: a damaged system store must not be read, and in
      // portable mode there is no system store, so the given default -1 comes back.
      EXPECT_EQ(readSettingInt(systemSettings, "InstallID", -1), -1);
      stop();

      EXPECT_NE(logged.find("The settings file " + path.toStdString() + " "), std::string::npos) << logged;
      EXPECT_NE(logged.find("set aside as " + path.toStdString() + ".damaged"), std::string::npos) << logged;
      const QFileInfo aside(path + ".damaged");
      EXPECT_TRUE(aside.exists() || aside.isSymLink());
      if (store.kind == StoreKind::kBytes) {
        QFile kept(path + ".damaged");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // Setting aside must keep the content byte for byte, so that the user's old settings can
        // still be looked at.
        EXPECT_EQ(kept.readAll().toStdString(), store.bytes);
      }
      if (place != StorePlace::kSystem) {
        // The store written at exit is a fresh one.
        EXPECT_EQ(settingsFileFault(path), QString());
        // The count of 1 shows that the damaged file added nothing to the new store. Reading it as
        // INI works for the user store too, since Qt's native format on Unix is INI text.
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("StartCount").toInt(), 1);
      }
    }
  }
}

TEST_F(EnvironmentTest, AnOlderDamagedCopyIsReplaced) {
  const QString portable = m_root + "/portable";
  ASSERT_TRUE(QDir().mkpath(portable));
  qputenv("ZI8PS_PATH", QFile::encodeName(portable));
  const std::string second = crafted::stringListCountStore();
  for (const std::string &bytes : {crafted::polygonStore(), second}) {
    // On the second pass this overwrites the fresh store that the first stop wrote, while the
    // first damaged copy still lies beside it. Setting aside must then replace that copy and not
    // fail on it.
    plantStore(portable + "/Settings.ini", {"", StoreKind::kBytes, bytes});
    ErrorLogCapture log;
    start();
    stop();
  }
  QFile kept(portable + "/Settings.ini.damaged");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().toStdString(), second);
}

TEST_F(EnvironmentTest, ADamagedStoreThatCannotBeSetAsideIsLeftUnread) {
  const QString portable = m_root + "/portable";
  // A file cannot be renamed onto a folder, so the name for the damaged copy is blocked.
  ASSERT_TRUE(QDir().mkpath(portable + "/Settings.ini.damaged/inside")); // in the way of the rename
  qputenv("ZI8PS_PATH", QFile::encodeName(portable));
  plantStore(portable + "/Settings.ini", {"", StoreKind::kBytes, crafted::polygonStore()});
  ErrorLogCapture log;
  start();
  EXPECT_EQ(userSettings, nullptr); // every read gives its default, nothing is written
  EXPECT_EQ(pluginFolders->startCount, 1);
  stop();
  EXPECT_NE(log.text().find("The settings file " + (portable + "/Settings.ini").toStdString() +
                            " holds a stream-typed value and cannot be set aside; the defaults are used."),
            std::string::npos)
      << log.text();
  QFile kept(portable + "/Settings.ini");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // Unchanged after both start and stop: the shutdown must not write a new store over a file that
  // could not be saved elsewhere.
  EXPECT_EQ(kept.readAll().toStdString(), crafted::polygonStore());
}

TEST_F(EnvironmentTest, EveryKeyThePluginWritesRoundTripsUnchanged) {
  // Texts the store escapes, quotes or marks, and bytes that hold the stream marker.
  const QString tricky[] = {"@Variant(\\x1)", "a, @Variant(b)", " spaced \"quoted\" ; = ",
                            QString::fromUtf8("/Фото/@DateTime(1)/ü")};
  // The length is given because the text holds zero bytes; without it the array would end after
  // the nine characters of "@Variant(".
  const QByteArray binary("@Variant(\x00\x00\x00G)\n,\"", 16);
  start();
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(writeSettingString(userSettings, ("Tricky" + std::to_string(i)).c_str(), tricky[i]));
  ASSERT_TRUE(writeSettingBinary(userSettings, "TrickyBinary", binary.constData(), static_cast<unsigned>(binary.size())));
  ASSERT_TRUE(writeSettingPath(userSettings, "CurImageOpenDir", tricky[3]));
  // The shutdown stores the current folders, so the field must hold the same path, or it would
  // overwrite the value just written.
  currentFolders->imageOpenDir = tricky[3];
  stop();

  auto snapshot = [this] {
    QSettings stored(userStoreFile(), QSettings::NativeFormat);
    QMap<QString, QVariant> values;
    for (const QString &key : stored.allKeys())
      values.insert(key, stored.value(key));
    return values;
  };
  const QMap<QString, QVariant> before = snapshot();
  // Guards the final comparison, which two empty maps would also pass.
  ASSERT_GT(before.size(), 20);
  ErrorLogCapture log;
  start();
  EXPECT_EQ(pluginFolders->startCount, 2);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(readSettingString(userSettings, ("Tricky" + std::to_string(i)).c_str(), QString()), tricky[i]);
  char read[32] = {};
  EXPECT_EQ(readSettingBinary(userSettings, "TrickyBinary", read, sizeof read), binary.size());
  EXPECT_EQ(QByteArray(read, binary.size()), binary);
  EXPECT_EQ(currentFolders->imageOpenDir, tricky[3]);
  stop();
  EXPECT_EQ(log.text().find("settings file"), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(userStoreFile() + ".damaged"));
  QMap<QString, QVariant> after = snapshot();
  EXPECT_EQ(after.value("StartCount").toInt(), 2);
  // The start count is the one value allowed to differ, 1 before and 2 after. Putting the old one
  // back lets a single comparison cover all other keys.
  after.insert("StartCount", before.value("StartCount"));
  EXPECT_EQ(after, before);
}

TEST_F(EnvironmentTest, StartCountStaysAtTheLargestInt) {
  {
    QSettings user(userStoreFile(), QSettings::NativeFormat);
    // Adding one to the largest int would overflow, so the count must stay where it is, both in
    // memory and in the store.
    user.setValue("StartCount", INT_MAX);
  }
  start();
  EXPECT_EQ(pluginFolders->startCount, INT_MAX);
  stop();
  EXPECT_EQ(QSettings(userStoreFile(), QSettings::NativeFormat).value("StartCount").toInt(), INT_MAX);
}

} // namespace
