// zi-installer over the example package, end to end into temporary roots.
#include "platform/installer/TaskRunner.h"

#include "tests/installer/InstallerTestSupport.h"

#include <QProcessEnvironment>
#include <QSettings>

#include <functional>
#include <sys/stat.h>

namespace {

// Runs the installer as a child process with its target, volume, home and settings folders under a
// temporary root, then judges it by exit status, printed step lines and the files it leaves.
// install() builds the command line, packageCopy() supplies a package that may be spoiled, and
// everything() and expectNothingInstalled() measure what a run changed. Host folders have to exist
// on the volume before the run that should find them. Children inherit the environment, so a test
// that changes a variable must put it back before the next run.
class InstallerHostRun : public InstallerFixture {
protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    // Both variables name one folder: the post-install step takes the first as the place for the
    // settings, and the second makes QSettings look there for the system scope. They are set after
    // the base SetUp() because xdg() is built on root().
    qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(xdg()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg()));
  }
  QString xdg() const { return root() + QStringLiteral("/etc/xdg"); }
  QString target() const { return root() + QStringLiteral("/target"); }
  QString volume() const { return root() + QStringLiteral("/volume"); }

  // Runs without a user through --auto. Each name in clicks becomes a --click pair of its own, in
  // the order given.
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
    // When set, the XDG variables take precedence over the folders derived from a home, so the
    // child would miss the one given with --home. They are removed from this process and stay
    // unset afterwards.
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
          // The top ten bits give 0 to 1023, so the noise runs from -512 to 511.
          const int noise = static_cast<int>(seed >> 22) - 512;
          // The left half stays within 9318 to 10341 and the right within 20787 to 21810. Both fit
          // 16 bits, so no clamping is needed.
          const int value = (x < kWidth / 2 ? 9830 : 21299) + noise;
          // Low byte first, to agree with the "II" mark in the header.
          pixels.append(static_cast<char>(value & 0xFF));
          pixels.append(static_cast<char>(value >> 8));
        }
      }
    }
    // The length is passed because the fourth byte is zero, and a plain C string would end before
    // it.
    QByteArray tiff("II*\0", 4);
    // Writes the low byte first whatever the byte order of the machine.
    auto put16 = [&tiff](int v) {
      tiff.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&put16](quint32 v) {
      put16(static_cast<int>(v & 0xFFFF));
      put16(static_cast<int>(v >> 16));
    };
    // The header takes 8 bytes, 4 for the mark and 4 for the directory's offset, so the table
    // follows directly behind it.
    const quint32 bitsAt = 8;               // three SHORTs of 16 bits
    const quint32 directoryAt = bitsAt + 6; // then the directory
    // Must equal the number of entry() calls below, since both the stored count and pixelsAt
    // depend on it.
    const int entries = 10;
    // A directory is a 2-byte count, 12 bytes for each entry and a 4-byte offset of the next one:
    // 14 + 2 + 120 + 4 = 140.
    const quint32 pixelsAt = directoryAt + 2 + entries * 12 + 4;
    put32(directoryAt);
    // Six bytes, which bring the file to offset 14, where the directory was announced.
    put16(16), put16(16), put16(16);
    put16(entries);
    auto entry = [&](int tag, int type, quint32 count, quint32 value) {
      put16(tag), put16(type), put32(count);
      // A single SHORT occupies the first two bytes of the four-byte value field and the rest is
      // padding. Other entries here use all four, for a LONG or for the offset of an array too
      // large to fit.
      if (type == 3 && count == 1) {
        put16(static_cast<int>(value)), put16(0);
      } else {
        put32(value);
      }
    };
    // TIFF wants the entries in ascending order of tag, so a new one has to go in its numeric
    // place.
    entry(256, 3, 1, kWidth);                              // ImageWidth
    entry(257, 3, 1, kHeight);                             // ImageLength
    entry(258, 3, 3, bitsAt);                              // BitsPerSample
    entry(259, 3, 1, 1);                                   // no compression
    entry(262, 3, 1, 2);                                   // RGB
    entry(273, 4, 1, pixelsAt);                            // StripOffsets
    entry(277, 3, 1, 3);                                   // SamplesPerPixel
    entry(278, 3, 1, kHeight);                             // RowsPerStrip
    // One strip holds the whole picture: 96 * 80 * 3 samples of 2 bytes are 46080 bytes.
    entry(279, 4, 1, static_cast<quint32>(pixels.size())); // StripByteCounts
    entry(284, 3, 1, 1);                                   // chunky
    // A next-directory offset of zero ends the chain; the file has one image.
    put32(0);
    // Has to come directly after the directory, at the offset stored as StripOffsets.
    tiff.append(pixels);
    writeFile(path, tiff);
  }

  /// Everything an installation may touch, byte for byte.
  QStringList everything() const {
    // The labels between the three parts keep them apart, so an entry that moved from one root to
    // another cannot leave the list unchanged.
    return snapshot(target()) + QStringList{QStringLiteral("--volume")} + snapshot(volume()) +
           QStringList{QStringLiteral("--xdg")} + snapshot(xdg());
  }
  QString postflightScript() const {
    // The middle part is the example package's ProductID, the same text the introduction line
    // prints.
    return home() + QStringLiteral("/Library/postflight-com.tarnwick.Zolt Image 8.sh");
  }
  // The one host that expectNothingInstalled() expects on the volume; the tests using that check
  // create it and no other.
  QString hostFolder() const { return volume() + QStringLiteral("/Applications/Host One/Plug-ins"); }

  /// The package's InstallerConf.plist with `from` replaced by `to`.
  static void editConfiguration(const QString &package, const QString &from, const QString &to) {
    const QString path = package + QStringLiteral("/Resources/InstallerConf.plist");
    QString text = QString::fromUtf8(readFile(path));
    // The searched text includes the file's own line break and tab. If the layout of the plist
    // changes, this fails instead of letting an unedited package through. It leaves the helper,
    // not the calling test.
    ASSERT_TRUE(text.contains(from)) << from.toStdString();
    text.replace(from, to);
    writeFile(path, text.toUtf8());
  }

  /// The run stopped before anything was written: no target, no script, no settings.
  void expectNothingInstalled(const TaskResult &run) {
    const QString output = QString::fromUtf8(run.output);
    EXPECT_TRUE(run.exitedNormally) << run.errorOutput.toStdString();
    // Status 1 stands for a run that was refused or failed; wrong arguments give 2.
    EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("payload:"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target()));
    EXPECT_FALSE(QFileInfo::exists(postflightScript()));
    EXPECT_EQ(tree(xdg()), QStringList());
    // An exact listing, so a link or an extra file in the host folder fails it, and so does a test
    // that forgot to create hostFolder().
    EXPECT_EQ(tree(volume()),
              (QStringList{"Applications/", "Applications/Host One/", "Applications/Host One/Plug-ins/"}));
  }

  /// A copy of the example package to spoil.
  QString packageCopy() {
    const QString copy = root() + QStringLiteral("/package");
    // Were the old copy still there, cp -R would put the new one inside it. Removing it also
    // discards whatever an earlier case spoiled.
    QDir(copy).removeRecursively();
    // EXPECT and not ASSERT, because a function that returns a value cannot use the latter.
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
  // A folder under Applications without Plug-ins; the scan must pass over it.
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
  // The search for a step starts just behind the previous match, which checks the order as well as
  // the presence: a step found at 40 makes the next search begin at 41.
  for (const QString &step : steps) {
    const int at = static_cast<int>(output.indexOf(step, from));
    EXPECT_GE(at, 0) << step.toStdString() << "\n" << output.toStdString();
    // After a missing step the position stays put, so the remaining steps are still looked for and
    // one gap does not fail them all.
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
    // The link has to name the product file itself, by its full path.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/ZoltImage8-PS.so")).symLinkTarget(),
              product + QStringLiteral("/ZoltImage8-PS.so"));
    // The extra goes into Documentation, a sibling of the host's Plug-ins folder, so the path
    // steps up once from there.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/../Documentation/Zolt Image 8 Read Me.txt")).isFile());
  }
  EXPECT_FALSE(QFileInfo::exists(volume() + QStringLiteral("/Applications/Not A Host/ZoltImage8-PS.so")));
  // What the plug-in's first start reads.
  const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"),
                           QStringLiteral("ZoltImage8-PS"));
  EXPECT_EQ(settings.value(QStringLiteral("InitDir")).toString(), product);
  // Checked for presence alone; the test expects no particular value.
  EXPECT_FALSE(settings.value(QStringLiteral("InstallID")).toString().isEmpty());
  // One install log for the run: the report found both targets right; the reveal packed it.
  const QString log = QString::fromUtf8(readFile(home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log")));
  EXPECT_TRUE(
      log.contains(QStringLiteral("InstallReport: target[0]='") + one + QStringLiteral("/ZoltImage8-PS.so', status=1")))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("InstallReport: target[1]='") + two + QStringLiteral("/ZoltImage8-PS.so', status=1")))
      << log.toStdString();
  // A 0 would mark a target the report judged wrong, so there must be none for any folder.
  EXPECT_FALSE(log.contains(QStringLiteral("status=0"))) << log.toStdString();
  // Lists the archive without unpacking it; the output must be this single name, so nothing else
  // was packed.
  EXPECT_EQ(runTask(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive}).output,
            QByteArray("ZoltImage8-Install.log\n"));

  // The plug-in as the host loads it from the link: its first start copies the defaults of InitDir.
  const QString plugin = one + QStringLiteral("/ZoltImage8-PS.so");
  // A home separate from the installer's, so the defaults found below it must come from the
  // plug-in's own first start.
  const QString user = root() + QStringLiteral("/user");
  const TaskResult about =
      testHost({QStringLiteral("--plugin"), plugin, QStringLiteral("--home"), user, QStringLiteral("--about")});
  // Compares whole lines, so a longer result that merely begins with 0 does not count.
  EXPECT_TRUE(
      QString::fromUtf8(about.output).split(QLatin1Char('\n')).contains(QStringLiteral("selector: About result: 0")))
      << about.output.toStdString() << about.errorOutput.toStdString();
  const QString defaults = user + QStringLiteral("/Documents/Zolt Image v8 for Photoshop");
  for (const char *item : {"Presets/Default.zpr", "Profiles/Low Noise.dnp", "Profiles/High Noise.dnp"}) {
    // Compared with the installed files by content, since a copy under the right name could still
    // be empty or cut.
    EXPECT_EQ(readFile(defaults + QLatin1Char('/') + QString::fromUtf8(item)),
              readFile(product + QLatin1Char('/') + QString::fromUtf8(item)))
        << item;
  }
  // A filter run without the window: Auto Profile with the recent preset that the engine's writer made.
  const QString recent = user + QStringLiteral("/.local/share/Tarnwick/ZoltImage8-PS/Recent/RecentPreset.zpr");
  // The filter run below takes this file as its recent preset, so it has to be written first.
  ASSERT_EQ(
      runTask(QString::fromUtf8(ZI_ENGINE), {QStringLiteral("preset-write-default"), QStringLiteral("--out"), recent})
          .exitStatus,
      0);
  const QString image = root() + QStringLiteral("/noisy.tif");
  writeNoisyTiff(image);
  const TaskResult filter = testHost({QStringLiteral("--plugin"), plugin, QStringLiteral("--home"), user,
                                      QStringLiteral("--setting"), QStringLiteral("StartupProfileMode=1"), image});
  const QString filtered = QString::fromUtf8(filter.output);
  // The exit status alone is not enough; the lines for Start and Finish are checked too, to show
  // that the filter was begun and completed.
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
  // The last case is well-formed XML with a ProductID; lacking ProductBundleName is enough to be
  // reported like a file that cannot be read.
  const Case cases[] = {{"missing", QByteArray()},
                        {"binary", QByteArray("bplist00\xd1\x01\x02", 11)},
                        {"damaged", "<?xml version=\"1.0\"?><plist><dict><key>ProductID</key>"},
                        {"no ProductBundleName",
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductID</key>"
                         "<string>a.b</string></dict></plist>"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One package copy serves all cases, so the previous file goes first; the missing case then
    // writes none in its place.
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
  // QFile::copy() does not overwrite, so the original plug-in has to go before the recording one
  // takes its name.
  QFile::remove(plugin);
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(ZI_RECORDING_PANE_PLUGIN), plugin));
  const QString hostFolder = volume() + QStringLiteral("/Applications/Host/Plug-ins");
  QDir().mkpath(hostFolder);
  const QString log = home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log");

  TaskResult run = install(package);
  QString output = QString::fromUtf8(run.output);
  EXPECT_EQ(run.exitStatus, 0) << output.toStdString();
  // The three lines are matched as one text, so nothing may be printed between leaving the pane
  // and starting the payload.
  EXPECT_TRUE(output.contains(QStringLiteral("section: HostLocator load: 1\npane: Recording Pane exit: 1\npayload: ")))
      << output.toStdString();
  // Only the beginning is compared, because later steps write to the same log. The zeros are the
  // forward direction, passed to all four calls.
  EXPECT_TRUE(readFile(log).startsWith("willEnterPane 0\ndidEnterPane 0\nshouldExitPane 0\ndidExitPane 0\n"));
  EXPECT_TRUE(QFileInfo(hostFolder + QStringLiteral("/ZoltImage8-PS.so")).isSymLink());

  // A pane that keeps the user stops an automatic run before anything is installed.
  QDir(target()).removeRecursively();
  // Reaches the recording pane through the child's environment and is removed right after the run,
  // so that later runs in this process do not inherit it.
  qputenv("ZI_RECORDING_PANE_REFUSES", "1");
  run = install(package);
  qunsetenv("ZI_RECORDING_PANE_REFUSES");
  output = QString::fromUtf8(run.output);
  EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
  // The answer 0 is followed directly by the stop, which names the pane that refused.
  EXPECT_TRUE(
      output.contains(QStringLiteral("pane: Recording Pane exit: 0\ninstallation: stopped at pane Recording Pane")))
      << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("payload:")));
  EXPECT_FALSE(QFileInfo::exists(target()));
}

