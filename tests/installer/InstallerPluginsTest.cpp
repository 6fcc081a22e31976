// The two installer plug-ins as the host loads them: every utility and the factory resolve in both, and
// both write one install log.
#include "Utilities.h"

#include "platform/installer/InstallerPlugin.h"

#include "tests/installer/InstallerTestSupport.h"

#include <QLibrary>

#include <memory>

namespace {

// Loads both built plug-in modules through QLibrary and calls them by exported name, as a host
// would. The name table is checked against each module; the later tests then create sections
// through the factory or write log lines through resolved functions. Nothing is passed from one
// module to the other except the SharedDictionary, which carries the configuration and the mark
// that the log is ready. The log test runs in its own process, because the log name is kept once
// per process.
const char *const kExportedNames[] = {"ZoltLogFileName",
                                      "InitZoltLog",
                                      "shortenedID",
                                      "InitSharedDictionaryWithProductConf",
                                      "InitZoltLogUsingSharedDictionary",
                                      "ZoltLog",
                                      "isCUDAInstallationDamaged",
                                      "isCUDALibraryDamaged",
                                      "doesMatchStringToPattern",
                                      "isProcessLaunched",
                                      "getLaunchedMatchedProcesses",
                                      "isAllRequiredApplicationsExited",
                                      "makeExecutable",
                                      "showModalMessage",
                                      "showModalQuestion",
                                      "getSourcePath",
                                      "loadPathsFromScript",
                                      "storeEditedPathsFromArray",
                                      "generateSpecialPostflightScript",
                                      "UnattendedHostLocatorStep",
                                      "ProductIsPlugin",
                                      kInstallerSectionFactoryName};

using InstallerPlugins = InstallerFixture;

// Opens one module and casts its symbols to the type the caller asks for. QLibrary does not unload
// in its destructor, so resolved pointers stay usable until the process ends.
struct Plugin {
  explicit Plugin(const char *path) : library(QString::fromUtf8(path)) {}
  QLibrary library;
  // The cast is unchecked: F has to be the true type of the symbol, which is why callers take it
  // with decltype from the declared function. A missing name stays null.
  template <typename F> F resolve(const char *name) { return reinterpret_cast<F>(library.resolve(name)); }
};

TEST_F(InstallerPlugins, EveryUtilityAndTheFactoryResolveInBoth) {
  for (const char *path : {ZI_HOST_LOCATOR_MODULE, ZI_INSTALL_REPORT_MODULE}) {
    SCOPED_TRACE(path);
    Plugin plugin(path);
    ASSERT_TRUE(plugin.library.load()) << plugin.library.errorString().toStdString();
    for (const char *name : kExportedNames) {
      EXPECT_NE(plugin.library.resolve(name), nullptr) << name;
    }
    const auto shortened = plugin.resolve<decltype(&shortenedID)>("shortenedID");
    ASSERT_NE(shortened, nullptr);
    EXPECT_STREQ(shortened("a.b.Zolt Image 8"), "ZoltImage8");
  }
}

TEST_F(InstallerPlugins, SectionsFromTheFactories) {
  Plugin hostLocator(ZI_HOST_LOCATOR_MODULE);
  Plugin installReport(ZI_INSTALL_REPORT_MODULE);
  ASSERT_TRUE(hostLocator.library.load() && installReport.library.load());
  const auto hostSections = hostLocator.resolve<InstallerSectionFactory>(kInstallerSectionFactoryName);
  const auto reportSections = installReport.resolve<InstallerSectionFactory>(kInstallerSectionFactoryName);
  ASSERT_TRUE(hostSections && reportSections);
  // The caller owns the section that the factory returns, hence the unique_ptr.
  std::unique_ptr<InstallerSection> report(reportSections(0, nullptr));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->name(), QStringLiteral("InstallReport"));
  // Index 0 is the one section of this module; the index after it gives null.
  EXPECT_EQ(reportSections(1, nullptr), nullptr);

