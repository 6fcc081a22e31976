// The shared installer utilities: tables, locations script, running-application and CUDA checks, the log.
#include "Utilities.h"

#include "platform/installer/InstallerServices.h"

#include "tests/installer/InstallerTestSupport.h"

#include <dlfcn.h>

namespace {

using Utilities = InstallerFixture;

// Calls the installer utilities directly and checks their results table by table. The plain tests
// need no files; those on the Utilities fixture work in a private home. Running applications and
// alerts are replaced by installing an InstallerServices that points to local fakes, and each such
// test clears it again before the fakes go out of scope. Tests that depend on the log name run in
// their own process, since that name outlives a single test, while a new SharedDictionary stands
// for a new installation.
class FakeApplications : public RunningApplications {
public:
  QStringList list;
  QStringList names() const override { return list; }
};

// Unlike a prompter with a fixed reply, this one lets the test choose the button and keeps each
// alert as one line of text.
class RecordingPrompter : public InstallerPrompter {
public:
  // Index of the button that counts as pressed; for the question 0 is Yes and 1 is No.
  int answer = 0;
  QStringList seen;
  int alert(Style, const QString &message, const QString &informativeText, const QStringList &buttons) override {
    // A question is kept as "Quit?|Sure|Yes,No", so one comparison covers the texts, the buttons
    // and their order.
    seen.append(message + QLatin1Char('|') + informativeText + QLatin1Char('|') + buttons.join(QLatin1Char(',')));
    return answer;
  }
  QString chooseFolder(const QString &, const QString &, const QString &) override { return QString(); }
};

// The identifier has a dotted prefix and spaces on purpose: the log name made from it is the
// shortened form, ZoltImage8.
QVariantMap productConfiguration() {
  return {{QStringLiteral("ProductID"), QStringLiteral("com.tarnwick.Zolt Image 8")},
          {QStringLiteral("ProductDir"), QStringLiteral("Zolt Image 8")},
          {QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so")}};
}

TEST(UtilitiesTables, ShortenedID) {
  const struct {
    const char *id;
    const char *shortened;
  } cases[] = {
      {"a.b.Zolt Image 8", "ZoltImage8"}, {"Zolt Image 8", "ZoltImage8"}, {"plain", "plain"}, {"a.b.", ""}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // An empty result and a null one mean different things: "a.b." has nothing after its last dot
    // and gives "", while null comes back for a null identifier.
    ASSERT_NE(shortenedID(c.id), nullptr);
    EXPECT_STREQ(shortenedID(c.id), c.shortened);
  }
  EXPECT_EQ(shortenedID(nullptr), nullptr);
}

TEST(UtilitiesTables, SourcePath) {
  const QVariantMap configuration = productConfiguration();
  // The root volume and a null folder both lead to /Applications; another folder is taken as it
  // stands, with no Applications added.
  const struct {
    const char *folder;
    const char *path;
  } cases[] = {{"/", "/Applications/Zolt Image 8/ZoltImage8-PS.so"},
               {nullptr, "/Applications/Zolt Image 8/ZoltImage8-PS.so"},
               {"/Volumes/Disk", "/Volumes/Disk/Zolt Image 8/ZoltImage8-PS.so"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "null");
    EXPECT_STREQ(getSourcePath(&configuration, c.folder), c.path);
  }
  QVariantMap wrongType = configuration;
  wrongType.insert(QStringLiteral("ProductDir"), 8); // a wrong type counts as absent
  EXPECT_EQ(getSourcePath(&wrongType, "/"), nullptr);
}

TEST(UtilitiesTables, WholeTextPatternMatch) {
  // Text and pattern are compared as characters, not bytes: é is two bytes in UTF-8, yet the
  // single escape \x{e9} matches it. An empty pattern matches the empty text and nothing longer,
  // and a pattern that does not compile counts as no match.
  const struct {
    const char *text;
    const char *pattern;
    bool matches;
  } cases[] = {{"Adobe Photoshop 2024", "Adobe Photoshop.*", true},
               {"Adobe Photoshop 2024", "Photoshop", false}, // the whole text, not a part
               {"xAdobe Photoshop", "Adobe Photoshop.*", false},
               {"adobe photoshop", "Adobe Photoshop.*", false}, // case-sensitive
               {"line\nfeed", "line", false},
               {"ab", "a)|(b", false}, // invalid on its own: cannot step out of the anchoring
               {"a", "[", false},
               {"é", "\\x{e9}", true},
               {"", "", true},
               {"x", "", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(doesMatchStringToPattern(c.text, c.pattern), c.matches);
  }
  EXPECT_FALSE(doesMatchStringToPattern(nullptr, ".*"));
  EXPECT_FALSE(doesMatchStringToPattern("x", nullptr));
}

TEST(UtilitiesTables, RunningApplicationChecks) {
  FakeApplications fake;
  fake.list =
      QStringList{QStringLiteral("Finder"), QStringLiteral("Adobe Photoshop 2024"), QStringLiteral("Adobe Photoshop")};
  InstallerServices services;
  services.runningApplications = &fake;
  installInstallerServices(&services);
  EXPECT_TRUE(isProcessLaunched("Adobe Photoshop.*"));
  EXPECT_FALSE(isProcessLaunched("Photoshop"));
  EXPECT_FALSE(isProcessLaunched("["));
  EXPECT_FALSE(isProcessLaunched(nullptr));
  // The matches keep the order of the running list, not an alphabetical one.
  EXPECT_EQ(*getLaunchedMatchedProcesses("Adobe.*"),
            (QStringList{QStringLiteral("Adobe Photoshop 2024"), QStringLiteral("Adobe Photoshop")}));
  // No match gives an empty list, whereas a null pattern gives a null pointer, so callers have to
  // tell the two apart.
  EXPECT_TRUE(getLaunchedMatchedProcesses("Nothing")->isEmpty());
  EXPECT_EQ(getLaunchedMatchedProcesses(nullptr), nullptr);

  QVariantMap configuration;
  EXPECT_TRUE(isAllRequiredApplicationsExited(&configuration)); // ReqiureToExitApplications absent
  configuration.insert(QStringLiteral("ReqiureToExitApplications"), QStringLiteral("Finder")); // wrong type
  EXPECT_TRUE(isAllRequiredApplicationsExited(&configuration));
  // One running match is enough to block: "Gimp" finds nothing, but "Fin.*" covers Finder.
  configuration.insert(QStringLiteral("ReqiureToExitApplications"),
                       QVariantList{QStringLiteral("Gimp"), QStringLiteral("Fin.*")});
  EXPECT_FALSE(isAllRequiredApplicationsExited(&configuration));
  // The utilities hold no copy of the names, so taking Finder out of the fake's list changes the
  // next answer with the same configuration.
  fake.list.removeFirst();
  EXPECT_TRUE(isAllRequiredApplicationsExited(&configuration));
  // The fake lives on this stack frame; clearing the services keeps later tests from reaching it.
  installInstallerServices(nullptr);
}

TEST(UtilitiesTables, ModalAlertsGoThroughThePrompter) {
  RecordingPrompter prompter;
  InstallerServices services;
  services.prompter = &prompter;
  installInstallerServices(&services);
  showModalMessage("Done", "All went well");
  prompter.answer = 0;
  EXPECT_TRUE(showModalQuestion("Quit?", "Sure"));
  prompter.answer = 1;
  EXPECT_FALSE(showModalQuestion("Quit?", "Sure"));
  EXPECT_EQ(prompter.seen, (QStringList{QStringLiteral("Done|All went well|OK"), QStringLiteral("Quit?|Sure|Yes,No"),
                                        QStringLiteral("Quit?|Sure|Yes,No")}));
  installInstallerServices(nullptr);
}

TEST(UtilitiesTables, ProductKind) {
  SharedDictionary dictionary;
  // A dictionary without a configuration counts as a plug-in.
  EXPECT_TRUE(ProductIsPlugin(&dictionary));
  dictionary.map().insert(QStringLiteral("Configuration"),
                          QVariantMap{{QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8CL")}});
  EXPECT_FALSE(ProductIsPlugin(&dictionary));
}

TEST_F(Utilities, LocationsScriptOutput) {
  const QString resources = root() + QStringLiteral("/res");
  const Bundle bundle(resources);
  const QString script = resources + QStringLiteral("/locations.sh");
  struct Case {
    const char *what;
    QByteArray text;
    mode_t mode;
    QStringList paths;
  };
  // In the first case the script prints six lines. Trimming spaces, the tab and the carriage
  // return leaves /A/Plug-ins three times and /B once, and each path is kept where it first
  // appears. A failing exit status discards the output already printed, so /A is not returned. The
  // argument case also checks that a volume name with a space arrives as one argument.
  const Case cases[] = {
      {"repeats, blanks and spaces",
       "#!/bin/bash\nprintf '  /A/Plug-ins \\n\\n/B\\n\\t/A/Plug-ins\\r\\n   \\n/A/Plug-ins\\n'\n",
       0755,
       {QStringLiteral("/A/Plug-ins"), QStringLiteral("/B")}},
      {"the argument arrives",
       "#!/bin/bash\n[ $# = 1 ] && echo \"$1/Plug-ins\"\n",
       0755,
       {QStringLiteral("/Volumes/My Disk/Plug-ins")}},
      {"exit 1", "#!/bin/bash\necho /A\nexit 1\n", 0755, {}},
      {"not executable", "#!/bin/bash\necho /A\n", 0644, {}},
      {"bad UTF-8 replaced", "#!/bin/bash\nprintf '/A\\xff/B\\n'\n", 0755, {QStringLiteral("/A\uFFFD/B")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(script, c.text, c.mode);
    EXPECT_EQ(*loadPathsFromScript(&bundle, "/Volumes/My Disk"), c.paths);
  }
  QFile::remove(script);
  // A missing script and a missing bundle give an empty list rather than null, so the result can
  // be used without a check.
  EXPECT_TRUE(loadPathsFromScript(&bundle, "/")->isEmpty());
  EXPECT_TRUE(loadPathsFromScript(nullptr, "/")->isEmpty());
}

TEST_F(Utilities, LogIsEmptiedOncePerInstallation) {
  inOwnProcess([this] {
    SharedDictionary dictionary;
    dictionary.map().insert(QStringLiteral("Configuration"), productConfiguration());
    const QString logFolder = home() + QStringLiteral("/Library/Logs");
    const QString log = logFolder + QStringLiteral("/ZoltImage8-Install.log");
    // Logging before initialisation has to be harmless, and it must not settle on a file name by
    // itself.
    ZoltLog("before the name is set");
    EXPECT_EQ(ZoltLogFileName(), nullptr);
    writeFile(log, "last installation\n");
    InitZoltLogUsingSharedDictionary(&dictionary); // creates the missing folder and empties the log
    ASSERT_NE(ZoltLogFileName(), nullptr);
    EXPECT_EQ(QString::fromUtf8(ZoltLogFileName()), log);
    EXPECT_EQ(readFile(log), QByteArray());
    // Covers the object placeholder %@ next to the printf ones: 99.5 with %5.2f gives "99.50", %%
    // gives one percent sign, and a null object prints "(null)".
    ZoltLog("%@ has %d item%s, %5.2f%% %c %lu %@", "Zolt Image 8", 3, "s", 99.5, 'x', 42ul, nullptr);
    InitZoltLogUsingSharedDictionary(&dictionary); // a second section of the same installation appends
    ZoltLog("second %x %%", 255u);
    EXPECT_EQ(readFile(log), QByteArray("Zolt Image 8 has 3 items, 99.50% x 42 (null)\nsecond ff %\n"));
    // The name is kept for the process; a new installation empties the log again.
    SharedDictionary next;
    // This dictionary has no configuration to build a name from, so the file can be found only
    // through the name already kept.
    InitZoltLogUsingSharedDictionary(&next);
    EXPECT_EQ(readFile(log), QByteArray());
    // A log that cannot be opened is skipped: the line reaches the system log only.
    QFile::remove(log);
    // Opening a folder for writing fails for root too, which file permissions would not ensure.
    ASSERT_TRUE(QDir().mkpath(log)); // a folder in the file's place
    ZoltLog("only the system log");
    EXPECT_TRUE(QFileInfo(log).isDir());
  });
}

TEST_F(Utilities, CudaChecks) {
  inOwnProcess([this] {
    SharedDictionary dictionary;
    dictionary.map().insert(QStringLiteral("Configuration"), productConfiguration());
    // Fixes the log name first, because the checks below read the reason for each verdict from
    // that file.
    InitZoltLogUsingSharedDictionary(&dictionary);
    const QString log = QString::fromUtf8(ZoltLogFileName());
    const QString text = root() + QStringLiteral("/libcuda-text.so");
    writeFile(text, "not a library\n");
    const QString missing = root() + QStringLiteral("/missing/libcuda.so");
    struct Case {
      QString library;
      bool damaged;
      QString logLine;
    };
    // Absent is not damaged: a missing library gives false, while a file that does not load, or
    // that loads without cuInit, gives true. The log line tells the two kinds of damage apart.
    const Case cases[] = {
        {QString::fromUtf8(ZI_CUDA_FIXTURE_GOOD), false, QStringLiteral("cuInit returned '0'")},
        {QString::fromUtf8(ZI_CUDA_FIXTURE_NO_INIT), true, QStringLiteral("Unable to get fptr for cuInit")},
        {text, true, QStringLiteral("Unable to load library ") + text},
        {missing, false, QStringLiteral("No CUDA installed. ") + missing + QStringLiteral(" does not exist")},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.library.toStdString());
      // Empties the log each round, so the comparison below sees just the line of this case.
      InitZoltLog();
      EXPECT_EQ(installer_utilities::isCUDALibraryDamagedAt(c.library), c.damaged);
      EXPECT_EQ(QString::fromUtf8(readFile(log)), c.logLine + QLatin1Char('\n'));
    }
    // A real library cut short is damaged without being loaded (the loader would fault with SIGBUS).
    Dl_info info{};
    // dladdr names the file that qVersion was loaded from, which gives a genuine shared library
    // without a fixed path.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&qVersion), &info), 0);
    QFile real(QString::fromLocal8Bit(info.dli_fname));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray library = real.readAll();
    // The cuts fall near the start, further in and halfway. left() returns the whole array when
    // the length exceeds it, so the library has to be larger than 20480 bytes for the cuts to be
    // real.
    for (int length : {1024, 20480, library.size() / 2}) {
      SCOPED_TRACE(length);
      const QString cut = root() + QStringLiteral("/libcuda-cut.so");
      writeFile(cut, library.left(length));
      InitZoltLog();
      EXPECT_TRUE(installer_utilities::isCUDALibraryDamagedAt(cut));
      EXPECT_EQ(QString::fromUtf8(readFile(log)), QStringLiteral("Unable to load library ") + cut + QLatin1Char('\n'));
    }
    const QString framework = root() + QStringLiteral("/cuda");
    // The same broken library is reported while the framework folder is missing and accepted below
    // once that folder exists, so both conditions are needed for damage.
    EXPECT_TRUE(installer_utilities::isCUDAInstallationDamagedAt(text, framework));
    EXPECT_FALSE(installer_utilities::isCUDAInstallationDamagedAt(missing, framework));
    EXPECT_FALSE(installer_utilities::isCUDAInstallationDamagedAt(root(), framework)); // a folder is no library
    ASSERT_TRUE(QDir().mkpath(framework));
    EXPECT_FALSE(installer_utilities::isCUDAInstallationDamagedAt(text, framework));
  });
}

TEST_F(Utilities, ConfigurationLoadsOncePerInstallation) {
  inOwnProcess([this] {
    const QString resources = root() + QStringLiteral("/res");
    const Bundle bundle(resources);
    // CreateSymlinks is deliberately a string, not a plist boolean.
    writeFile(resources + QStringLiteral("/InstallerConf.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductID</key><string>a.Conf Test</string>"
              "<key>CreateSymlinks</key><string>no</string></dict></plist>");
    SharedDictionary dictionary;
    InitSharedDictionaryWithProductConf(&dictionary, &bundle);
    EXPECT_TRUE(dictionary.map().value(QStringLiteral("SharedDictInitialized")).toBool());
    EXPECT_TRUE(dictionary.map().value(QStringLiteral("LogInitialized")).toBool());
    const QVariantMap configuration = dictionary.map().value(QStringLiteral("Configuration")).toMap();
    EXPECT_EQ(configuration.value(QStringLiteral("ProductID")).toString(), QStringLiteral("a.Conf Test"));
    // The text "no" is not a boolean, so configBool falls back to the default given here, true.
    EXPECT_TRUE(installer_utilities::configBool(configuration, QStringLiteral("CreateSymlinks"), true));
    EXPECT_STREQ(ZoltLogFileName(), QFile::encodeName(home() + "/Library/Logs/ConfTest-Install.log").constData());
    // Loaded once: a changed file in the same installation changes nothing.
    writeFile(resources + QStringLiteral("/InstallerConf.plist"), "bplist00");
    // The dictionary is already marked SharedDictInitialized, so the file, now unreadable, does
    // not replace the configuration.
    InitSharedDictionaryWithProductConf(&dictionary, &bundle);
    EXPECT_EQ(dictionary.map().value(QStringLiteral("Configuration")).toMap(), configuration);
    // An unreadable list leaves the dictionary without a configuration.
    SharedDictionary other;
    InitSharedDictionaryWithProductConf(&other, &bundle);
    // The whole map stays empty, so the marks for the dictionary and the log are absent as well.
    EXPECT_TRUE(other.map().isEmpty());
  });
}

} // namespace