// The uninstaller removes the product folder whole: it must be one folder below the target.
TEST_F(InstallerHostRun, ConfigurationWithoutAProductFolderInstallsNothing) {
  QDir().mkpath(hostFolder());
  // Must match the example plist to the character; editConfiguration() fails the case when it is
  // not found.
  const QString entry = QStringLiteral("<key>ProductDir</key>\n\t<string>Zolt Image 8</string>");
  // In turn: no key, an empty text, a number, the target itself, its parent, a folder two levels
  // down and the root. None of them names a single folder directly below the target.
  const QString values[] = {QString(),
                            QStringLiteral("<key>ProductDir</key><string></string>"),
                            QStringLiteral("<key>ProductDir</key><integer>8</integer>"),
                            QStringLiteral("<key>ProductDir</key><string>.</string>"),
                            QStringLiteral("<key>ProductDir</key><string>..</string>"),
                            QStringLiteral("<key>ProductDir</key><string>Zolt/Image 8</string>"),
                            QStringLiteral("<key>ProductDir</key><string>/</string>")};
  for (const QString &value : values) {
    SCOPED_TRACE(value.toStdString());
    // A new copy for each value, since the entry searched for is gone from one already edited.
    const QString package = packageCopy();
    editConfiguration(package, entry, value);
    const TaskResult run = install(package);
    expectNothingInstalled(run);
    EXPECT_TRUE(QString::fromUtf8(run.output)
                    .contains(QStringLiteral("alert: The installer package is damaged. | Its configuration "
                                             "InstallerConf.plist names no product folder")))
        << run.output.toStdString();
  }
}

