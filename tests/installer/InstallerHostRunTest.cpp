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

  TaskResult install(const QString &package) {
    return runTask(QString::fromUtf8(ZI_INSTALLER_HOST),
                   {QStringLiteral("--package"), package, QStringLiteral("--target"), target(),
                    QStringLiteral("--volume"), volume(), QStringLiteral("--auto")});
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
  const TaskResult run = install(QString::fromUtf8(ZI_INSTALLER_PACKAGE_DIR));
  const QString output = QString::fromUtf8(run.output);
  ASSERT_EQ(run.exitStatus, 0) << output.toStdString() << run.errorOutput.toStdString();
  const QString product = target() + QStringLiteral("/Zolt Image 8");
  for (const QString &line :
       {QStringLiteral("plugin: HostLocator load: 1"), QStringLiteral("plugin: InstallReport load: 1"),
        QStringLiteral("introduction: com.tarnwick.Zolt Image 8"), QStringLiteral("section: HostLocator load: 0"),
        QStringLiteral("postinstall: ok"), QStringLiteral("section: InstallReport load: 1"),
        QStringLiteral("report: product ") + product + QStringLiteral("/ZoltImage8-PS.so installed"),
        QStringLiteral("report: target ") + one + QStringLiteral("/ZoltImage8-PS.so installed"),
        QStringLiteral("report: target ") + two + QStringLiteral("/ZoltImage8-PS.so installed")}) {
    EXPECT_TRUE(output.split(QLatin1Char('\n')).contains(line)) << line.toStdString() << "\n" << output.toStdString();
  }
  EXPECT_LT(output.indexOf(QStringLiteral("section: HostLocator")), output.indexOf(QStringLiteral("payload: ")));
  EXPECT_LT(output.indexOf(QStringLiteral("payload: ")), output.indexOf(QStringLiteral("postinstall: ")));
  EXPECT_LT(output.indexOf(QStringLiteral("postinstall: ")), output.indexOf(QStringLiteral("section: InstallReport")));
  // The product folder with its default content, linked into each host's plug-in folder.
  for (const char *item : {"ZoltImage8-PS.so", "Presets/Default.zpr", "Profiles/Low Noise.dnp",
                           "Profiles/High Noise.dnp", "Uninstall/Resources/InstallerConf.plist",
                           "Uninstall/Resources/uninstall.sh", "Uninstall/Resources/uninstall.log"}) {
    EXPECT_TRUE(QFileInfo(product + QLatin1Char('/') + QString::fromUtf8(item)).isFile()) << item;
  }
  EXPECT_EQ(QFileInfo(one + QStringLiteral("/ZoltImage8-PS.so")).symLinkTarget(),
            product + QStringLiteral("/ZoltImage8-PS.so"));
  EXPECT_FALSE(QFileInfo::exists(volume() + QStringLiteral("/Applications/Not A Host/ZoltImage8-PS.so")));
  // What the plug-in's first start reads.
  const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"),
                           QStringLiteral("ZoltImage8-PS"));
  EXPECT_EQ(settings.value(QStringLiteral("InitDir")).toString(), product);
  EXPECT_FALSE(settings.value(QStringLiteral("InstallID")).toString().isEmpty());
  // One install log for the run, both plug-ins' lines in it.
  EXPECT_TRUE(QFileInfo::exists(home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log")));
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
  EXPECT_EQ(readFile(log), QByteArray("willEnterPane 0\ndidEnterPane 0\nshouldExitPane 0\ndidExitPane 0\n"));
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
