// zi-installer over the example package, end to end into temporary roots.
#include "platform/installer/TaskRunner.h"

#include "tests/installer/InstallerTestSupport.h"

#include <QProcessEnvironment>
#include <QSettings>

namespace {

class InstallerHostRun : public InstallerFixture {
protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(xdg()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg()));
  }
  QString xdg() const { return root() + QStringLiteral("/etc/xdg"); }
  QString target() const { return root() + QStringLiteral("/target"); }
  QString volume() const { return root() + QStringLiteral("/volume"); }

  TaskResult install(const QString &package, const QStringList &clicks = QStringList()) {
    QStringList arguments = {QStringLiteral("--package"), package,  QStringLiteral("--target"), target(),
                             QStringLiteral("--volume"),  volume(), QStringLiteral("--auto")};
    for (const QString &click : clicks) {
      arguments << QStringLiteral("--click") << click;
    }
    return runTask(QString::fromUtf8(ZI_INSTALLER_HOST), arguments);
  }

  /// The test host with the user's own settings folders under its --home, the system scope ours.
  static TaskResult testHost(const QStringList &arguments) {
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ZI8PS_PATH"}) {
      qunsetenv(name);
    }
    return runTask(QString::fromUtf8(ZI_TESTHOST), arguments);
  }

  /// A 96 x 80 RGB picture of 16-bit samples, two flat halves with seeded noise, as an uncompressed TIFF.
  static void writeNoisyTiff(const QString &path) {
    constexpr int kWidth = 96;
    constexpr int kHeight = 80;
    QByteArray pixels;
    quint32 seed = 11;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
          seed = seed * 1664525u + 1013904223u; // a fixed-seed generator: the same picture every run
          const int noise = static_cast<int>(seed >> 22) - 512;
          const int value = (x < kWidth / 2 ? 9830 : 21299) + noise;
          pixels.append(static_cast<char>(value & 0xFF));
          pixels.append(static_cast<char>(value >> 8));
        }
      }
    }
    QByteArray tiff("II*\0", 4);
    auto put16 = [&tiff](int v) {
      tiff.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&put16](quint32 v) {
      put16(static_cast<int>(v & 0xFFFF));
      put16(static_cast<int>(v >> 16));
    };
    const quint32 bitsAt = 8;               // three SHORTs of 16 bits
    const quint32 directoryAt = bitsAt + 6; // then the directory
    const int entries = 10;
    const quint32 pixelsAt = directoryAt + 2 + entries * 12 + 4;
    put32(directoryAt);
    put16(16), put16(16), put16(16);
    put16(entries);
    auto entry = [&](int tag, int type, quint32 count, quint32 value) {
      put16(tag), put16(type), put32(count);
      if (type == 3 && count == 1) {
        put16(static_cast<int>(value)), put16(0);
      } else {
        put32(value);
      }
    };
    entry(256, 3, 1, kWidth);                              // ImageWidth
    entry(257, 3, 1, kHeight);                             // ImageLength
    entry(258, 3, 3, bitsAt);                              // BitsPerSample
    entry(259, 3, 1, 1);                                   // no compression
    entry(262, 3, 1, 2);                                   // RGB
    entry(273, 4, 1, pixelsAt);                            // StripOffsets
    entry(277, 3, 1, 3);                                   // SamplesPerPixel
    entry(278, 3, 1, kHeight);                             // RowsPerStrip
    entry(279, 4, 1, static_cast<quint32>(pixels.size())); // StripByteCounts
    entry(284, 3, 1, 1);                                   // chunky
    put32(0);
    tiff.append(pixels);
    writeFile(path, tiff);
  }

  /// A copy of the example package to spoil.
  QString packageCopy() {
    const QString copy = root() + QStringLiteral("/package");
    EXPECT_EQ(runTask(QStringLiteral("cp"), {QStringLiteral("-R"), QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR), copy})
                  .exitStatus,
              0);
    return copy;
  }
};