// A cut plug-in makes the system loader fault; it is refused before it is loaded.
TEST_F(InstallerHostRun, DamagedPluginInstallsNothing) {
  QDir().mkpath(hostFolder());
  struct Case {
    const char *plugin;
    qint64 size; // 0: a text file in its place
  };
  // Three cut lengths for one plug-in, one for the other, and last a file that is no library at
  // all.
  const Case cases[] = {{"HostLocator", 1024},
                        {"HostLocator", 4096},
                        {"HostLocator", 65536},
                        {"InstallReport", 4096},
                        {"HostLocator", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.size));
    const QString package = packageCopy();
    const QString plugin = package + QStringLiteral("/Plugins/") + QString::fromUtf8(c.plugin) + QStringLiteral(".so");
    if (c.size > 0) {
      // Shrinking keeps the first bytes, so the file still begins like a library and a look at its
      // start would not reveal the damage.
      ASSERT_TRUE(QFile(plugin).resize(c.size));
    } else {
      writeFile(plugin, "not a plug-in\n");
    }
    const TaskResult run = install(package);
    expectNothingInstalled(run);
    // The alert names the full path, which shows that the damaged plug-in was picked out and not
    // its neighbour.
    EXPECT_TRUE(QString::fromUtf8(run.output)
                    .contains(QStringLiteral("alert: The installer package is damaged. | Its plug-in ") + plugin))
        << run.output.toStdString();
  }
}

