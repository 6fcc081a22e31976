// The real plug-in under zi-testhost: twenty About calls in one process, then the exit handler's store.
#include "tests/support/HangGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// The status starts at -1, so a run that hangs or crashes can never look like exit code 0.
struct HostRun {
  int status = -1;
  QString text;
};

HostRun runAbout(const QString &portable, const QString &home) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LANG", "C"); // the Cyrillic folder must survive a C locale
  // LC_ALL takes precedence over LANG, so an inherited value would undo the C locale set above.
  environment.remove("LC_ALL");
  // Moves the home folder into the test's directory, which protects the real user settings and
  // lets the test see whether anything was written there.
  environment.insert("HOME", home);
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(ZI_TESTHOST, {"--plugin", ZI_PLUGIN, "--report-set-up", "--portable", portable, "--about", "--repeat", "20"});
  HostRun run;
  // On a timeout the status stays -1 and the text empty; destroying the QProcess then kills the
  // child.
  if (!process.waitForFinished(kHangGuardMs))
    return run;
  run.text = QString::fromUtf8(process.readAll());
  // The exit code means nothing after a crash, so it is used only for a normal exit.
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

TEST(PluginLifetimeRun, TwentyAboutsThenTheExitHandlerSavesThePortableStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString portable = dir.path() + QString::fromUtf8("/Профили");
  ASSERT_TRUE(QDir().mkpath(portable));
  // The second process works on the same folder. StartCount reaching 2 shows that it loaded what
  // the first one saved on exit, and twenty calls still count as one start.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const HostRun run = runAbout(portable, dir.path() + "/home");
    ASSERT_EQ(run.status, 0) << run.text.toStdString();
    EXPECT_EQ(run.text.count("selector: About result: 0"), 20) << run.text.toStdString();
    EXPECT_EQ(run.text.count("first-call set-up"), 1) << run.text.toStdString();
    QSettings stored(portable + "/Settings.ini", QSettings::IniFormat);
    EXPECT_EQ(stored.value("StartCount").toInt(), start);
    // Both paths are made canonical, so symbolic links or relative parts do not cause a false
    // mismatch.
    EXPECT_EQ(QFileInfo(stored.value("LastBundlePath").toString()).canonicalFilePath(),
              QFileInfo(ZI_PLUGIN).canonicalFilePath());
    for (const char *key : {"AutoZoomToFit", "ColorTheme", "NumThreads", "MaxPreviewPixels", "PresetDir",
                            "LastUpdateCheckTime", "DevicePriority", "CurPresetOpenDir"})
      EXPECT_TRUE(stored.contains(key)) << key;
  }
  for (const char *folder : {"/Cache", "/Recent", "/Profiles", "/Presets"})
    EXPECT_TRUE(QFileInfo(portable + folder).isDir()) << folder;
  // With a portable folder given, the settings must not also appear under the home folder.
  EXPECT_FALSE(QFileInfo(dir.path() + "/home/.config/Tarnwick").exists());
}

} // namespace