TEST_F(InstallerHostRun, ExamplePackageInstallsIntoTheHostsFoundOnTheVolume) {
  const QString one = volume() + QStringLiteral("/Applications/Host One/Plug-ins");
  const QString two = volume() + QStringLiteral("/Applications/Host Two/Plug-ins");
  QDir().mkpath(one);
  QDir().mkpath(two);
  QDir().mkpath(volume() + QStringLiteral("/Applications/Not A Host"));
  const TaskResult run = install(QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR), {QStringLiteral("uiRevealInstallLog")});
  const QString output = QString::fromUtf8(run.output);
  ASSERT_EQ(run.exitStatus, 0) << output.toStdString() << run.errorOutput.toStdString();
  const QString product = target() + QStringLiteral("/Zolt Image 8");
  const QString archive = home() + QStringLiteral("/Desktop/ZoltInstallLogs.tar.gz");
  // Every step in order: introduction, host locator, payload, post-install step, report.
  const QStringList steps = {QStringLiteral("plugin: HostLocator load: 1"),
                             QStringLiteral("plugin: InstallReport load: 1"),
                             QStringLiteral("introduction: com.tarnwick.Zolt Image 8"),
                             QStringLiteral("section: HostLocator load: 1"),
                             QStringLiteral("pane: Locate Host Application(s) exit: 1"),
                             QStringLiteral("payload: "),
                             QStringLiteral("postinstall: ok"),
                             QStringLiteral("section: InstallReport load: 1"),
                             QStringLiteral("click: uiRevealInstallLog"),
                             QStringLiteral("reveal: ") + archive,
                             QStringLiteral("pane:  exit: 1"),
                             QStringLiteral("report: product ") + product +
                                 QStringLiteral("/ZoltImage8-PS.so installed"),
                             QStringLiteral("report: target ") + one + QStringLiteral("/ZoltImage8-PS.so installed"),
                             QStringLiteral("report: target ") + two + QStringLiteral("/ZoltImage8-PS.so installed")};
  int from = 0;
  for (const QString &step : steps) {
    const int at = static_cast<int>(output.indexOf(step, from));
    EXPECT_GE(at, 0) << step.toStdString() << "\n" << output.toStdString();
    from = at < 0 ? from : at + 1;
  }
  // The product folder with its default content, linked into each host's plug-in folder, the extra
  // next to it.
  for (const char *item : {"ZoltImage8-PS.so", "Presets/Default.zpr", "Profiles/Low Noise.dnp",
                           "Profiles/High Noise.dnp", "Uninstall/Resources/InstallerConf.plist",
                           "Uninstall/Resources/uninstall.sh", "Uninstall/Resources/uninstall.log"}) {
    EXPECT_TRUE(QFileInfo(product + QLatin1Char('/') + QString::fromUtf8(item)).isFile()) << item;
  }
  for (const QString &folder : {one, two}) {
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/ZoltImage8-PS.so")).symLinkTarget(),
              product + QStringLiteral("/ZoltImage8-PS.so"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/../Documentation/Zolt Image 8 Read Me.txt")).isFile());
  }
  EXPECT_FALSE(QFileInfo::exists(volume() + QStringLiteral("/Applications/Not A Host/ZoltImage8-PS.so")));
  // What the plug-in's first start reads.
  const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"),
                           QStringLiteral("ZoltImage8-PS"));
  EXPECT_EQ(settings.value(QStringLiteral("InitDir")).toString(), product);
  EXPECT_FALSE(settings.value(QStringLiteral("InstallID")).toString().isEmpty());
  // One install log for the run: the report found both targets right; the reveal packed it.
  const QString log = QString::fromUtf8(readFile(home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log")));
  EXPECT_TRUE(
      log.contains(QStringLiteral("InstallReport: target[0]='") + one + QStringLiteral("/ZoltImage8-PS.so', status=1")))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("InstallReport: target[1]='") + two + QStringLiteral("/ZoltImage8-PS.so', status=1")))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("status=0"))) << log.toStdString();
  EXPECT_EQ(runTask(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive}).output,
            QByteArray("ZoltImage8-Install.log\n"));

  // The plug-in as the host loads it from the link: its first start copies the defaults of InitDir.
  const QString plugin = one + QStringLiteral("/ZoltImage8-PS.so");
  const QString user = root() + QStringLiteral("/user");
  const TaskResult about =
      testHost({QStringLiteral("--plugin"), plugin, QStringLiteral("--home"), user, QStringLiteral("--about")});
  EXPECT_TRUE(
      QString::fromUtf8(about.output).split(QLatin1Char('\n')).contains(QStringLiteral("selector: About result: 0")))
      << about.output.toStdString() << about.errorOutput.toStdString();
  const QString defaults = user + QStringLiteral("/Documents/Zolt Image v8 for Photoshop");
  for (const char *item : {"Presets/Default.zpr", "Profiles/Low Noise.dnp", "Profiles/High Noise.dnp"}) {
    EXPECT_EQ(readFile(defaults + QLatin1Char('/') + QString::fromUtf8(item)),
              readFile(product + QLatin1Char('/') + QString::fromUtf8(item)))
        << item;
  }
  // A filter run without the window: Auto Profile with the recent preset that the engine's writer made.
  const QString recent = user + QStringLiteral("/.local/share/Tarnwick/ZoltImage8-PS/Recent/RecentPreset.zpr");
  ASSERT_EQ(
      runTask(QString::fromUtf8(ZI_ENGINE), {QStringLiteral("preset-write-default"), QStringLiteral("--out"), recent})
          .exitStatus,
      0);
  const QString image = root() + QStringLiteral("/noisy.tif");
  writeNoisyTiff(image);
  const TaskResult filter = testHost({QStringLiteral("--plugin"), plugin, QStringLiteral("--home"), user,
                                      QStringLiteral("--setting"), QStringLiteral("StartupProfileMode=1"), image});
  const QString filtered = QString::fromUtf8(filter.output);
  EXPECT_EQ(filter.exitStatus, 0) << filtered.toStdString() << filter.errorOutput.toStdString();
  EXPECT_TRUE(filtered.contains(QStringLiteral("selector: Start result: 0"))) << filtered.toStdString();
  EXPECT_TRUE(filtered.contains(QStringLiteral("selector: Finish result: 0"))) << filtered.toStdString();
}