// A pipe would block its reader for ever, a folder is no resource: the run ends at once.
TEST_F(InstallerHostRun, ResourceMissingOrNoRegularFileInstallsNothing) {
  QDir().mkpath(hostFolder());
  for (const char *name : {"InstallerConf.plist", "postflight.sh"}) {
    for (const bool pipe : {true, false}) {
      SCOPED_TRACE(std::string(name) + (pipe ? " pipe" : " folder"));
      const QString package = packageCopy();
      const QString path = package + QStringLiteral("/Resources/") + QString::fromUtf8(name);
      // Frees the name, as neither the pipe nor the folder can be created over an existing file.
      QFile::remove(path);
      // mkfifo() reports success with 0 and mkpath() with true; the comparison brings both to one
      // bool.
      ASSERT_TRUE(pipe ? ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0 : QDir().mkpath(path));
      const TaskResult run = install(package);
      expectNothingInstalled(run);
      EXPECT_TRUE(QString::fromUtf8(run.output)
                      .contains(QStringLiteral("alert: The installer package is damaged. | Its resource ") + path +
                                QStringLiteral(" is not a regular file.")))
          << run.output.toStdString();
    }
  }
  // The configuration asks for the postflight, which writes the settings and the uninstaller's list.
  const QString package = packageCopy();
  // With the file gone the message differs from the one above: it gives the bare name and says "is
  // missing".
  QFile::remove(package + QStringLiteral("/Resources/postflight.sh"));
  const TaskResult run = install(package);
  expectNothingInstalled(run);
  EXPECT_TRUE(QString::fromUtf8(run.output)
                  .contains(QStringLiteral("alert: The installer package is damaged. | Its resource postflight.sh "
                                           "is missing.")))
      << run.output.toStdString();
}

