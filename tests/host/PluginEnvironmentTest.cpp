// The environment of a load in temporary scopes: stores, folders, default content, current folders.
#include "host/PluginEnvironment.h"

#include "host/ZoltImageOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Makes the parent folders first, since opening a file for writing does not create them. The
// ASSERT leaves only this helper on failure; the calling test carries on.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// Gives each test its own temporary root holding the home, data and settings folders, so a test
// neither reads nor changes the user's real settings. Tests prepare files and stores first, then
// call start(), and read the results back after stop().
class EnvironmentTest : public ::testing::Test {
protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.path();
    qputenv("HOME", QFile::encodeName(m_root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root + "/data"));
    // A value inherited from the shell would otherwise select the portable folder in tests that
    // expect normal mode.
    qunsetenv("ZI8PS_PATH");
    // setPath does not affect QSettings objects that already exist, so both scopes are redirected
    // before any test opens a store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_root + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_root + "/system");
  }
  void TearDown() override { qunsetenv("ZI8PS_PATH"); }
  // The options object has to exist before initialisation; stop() takes the two down in reverse
  // order, so shutdown still finds the options.
  void start() {
    globalOptions = new ZoltImageOptions(nullptr);
    initPluginEnvironment();
  }
  void stop() {
    shutdownPluginEnvironment(true);
    delete globalOptions;
    globalOptions = nullptr;
  }
  void writeSystem(const char *key, const QVariant &value) {
    // The local object writes its pending value when it is destroyed, so the value is in the store
    // before start() runs.
    QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Tarnwick", "ZoltImage8-PS");
    system.setValue(key, value);
  }
  QTemporaryDir m_dir;
  QString m_root;
};

TEST_F(EnvironmentTest, PortableFolderHoldsEverything) {
  // The non-ASCII name also exercises the encoding and decoding of the path through the
  // environment variable.
  const QString portable = m_root + "/Профили";
  ASSERT_TRUE(QDir().mkpath(portable));
  qputenv("ZI8PS_PATH", QFile::encodeName(portable));
  // The second run must read the count the first one stored: StartCount is 1, then 2.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    start();
    EXPECT_TRUE(pluginFolders->portable);
    EXPECT_EQ(systemSettings, nullptr);
    EXPECT_EQ(pluginFolders->startCount, run);
    // The canonical form is compared because the temporary folder may itself be reached through a
    // symbolic link.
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

TEST_F(EnvironmentTest, MissingPortableFolderGivesNormalMode) {
  qputenv("ZI8PS_PATH", QFile::encodeName(m_root + "/missing"));
  start();
  EXPECT_FALSE(pluginFolders->portable);
  EXPECT_NE(systemSettings, nullptr);
  EXPECT_TRUE(pluginFolders->cacheFolder.startsWith(QFileInfo(m_root).canonicalFilePath()));
  stop();
  EXPECT_TRUE(QFileInfo(m_root + "/user/Tarnwick/ZoltImage8-PS.conf").isFile());
}

// The system store has InstallID 5 and the user store has none, which counts as a first start:
// defaults are copied, listed old presets are removed and 5 is saved for the user. The next start
// finds the ids equal.
TEST_F(EnvironmentTest, FirstStartAfterInstallationCopiesNestedDefaults) {
  const QString program = m_root + "/program";
  touch(program + "/Presets/Top.zpr");
  touch(program + "/Presets/General/Nested.zpr");
  touch(program + "/Presets/General/ignored.txt");
  touch(program + "/Profiles/Cams/Deep/One.dnp");
  const QString presets = m_root + "/mine/Presets";
  touch(presets + "/General/Apply maximum noise reduction.zpr");
  touch(presets + "/Advanced/Repeated frames from in-camera NR/Use temporal filter only.zpr");
  touch(presets + "/Advanced/Artifacts of compression and sharpening/Additionally clean up edges of objects.zpr");
  writeSystem("InstallID", 5);
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    user.setValue("InitDir", program); // the system store lacks it
    // This folder ends in a slash and the profile folder does not, so both spellings are covered.
    user.setValue("PresetDir", presets + "/");
    user.setValue("ProfileDir", m_root + "/mine/Profiles");
    user.setValue("LastUpdateCheckTime", 123);
  }
  start();
  EXPECT_EQ(pluginFolders->programFolder, program);
  // The stored 123 is reset by the first start after installation.
  EXPECT_EQ(globalOptions->m_lastUpdateCheckTime, 0);
  stop();
  EXPECT_TRUE(QFileInfo(presets + "/Top.zpr").isFile());
  EXPECT_TRUE(QFileInfo(presets + "/General/Nested.zpr").isFile());
  // Only the preset file is taken from the nested folder; the .txt beside it stays behind.
  EXPECT_FALSE(QFileInfo(presets + "/General/ignored.txt").exists());
  EXPECT_TRUE(QFileInfo(m_root + "/mine/Profiles/Cams/Deep/One.dnp").isFile());
  EXPECT_FALSE(QFileInfo(presets + "/General/Apply maximum noise reduction.zpr").exists());
  EXPECT_FALSE(QFileInfo(presets + "/Advanced/Repeated frames from in-camera NR").exists());
  EXPECT_FALSE(QFileInfo(presets + "/Advanced/Artifacts of compression and sharpening").exists());
  EXPECT_FALSE(QFileInfo(m_root + "/mine/Presets//General").exists() &&
               QDir(presets).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).contains(""));
  QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
  EXPECT_EQ(user.value("InstallID").toInt(), 5);

  // The second start copies nothing.
  QFile::remove(presets + "/Top.zpr");
  start();
  stop();
  // The file was deleted between the runs, so its return would reveal a second copy.
  EXPECT_FALSE(QFileInfo(presets + "/Top.zpr").exists());
}