TEST_F(InstallerHostRun, UnreadableConfigurationStopsTheInstallation) {
  const QString package = packageCopy();
  const QString configuration = package + QStringLiteral("/Resources/InstallerConf.plist");
  struct Case {
    const char *what;
    QByteArray bytes; // empty: the file is missing
  };
  const Case cases[] = {{"missing", QByteArray()},
                        {"binary", QByteArray("bplist00\xd1\x01\x02", 11)},
                        {"damaged", "<?xml version=\"1.0\"?><plist><dict><key>ProductID</key>"},
                        {"no ProductBundleName",
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductID</key>"
                         "<string>a.b</string></dict></plist>"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(configuration);
    if (!c.bytes.isEmpty()) {
      writeFile(configuration, c.bytes);
    }
    const TaskResult run = install(package);
    const QString output = QString::fromUtf8(run.output);
    EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("introduction: error InstallerConf.plist is missing or unreadable")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("alert: The installer package is damaged.")));
    EXPECT_FALSE(output.contains(QStringLiteral("payload:")));
    EXPECT_FALSE(QFileInfo::exists(target()));
  }
}

TEST_F(InstallerHostRun, PanesAreEnteredAndLeftForwardInTheAutomaticRun) {
  const QString package = packageCopy();
  const QString plugin = package + QStringLiteral("/Plugins/HostLocator.so");
  QFile::remove(plugin);
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(ZI_RECORDING_PANE_PLUGIN), plugin));
  const QString hostFolder = volume() + QStringLiteral("/Applications/Host/Plug-ins");
  QDir().mkpath(hostFolder);
  const QString log = home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log");

  TaskResult run = install(package);
  QString output = QString::fromUtf8(run.output);
  EXPECT_EQ(run.exitStatus, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("section: HostLocator load: 1\npane: Recording Pane exit: 1\npayload: ")))
      << output.toStdString();
  EXPECT_TRUE(readFile(log).startsWith("willEnterPane 0\ndidEnterPane 0\nshouldExitPane 0\ndidExitPane 0\n"));
  EXPECT_TRUE(QFileInfo(hostFolder + QStringLiteral("/ZoltImage8-PS.so")).isSymLink());

  // A pane that keeps the user stops an automatic run before anything is installed.
  QDir(target()).removeRecursively();
  qputenv("ZI_RECORDING_PANE_REFUSES", "1");
  run = install(package);
  qunsetenv("ZI_RECORDING_PANE_REFUSES");
  output = QString::fromUtf8(run.output);
  EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
  EXPECT_TRUE(
      output.contains(QStringLiteral("pane: Recording Pane exit: 0\ninstallation: stopped at pane Recording Pane")))
      << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("payload:")));
  EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(InstallerHostRun, UsageErrors) {
  EXPECT_EQ(runTask(QString::fromUtf8(ZI_INSTALLER_HOST), {QStringLiteral("--auto")}).exitStatus, 2);
  EXPECT_EQ(runTask(QString::fromUtf8(ZI_INSTALLER_HOST), {QStringLiteral("--package")}).exitStatus, 2);
}

} // namespace