// A failure after the payload step undoes the run: the target, the hosts' folders and the settings are
// byte for byte what they were, also over an earlier installation whose files the run replaced.
TEST_F(InstallerHostRun, FailedInstallationLeavesEverythingAsItWas) {
  QDir().mkpath(hostFolder());
  // A file of another product in the host folder; it is part of the snapshot, so a rollback that
  // clears the folder would be noticed.
  writeFile(hostFolder() + QStringLiteral("/Other Plug-in.so"), "someone else's");
  const QString product = target() + QStringLiteral("/Zolt Image 8");
  // The last case points the settings folder below this file, where no folder can be made, so the
  // step fails after it has begun.
  const QString blocker = root() + QStringLiteral("/blocker");
  writeFile(blocker, "a file where the settings folder should be");
  struct Case {
    const char *what;
    bool earlier; // over an earlier installation
    std::function<void(const QString &package)> spoil;
    QString reason;
  };
  const Case cases[] = {
      {"no payload folder", false,
       [](const QString &package) { QDir(package + QStringLiteral("/Payload")).removeRecursively(); },
       QStringLiteral("the package has no payload folder ")},
      {"a file where a payload folder goes", true,
       [&](const QString &) {
         // The earlier installation left a folder of this name, which has to go before a file can
         // take its place.
         QDir(product + QStringLiteral("/Uninstall")).removeRecursively();
         writeFile(product + QStringLiteral("/Uninstall"), "in the way");
       },
       QStringLiteral("cannot copy the payload to ") + product +
           QStringLiteral("/Uninstall: a file is in the folder's place")},
      {"no post-install step", true,
       [](const QString &package) { QFile::remove(package + QStringLiteral("/Resources/run-postinstall.sh")); },
       QStringLiteral("the package has no post-install step run-postinstall.sh")},
      {"the step refused", false,
       [](const QString &package) {
         // A replacement step that complains on the error stream and exits with 3. Both must come
         // back in the reason, which is matched up to the point where $1 would be expanded.
         writeFile(package + QStringLiteral("/Resources/run-postinstall.sh"),
                   "#!/bin/bash\necho \"run-postinstall: others can change $1; nothing installed\" >&2\nexit 3\n",
                   0755);
       },
       QStringLiteral("the post-install step failed (3): run-postinstall: others can change ")},
      {"the step failed part way", true,
       [&](const QString &) { qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(blocker + QStringLiteral("/xdg"))); },
       QStringLiteral("the post-install step failed (4): ")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Target, settings and script from the previous case are cleared, so a case that is not over
    // an earlier installation starts with none.
    QDir(target()).removeRecursively();
    QDir(xdg()).removeRecursively();
    QFile::remove(postflightScript());
    if (c.earlier) {
      const TaskResult first = install(QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR));
      ASSERT_EQ(first.exitStatus, 0) << first.output.toStdString();
      // One file the package also brings and one it does not know: the rollback has to restore the
      // user's change to the first and leave the second alone.
      writeFile(product + QStringLiteral("/ReadMe.txt"), "the earlier installation's, changed by the user");
      writeFile(product + QStringLiteral("/Presets/Mine.zpr"), "the user's own");
    }
    const QString package = packageCopy();
    c.spoil(package);
    // Taken after spoil(), because some cases alter the target itself, and that altered state is
    // what the failed run must leave behind.
    const QStringList before = everything();
    const QByteArray earlierScript = readFile(postflightScript());
    const TaskResult run = install(package);
    // The last case redirects this variable for the child; put back here, it cannot leak into the
    // next run.
    qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(xdg()));
    const QString output = QString::fromUtf8(run.output);
    EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
    // The reason is matched from its start, directly behind the fixed text, and may continue with
    // details such as a path.
    EXPECT_TRUE(output.contains(QStringLiteral("installation: failed, nothing was installed: ") + c.reason))
        << output.toStdString();
    EXPECT_EQ(everything(), before);
    // Holds in two ways: there is no script left, or it has the same bytes as before the run.
    EXPECT_FALSE(QFileInfo::exists(postflightScript()) && readFile(postflightScript()) != earlierScript);
    // The install report pane shows the failure.
    const QString log = QString::fromUtf8(readFile(home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log")));
    // The report still runs after the rollback and is given the same reason the host printed.
    EXPECT_TRUE(log.contains(QStringLiteral("InstallReport: installation failed: ") + c.reason)) << log.toStdString();
  }
}