TEST_F(EnvironmentTest, NoInstallIdAnywhereCopiesNothing) {
  const QString program = m_root + "/program";
  touch(program + "/Presets/Top.zpr");
  writeSystem("InitDir", program);
  {
    QSettings user(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "ZoltImage8-PS");
    user.setValue("PresetDir", m_root + "/mine/Presets");
  }
  start();
  // The program folder is known here, so the absence of copies below comes from the missing id and
  // not from a missing source.
  EXPECT_EQ(pluginFolders->programFolder, program);
  stop();
  EXPECT_FALSE(QFileInfo(m_root + "/mine/Presets/Top.zpr").exists());
}

// With independent kinds but linked open and save, setter 0 changes profile open and profile save,
// "..XX..". With linked kinds but independent open and save, it changes the three open folders,
// "X.X.X.". With both linked, all six change.
TEST_F(EnvironmentTest, CurrentFolderSetters) {
  // Which of image open, image save, profile open, profile save, preset open, preset save change.
  struct Case {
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
  ZoltImageOptions options(nullptr);
  globalOptions = &options;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.changed) + " setter " + std::to_string(c.setter));
    options.m_independentImProfPresDir = c.independentKinds;
    options.m_independentOpenSaveDir = c.independentOpenSave;
    // A new object for each case keeps "/new" from an earlier case out of the comparison.
    CurrentFolders folders;
    switch (c.setter) {
    case 0: folders.setProfileOpenDir("/new"); break;
    case 1: folders.setPresetOpenDir("/new"); break;
    case 2: folders.setProfileSaveDir("/new"); break;
    default: folders.setPresetSaveDir("/new"); break;
    }
    // The order must match the letters of the changed string.
    const QString all[6] = {folders.imageOpenDir,   folders.imageSaveDir,  folders.profileOpenDir,
                            folders.profileSaveDir, folders.presetOpenDir, folders.presetSaveDir};
    // Compares both ways: an X must have become "/new", and a dot must not have.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(all[i] == "/new", c.changed[i] == 'X') << i;
  }
  // The options live on this test's stack, so the global pointer must not outlast them.
  globalOptions = nullptr;
}

} // namespace