  // Shown unless the configuration hides the pane; hidden, it does the unattended step at once.
  writeFile(root() + QStringLiteral("/res/locations.sh"), "#!/bin/bash\necho \"$1/Host/Plug-ins\"\n", 0755);
  const Bundle bundle(root() + QStringLiteral("/res"));
  const InstallerState state{QStringLiteral("/Volumes/Disk"), QStringLiteral("/Volumes/Disk/Applications")};
  QVariantMap configuration = {{QStringLiteral("ProductID"), QStringLiteral("t.Unattended")},
                               {QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8")},
                               {QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so")}};
  // The absent value has to come first: configuration outlives the round, and the key is not taken
  // out again once it is set.
  for (const QVariant &shown : {QVariant(), QVariant(true), QVariant(QStringLiteral("no")), QVariant(false)}) {
    SCOPED_TRACE(shown.toString().toStdString());
    SharedDictionary dictionary;
    if (shown.isValid()) {
      configuration.insert(QStringLiteral("ShowHostLocatorPane"), shown);
    }
    dictionary.map().insert(QStringLiteral("Configuration"), configuration);
    std::unique_ptr<InstallerSection> section(hostSections(0, nullptr));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->name(), QStringLiteral("HostLocator"));
    section->attach(&dictionary, &bundle, &state);
    // An invalid QVariant also converts to false, so without the type test the absent setting
    // would count as hidden. The text "no" is not a Bool and leaves the pane shown.
    const bool hidden = shown.type() == QVariant::Bool && !shown.toBool();
    EXPECT_EQ(section->shouldLoad(), !hidden);
    EXPECT_TRUE(dictionary.map().value(QStringLiteral("LogInitialized")).toBool());
    // The script gets the target volume as its argument: "/Volumes/Disk" becomes
    // "/Volumes/Disk/Host/Plug-ins". The source path starts from the second member of the state
    // instead, the Applications folder.
    EXPECT_EQ(dictionary.map().value(QStringLiteral("TargetFolders")).toStringList(),
              hidden ? QStringList{QStringLiteral("/Volumes/Disk/Host/Plug-ins")} : QStringList());
    EXPECT_EQ(dictionary.map().value(QStringLiteral("SourcePath")).toString(),
              hidden ? QStringLiteral("/Volumes/Disk/Applications/Zolt Image 8/ZoltImage8-PS.so") : QString());
    // The file is not removed between rounds; this works because the one hidden round is the last.
    EXPECT_EQ(QFileInfo::exists(home() + QStringLiteral("/Library/postflight-t.Unattended.sh")), hidden);
  }
}

TEST_F(InstallerPlugins, BothPluginsOfOneRunShareOneLogEmptiedOnce) {
  inOwnProcess([this] {
    Plugin hostLocator(ZI_HOST_LOCATOR_MODULE);
    Plugin installReport(ZI_INSTALL_REPORT_MODULE);
    ASSERT_TRUE(hostLocator.library.load() && installReport.library.load());
    using Init = decltype(&InitZoltLogUsingSharedDictionary);
    using Log = decltype(&ZoltLog);
    const QString log = home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log");
    // Old text in the log shows whether the first initialisation empties it.
    writeFile(log, "an earlier installation\n");
    SharedDictionary dictionary;
    dictionary.map().insert(QStringLiteral("Configuration"),
                            QVariantMap{{QStringLiteral("ProductID"), QStringLiteral("a.b.Zolt Image 8")}});
    hostLocator.resolve<Init>("InitZoltLogUsingSharedDictionary")(&dictionary);
    hostLocator.resolve<Log>("ZoltLog")("host locator: %@ folder(s): %d", "Plug-ins", 2);
    // The second module sees the same dictionary and therefore must append; emptying the log again
    // would lose the host locator's line.
    installReport.resolve<Init>("InitZoltLogUsingSharedDictionary")(&dictionary);
    installReport.resolve<Log>("ZoltLog")("install report: %s", "done");
    EXPECT_EQ(readFile(log), QByteArray("host locator: Plug-ins folder(s): 2\ninstall report: done\n"));
  });
}

} // namespace