// Links are never followed: one in the payload is left out, one in the target's way stops the run.
TEST_F(InstallerHostRun, LinksInThePayloadOrTheTargetAreNotFollowed) {
  QDir().mkpath(hostFolder());
  const QString outside = root() + QStringLiteral("/outside");
  writeFile(outside + QStringLiteral("/secret"), "not the package's");
  const QString package = packageCopy();
  const QString payload = package + QStringLiteral("/Payload/Zolt Image 8");
  // One link to a folder and one to a file, since a recursive copy could treat the two
  // differently.
  ASSERT_TRUE(QFile::link(outside, payload + QStringLiteral("/Escape")));
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), payload + QStringLiteral("/Presets/Secret.zpr")));
  TaskResult run = install(package);
  QString output = QString::fromUtf8(run.output);
  // A link in the payload is skipped with a message and does not fail the run.
  EXPECT_EQ(run.exitStatus, 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("payload: skipped link ") + payload + QStringLiteral("/Escape")));
  const QString product = target() + QStringLiteral("/Zolt Image 8");
  EXPECT_FALSE(QFileInfo::exists(product + QStringLiteral("/Escape")));
  EXPECT_FALSE(QFileInfo::exists(product + QStringLiteral("/Presets/Secret.zpr")));

  // A link where a payload folder goes would have the copy write elsewhere.
  QDir(product + QStringLiteral("/Profiles")).removeRecursively();
  ASSERT_TRUE(QFile::link(outside, product + QStringLiteral("/Profiles")));
  // The folder the link leads to is part of the snapshot, so a copy that wrote through the link
  // would show up as a difference.
  const QStringList before = everything() + snapshot(outside);
  run = install(package);
  output = QString::fromUtf8(run.output);
  EXPECT_EQ(run.exitStatus, 1) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("cannot copy the payload to ") + product +
                              QStringLiteral("/Profiles: a symbolic link is in the folder's place")))
      << output.toStdString();
  EXPECT_EQ(everything() + snapshot(outside), before);
}

// Under a umask of 002 (users with a group of their own) and 022 alike, with a fresh home.
TEST_F(InstallerHostRun, InstallsUnderEitherCommonUmask) {
  QDir().mkpath(hostFolder());
  for (const char *umask : {"002", "022"}) {
    SCOPED_TRACE(umask);
    // Each umask gets a home that has no Library yet, so the run has to create it under that
    // umask.
    const QString fresh = root() + QStringLiteral("/home-") + QString::fromLatin1(umask);
    QDir().mkpath(fresh);
    // The child takes its home from here; it is set back straight after the run.
    qputenv("HOME", QFile::encodeName(fresh));
    QDir(target()).removeRecursively();
    // The shell sets the umask and then replaces itself with the installer. The word "bash" after
    // the command fills $0, so "$@" begins with the installer's path.
    const TaskResult run = runTask(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("umask ") + QString::fromLatin1(umask) + QStringLiteral("; exec \"$@\""),
         QStringLiteral("bash"), QString::fromUtf8(ZI_INSTALLER_HOST), QStringLiteral("--package"),
         QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR), QStringLiteral("--target"), target(), QStringLiteral("--volume"),
         volume(), QStringLiteral("--auto")});
    qputenv("HOME", QFile::encodeName(home()));
    EXPECT_EQ(run.exitStatus, 0) << run.output.toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(fresh + QStringLiteral("/Library")).constData(), &info), 0);
    // The mask removes the file type and keeps the permission bits. A folder made with the usual
    // 0777 would end up as 0775 or 0755 here, so 0700 under both shows that the mode is set on
    // purpose.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo(hostFolder() + QStringLiteral("/ZoltImage8-PS.so")).isSymLink());
  }
}

// The unattended host locator cannot write its script: nothing would be linked, so nothing is installed.
TEST_F(InstallerHostRun, UnattendedLocatorWithoutItsScriptInstallsNothing) {
  QDir().mkpath(hostFolder());
  const QString package = packageCopy();
  // Turns the pane off, so the script is written while the section decides whether to load, with
  // no user there to answer an alert.
  editConfiguration(package, QStringLiteral("<key>ShowHostLocatorPane</key>\n\t<true/>"),
                    QStringLiteral("<key>ShowHostLocatorPane</key><false/>"));
  writeFile(home() + QStringLiteral("/Library"), "a file where the script's folder should be");
  const TaskResult run = install(package);
  const QString output = QString::fromUtf8(run.output);
  expectNothingInstalled(run);
  // A hidden locator answers 0 even when all went well, so the second line matters: it shows that
  // the host tells a failure from a pane that is merely not shown.
  EXPECT_TRUE(
      output.contains(QStringLiteral("section: HostLocator load: 0\ninstallation: stopped by section HostLocator")))
      << output.toStdString();
  // The host prints an alert's message and its further text on one line with " | " between them;
  // the second part gives the cause.
  EXPECT_TRUE(output.contains(QStringLiteral("alert: The installation script could not be written:\n") +
                              postflightScript() + QStringLiteral(" | ") + home() +
                              QStringLiteral("/Library is not a folder")))
      << output.toStdString();
}

TEST_F(InstallerHostRun, UsageErrors) {
  // No package is named at all here; the next call names the option but leaves out its value. Both
  // give 2, apart from the 1 of a failed run.
  EXPECT_EQ(runTask(QString::fromUtf8(ZI_INSTALLER_HOST), {QStringLiteral("--auto")}).exitStatus, 2);
  EXPECT_EQ(runTask(QString::fromUtf8(ZI_INSTALLER_HOST), {QStringLiteral("--package")}).exitStatus, 2);
}

} // namespace
