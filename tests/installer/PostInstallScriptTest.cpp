// The generated post-install script: golden texts, runs through the package's post-install step,
// quoting of hostile folder names, failed writes and the step's refusals.
#include "Utilities.h"

#include "platform/installer/PrivilegedScriptRunner.h"
#include "platform/installer/TaskRunner.h"

#include "tests/installer/InstallerTestSupport.h"

#include <QDirIterator>
#include <QSettings>

#include <functional>

#include <sys/fsuid.h>

namespace {

// Generates post-install scripts from a configuration and a list of target folders, runs them
// through the package's own run-postinstall.sh, and compares the folders left behind. generate()
// must come before runStep(), because the step takes the path of the script that generate() wrote
// below the private home. The fixture keeps product, resources and host folders apart under one
// root, so each test can see which of them changed. Further tests damage the script, its folder or
// a step and expect a refusal or a full undo, and the last ones run the package's postflight,
// uninstaller and log gathering.
constexpr uid_t kNobody = 65534; // a user that owns nothing of the tests

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the set-ID
// and sticky bits next to the permissions, and a missing path gives 0.
mode_t modeOf(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PostInstall : public InstallerFixture {
protected:
  void SetUp() override {
    // The base set-up makes root() and points HOME at the private home, which the paths below
    // need.
    InstallerFixture::SetUp();
    writeFile(product() + QStringLiteral("/ZoltImage8-PS.so"), "plug-in");
    writeFile(resources() + QStringLiteral("/Presets/Default.zpr"), "preset");
    writeFile(resources() + QStringLiteral("/postflight.sh"), "touch \"$TARGET_DIR/postflight ran\"\n");
    QDir().mkpath(hosts());
    m_savedCurrent = QDir::currentPath();
    QDir::setCurrent(root()); // where a command smuggled into a folder name would leave its file
  }
  void TearDown() override {
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(m_savedCurrent);
    InstallerFixture::TearDown();
  }

  QString product() const { return root() + QStringLiteral("/product"); }
  QString resources() const { return root() + QStringLiteral("/res"); }
  QString hosts() const { return root() + QStringLiteral("/hosts"); }
  // The identifier goes into the name unshortened: "t.Case 0" gives "postflight-t.Case 0.sh".
  QString scriptPath(const QString &productID) const {
    return home() + QStringLiteral("/Library/postflight-") + productID + QStringLiteral(".sh");
  }

  /// Writes the script for `configuration` and `targets` (ProductBundleName added when absent).
  bool generate(QVariantMap configuration, const QStringList &targets, const QString &resourceFolder = QString()) {
    if (!configuration.contains(QStringLiteral("ProductBundleName"))) {
      configuration.insert(QStringLiteral("ProductBundleName"), QStringLiteral("ZoltImage8-PS.so"));
    }
    // A new dictionary for each call makes each one a new installation, with nothing left over
    // from an earlier script.
    SharedDictionary dictionary;
    dictionary.map().insert(QStringLiteral("Configuration"), configuration);
    dictionary.map().insert(QStringLiteral("TargetFolders"), targets);
    const Bundle bundle(resourceFolder.isEmpty() ? resources() : resourceFolder);
    return generateSpecialPostflightScript(&dictionary, &bundle);
  }

  ScriptRunResult runStep(const QString &script, const QString &productFolder = QString()) {
    DirectScriptRunner runner;
    // Tests for null, not for empty: leaving the argument out means product(), while an empty text
    // is passed on to the step as an empty argument.
    return runner.run(QString::fromUtf8(ZI_INSTALLER_PACKAGE_SOURCE) + QStringLiteral("/run-postinstall.sh"),
                      {script, productFolder.isNull() ? product() : productFolder, resources()});
  }

  /// True when no file named like the smuggled commands' exists under the root or the current folder.
  bool noPwnedFile() const {
    QDirIterator it(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      // Entries below hosts/ are passed over because the hostile names contain PWNED themselves
      // and are meant to exist there. The current folder is root(), so this one walk covers it
      // too.
      if (it.next().contains(QStringLiteral("PWNED")) && !it.fileInfo().path().startsWith(hosts())) {
        return false;
      }
    }
    return true;
  }

private:
  QString m_savedCurrent;
};

TEST_F(PostInstall, GoldenScriptsInstallExactlyWhatTheyName) {
  const QString link = QStringLiteral("ZoltImage8-PS.so -> ") + product() + QStringLiteral("/ZoltImage8-PS.so");
  const QString one = hosts() + QStringLiteral("/One/Plug-ins");
  const QString two = hosts() + QStringLiteral("/Two/Plug-ins");
  const QString header = QStringLiteral("#!/bin/bash\n\n### Install plugins ###\n\n");
  // The two words added after the target are the settings for links and for creating the
  // destination. Both default to true: a case that sets CreateSymlinks alone to false ends in
  // "false true".
  const QString doOne = QStringLiteral("DoInstall \"${TARGET_DIR}\" 'ZoltImage8-PS.so' '") + one + QStringLiteral("' ");
  const QString doTwo = QStringLiteral("DoInstall \"${TARGET_DIR}\" 'ZoltImage8-PS.so' '") + two + QStringLiteral("' ");
  // The pattern fits the first target alone. The relative path is cleaned before it is joined, so
  // "Extras/../Presets" becomes One/Plug-ins/Presets, and the source folder is copied into that,
  // which gives Presets/Presets/Default.zpr.
  const QVariantMap presetsExtra = {{QStringLiteral("SourceName"), QStringLiteral("Presets")},
                                    {QStringLiteral("DestinationPattern"), QStringLiteral(".*/One/Plug-ins")},
                                    {QStringLiteral("DestinationPath"), QStringLiteral("Extras/../Presets")},
                                    {QStringLiteral("CreateDestination"), true}};
  // An absolute destination is not joined to the target, yet each matching target still gets its
  // line, so the same line appears twice. CreateDestination is absent and comes out as false here,
  // which is why the case makes Shared beforehand.
  const QVariantMap sharedExtra = {{QStringLiteral("SourceName"), QStringLiteral("Presets")},
                                   {QStringLiteral("DestinationPattern"), QStringLiteral(".*")},
                                   {QStringLiteral("DestinationPath"), hosts() + QStringLiteral("/Shared")}};
  struct Case {
    const char *what;
    QVariantMap configuration;
    QStringList targets;
    QStringList existing; // folders made before the run
    QString text;
    QStringList tree; // below hosts/ after the run
  };
  // Two small rules show in the last cases: an empty extras list still writes its heading, and
  // CustomPostflight set to the text "yes" is not a boolean, so no postflight is added.
  const Case cases[] = {
      {"links with two targets",
       {},
       {one, two},
       {},
       header + doOne + "true true\n" + doTwo + "true true\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/" + link, "Two/", "Two/Plug-ins/", "Two/Plug-ins/" + link}},
      {"copies into an existing folder",
       {{QStringLiteral("CreateSymlinks"), false}, {QStringLiteral("CreateDestination"), false}},
       {one},
       {one},
       header + doOne + "false false\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/ZoltImage8-PS.so"}},
      {"extras relative to the matching target",
       {{QStringLiteral("InstallExtra"), QVariantList{presetsExtra}}},
       {one, two},
       {},
       header + doOne + "true true\n" + doTwo + "true true\n" + "\n### Install Extras ###\n\n" +
           "DoInstallExtras \"${PKG_RES_DIR}\" 'Presets' '" + one + "/Presets' true\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/Presets/", "One/Plug-ins/Presets/Presets/",
        "One/Plug-ins/Presets/Presets/Default.zpr", "One/Plug-ins/" + link, "Two/", "Two/Plug-ins/",
        "Two/Plug-ins/" + link}},
      {"absolute destination for every matching target",
       {{QStringLiteral("CreateSymlinks"), false}, {QStringLiteral("InstallExtra"), QVariantList{sharedExtra}}},
       {one, two},
       {hosts() + QStringLiteral("/Shared")},
       header + doOne + "false true\n" + doTwo + "false true\n" + "\n### Install Extras ###\n\n" +
           "DoInstallExtras \"${PKG_RES_DIR}\" 'Presets' '" + hosts() + "/Shared' false\n" +
           "DoInstallExtras \"${PKG_RES_DIR}\" 'Presets' '" + hosts() + "/Shared' false\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/ZoltImage8-PS.so", "Shared/", "Shared/Presets/",
        "Shared/Presets/Default.zpr", "Two/", "Two/Plug-ins/", "Two/Plug-ins/ZoltImage8-PS.so"}},
      {"an empty extras list",
       {{QStringLiteral("InstallExtra"), QVariantList()}},
       {one},
       {},
       header + doOne + "true true\n" + "\n### Install Extras ###\n\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/" + link}},
      {"custom postflight",
       {{QStringLiteral("CustomPostflight"), true}},
       {one},
       {},
       header + doOne + "true true\n" + "\n### Custom Posflight ###\n\ntouch \"$TARGET_DIR/postflight ran\"\n",
       {"One/", "One/Plug-ins/", "One/Plug-ins/" + link}},
      {"no targets", {{QStringLiteral("CustomPostflight"), QStringLiteral("yes")}}, {}, {}, header, {}},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The tree is compared as a whole, so leftovers of the case before would fail the next one.
    QDir(hosts()).removeRecursively();
    QDir().mkpath(hosts());
    for (const QString &folder : c.existing) {
      QDir().mkpath(folder);
    }
    QVariantMap configuration = c.configuration;
    // A separate identifier per case gives each its own script file, so no case can run an earlier
    // script by mistake.
    const QString productID = QStringLiteral("t.Case ") + QString::number(index++);
    configuration.insert(QStringLiteral("ProductID"), productID);
    ASSERT_TRUE(generate(configuration, c.targets));
    const QString script = scriptPath(productID);
    EXPECT_EQ(QString::fromUtf8(readFile(script)), c.text);
    EXPECT_EQ(modeOf(script), 0755);
    const ScriptRunResult run = runStep(script);
    EXPECT_TRUE(run.ok) << run.errorMessage.toStdString();
    EXPECT_EQ(tree(hosts()), c.tree);
  }
  // The touch command of the custom postflight case ran with TARGET_DIR set to the product folder,
  // which is not cleared between cases.
  EXPECT_TRUE(QFileInfo::exists(product() + QStringLiteral("/postflight ran")));
  EXPECT_EQ(modeOf(home() + QStringLiteral("/Library")), 0700);
}

TEST_F(PostInstall, HostileFolderNamesAreCreatedLiterally) {
  // The golden scripts put folder names in single quotes, so "it's" tests the quoting character
  // itself. The dollar, backtick and ${TARGET_DIR} names would be expanded by the shell if they
  // stood unquoted or in double quotes, and the double space would collapse if unquoted.
  const QStringList names = {QStringLiteral("a\"$(touch PWNED)\"b"),
                             QStringLiteral("x`touch PWNED2`y"),
                             QStringLiteral("$HOME"),
                             QStringLiteral("it's"),
                             QStringLiteral("two  spaces"),
                             QStringLiteral("line\nfeed"),
                             QStringLiteral("back\\slash ${TARGET_DIR}")};
  QStringList targets;
  for (const QString &name : names) {
    targets.append(hosts() + QLatin1Char('/') + name);
  }
  const QVariantMap extra = {{QStringLiteral("SourceName"), QStringLiteral("Presets")},
                             {QStringLiteral("DestinationPattern"), QStringLiteral("(?s).*")}, // line feeds too
                             {QStringLiteral("DestinationPath"), QStringLiteral("'$(touch PWNED3)'")},
                             {QStringLiteral("CreateDestination"), true}};
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), QStringLiteral("t.Hostile")},
                        {QStringLiteral("InstallExtra"), QVariantList{extra}}},
                       targets));
  const ScriptRunResult run = runStep(scriptPath(QStringLiteral("t.Hostile")));
  EXPECT_TRUE(run.ok) << run.errorMessage.toStdString();
  for (const QString &target : targets) {
    SCOPED_TRACE(target.toStdString());
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/ZoltImage8-PS.so")).isSymLink());
    // The extra's relative destination must appear below each target under its literal name,
    // quotes and dollar sign included.
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/'$(touch PWNED3)'/Presets/Default.zpr")).isFile());
  }
  EXPECT_TRUE(noPwnedFile());
  EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/PWNED")));
}

/// Acts as an unprivileged user that owns the test's home, also when the tests run as root (the
/// filesystem identity alone changes, and with it the override of file modes).
class AsHomeOwner {
public:
  // Root is noted once here so that the destructor undoes the same choice. For an ordinary user,
  // who already owns the home, the class does nothing.
  explicit AsHomeOwner(const QString &home) : m_root(geteuid() == 0), m_home(home) {
    if (m_root) {
      QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
      ::chown(QFile::encodeName(home).constData(), kNobody, kNobody);
      // Ownership has to change before the identity does, since giving files away needs the rights
      // that setfsuid takes from root. lchown changes a link itself and not the file it points to.
      while (it.hasNext()) {
        ::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobody);
      }
      setfsuid(kNobody);
      setfsgid(kNobody);
    }
  }
  ~AsHomeOwner() {
    if (m_root) {
      // The filesystem identity goes back to root first; without it the chown calls below would be
      // refused.
      setfsuid(0);
      setfsgid(0);
      // The home is root's again, as the tests' own home is.
      QDirIterator it(m_home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
      ::chown(QFile::encodeName(m_home).constData(), 0, 0);
      while (it.hasNext()) {
        ::lchown(QFile::encodeName(it.next()).constData(), 0, 0);
      }
    }
  }

private:
  bool m_root;
  QString m_home;
};

TEST_F(PostInstall, FailedWriteLeavesNoEarlierScript) {
  const QString id = QStringLiteral("t.Again");
  const QString first = hosts() + QStringLiteral("/First");
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), id}}, {first}));
  const QString library = home() + QStringLiteral("/Library");
  // Starts as true, so the check below passes only when generate() really reported a failure.
  bool second = true;
  {
    // The scope ends the borrowed identity even when the assertion inside it returns early.
    AsHomeOwner owner(home());
    // Without write permission on the folder no entry can be added, removed or renamed in it. Root
    // would pass over that mode, hence the identity change above.
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0555), 0);
    second = generate({{QStringLiteral("ProductID"), id}}, {hosts() + QStringLiteral("/Second")});
    ::chmod(QFile::encodeName(library).constData(), 0700);
  }
  EXPECT_FALSE(second);
  // readFile gives the same empty result for a missing and for an emptied script. Either will do,
  // because neither can install into the first target again.
  EXPECT_TRUE(readFile(scriptPath(id)).isEmpty()) << "the first installation's script is still there";
  // The result of the run does not matter here; what counts is that no host folder was made.
  runStep(scriptPath(id));
  EXPECT_EQ(tree(hosts()), QStringList());
  // A link in the script's place is replaced, never written through.
  const QString elsewhere = root() + QStringLiteral("/elsewhere.sh");
  writeFile(elsewhere, "untouched");
  // QFile::link does not replace an existing file, so the script has to go before the link can
  // take its place.
  QFile::remove(scriptPath(id));
  ASSERT_TRUE(QFile::link(elsewhere, scriptPath(id)));
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), id}}, {first}));
  EXPECT_FALSE(QFileInfo(scriptPath(id)).isSymLink());
  EXPECT_EQ(readFile(elsewhere), QByteArray("untouched"));
  // An identifier that names another folder writes nothing.
  EXPECT_FALSE(generate({{QStringLiteral("ProductID"), QStringLiteral("../../escape")}}, {first}));
}

TEST_F(PostInstall, StepRefusesScriptsOthersCouldChange) {
  const QString target = hosts() + QStringLiteral("/Refused");
  const QString id = QStringLiteral("t.Refuse");
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), id}}, {target}));
  const QString script = scriptPath(id);
  const QByteArray path = QFile::encodeName(script);
  // Taken before the first case, the copy serves as the link's target and as the source for
  // putting the script back.
  const QString copy = root() + QStringLiteral("/copy.sh");
  QFile::copy(script, copy);
  // Each case pairs a fault with its repair. mend has to restore the script and folder fully, or
  // the next case would be refused for the wrong reason.
  struct Case {
    const char *what;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const QByteArray library = QFile::encodeName(home() + QStringLiteral("/Library"));
  const Case cases[] = {
      {"group-writable", [&] { ::chmod(path.constData(), 0775); }, [&] { ::chmod(path.constData(), 0755); }},
      {"other-writable", [&] { ::chmod(path.constData(), 0757); }, [&] { ::chmod(path.constData(), 0755); }},
      {"folder writable by others", [&] { ::chmod(library.constData(), 0777); },
       [&] { ::chmod(library.constData(), 0700); }},
      {"a symbolic link",
       [&] {
         QFile::remove(script);
         QFile::link(copy, script);
       },
       [&] {
         QFile::remove(script);
         QFile::copy(copy, script);
         ::chmod(path.constData(), 0755);
       }},
      {"owned by another user", [&] { ::chown(path.constData(), kNobody, kNobody); },
       [&] { ::chown(path.constData(), geteuid(), getegid()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "owned by another user" && geteuid() != 0) {
      continue; // only root can give a file away
    }
    c.spoil();
    const ScriptRunResult run = runStep(script);
    EXPECT_FALSE(run.ok);
    // Each kind of fault gives the same error number, which sets a refusal apart from a script
    // that ran and failed.
    EXPECT_EQ(run.errorNumber, 3);
    EXPECT_FALSE(QFileInfo::exists(target)) << "installed although refused";
    c.mend();
  }
  // The repaired script now runs, which shows that the refusals came from the faults and not from
  // the script itself.
  const ScriptRunResult run = runStep(script);
  EXPECT_TRUE(run.ok) << run.errorMessage.toStdString();
  EXPECT_TRUE(QFileInfo(target + QStringLiteral("/ZoltImage8-PS.so")).isSymLink());
}

TEST_F(PostInstall, PackagePostflightLeavesTheInstallationForThePluginsFirstStart) {
  // The plug-in reads the system-scope store from the first XDG_CONFIG_DIRS entry.
  const QString xdg = root() + QStringLiteral("/etc/xdg");
  qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(xdg));
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg) + ":/etc/xdg");
  // Comma, semicolon, quotes and backslash have a meaning in Qt's settings format, the dollar sign
  // has one in the shell, and é is outside ASCII. The path read back as InitDir must still equal
  // this text exactly.
  const QString folder = root() + QStringLiteral("/Applications/Zolt Image 8, \"v8\"; caf\u00e9 \\ $x 0a");
  writeFile(folder + QStringLiteral("/ZoltImage8-PS.so"), "plug-in");
  const QString target = hosts() + QStringLiteral("/Host's Plug-ins");
  const QString id = QStringLiteral("t.Postflight");
  QStringList installIDs;
  // The second round installs over the first with the same identifier: the settings must be
  // written again and carry a new InstallID.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(generate({{QStringLiteral("ProductID"), id}, {QStringLiteral("CustomPostflight"), true}}, {target},
                         QString::fromUtf8(ZI_INSTALLER_PACKAGE_SOURCE)));
    const ScriptRunResult result = runStep(scriptPath(id), folder);
    ASSERT_TRUE(result.ok) << result.errorMessage.toStdString();
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Tarnwick"),
                             QStringLiteral("ZoltImage8-PS"));
    EXPECT_EQ(settings.fileName(), xdg + QStringLiteral("/Tarnwick/ZoltImage8-PS.conf"));
    EXPECT_EQ(settings.value(QStringLiteral("InitDir")).toString(), folder);
    installIDs.append(settings.value(QStringLiteral("InstallID")).toString());
    // The plug-in compares it as an integer.
    bool number = false;
    // toInt gives 0 for text that is no number or does not fit an int, so a value above 0 already
    // rules both out.
    EXPECT_GT(installIDs.last().toInt(&number), 0) << installIDs.last().toStdString();
    EXPECT_TRUE(number);
  }
  EXPECT_NE(installIDs[0], installIDs[1]);
  // The uninstaller's list and script: running the script removes exactly what was installed.
  const QString uninstall = folder + QStringLiteral("/Uninstall/Resources");
  const QString settingsFile = xdg + QStringLiteral("/Tarnwick/ZoltImage8-PS.conf");
  const QString link = target + QStringLiteral("/ZoltImage8-PS.so");
  // After two runs each path is still listed once: the link, the product folder, the settings file
  // and the generated script.
  EXPECT_EQ(QString::fromUtf8(readFile(uninstall + QStringLiteral("/uninstall.log"))),
            link + QLatin1Char('\n') + folder + QLatin1Char('\n') + settingsFile + QLatin1Char('\n') + scriptPath(id) +
                QLatin1Char('\n'));
  ASSERT_EQ(modeOf(uninstall + QStringLiteral("/uninstall.sh")), 0755);
  DirectScriptRunner runner;
  // The script lies inside the product folder that it deletes, so this also covers removing itself
  // while it runs.
  EXPECT_TRUE(runner.run(uninstall + QStringLiteral("/uninstall.sh"), {}).ok);
  EXPECT_FALSE(QFileInfo::exists(folder));
  // Tests for the link itself: exists() follows links and would also be false for one left
  // dangling after the product folder is gone.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(settingsFile));
  EXPECT_FALSE(QFileInfo::exists(scriptPath(id)));
  // The host's folder stays, although the installation created it, because other plug-ins may live
  // there.
  EXPECT_TRUE(QFileInfo(target).isDir());
  EXPECT_TRUE(noPwnedFile());
}

// The uninstaller removes the product folder whole: postflight.sh takes only a folder below the target.
TEST_F(PostInstall, PostflightRefusesAnythingButAProductFolderBelowTheTarget) {
  // Points the settings below root(), where the check of the etc folder would see anything the
  // refused postflight had written.
  qputenv("SYSTEM_SETTINGS_DIR", QFile::encodeName(root() + QStringLiteral("/etc/xdg")));
  const QString id = QStringLiteral("t.Folder");
  // No targets: the postflight is the script's only step.
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), id}, {QStringLiteral("CustomPostflight"), true}}, {},
                       QString::fromUtf8(ZI_INSTALLER_PACKAGE_SOURCE)));
  const QString installRoot = root() + QStringLiteral("/Applications");
  // A neighbour that must survive each refused folder; removing the install root whole would take
  // it along.
  writeFile(installRoot + QStringLiteral("/Other Program/data"), "someone else's");
  // The install root with a slash, the filesystem root, an empty text, a path that climbs back
  // with "..", a relative path, and one with "." inside it: none is a plain folder below the
  // target.
  for (const QString &folder : {installRoot + QLatin1Char('/'), QStringLiteral("/"), QString(),
                                installRoot + QStringLiteral("/Other Program/.."), QStringLiteral("Applications"),
                                installRoot + QStringLiteral("/./Other Program")}) {
    SCOPED_TRACE(folder.toStdString());
    // runStep reads a null text as a request for the default product, so the null case is turned
    // into an empty, non-null text that reaches the script.
    const ScriptRunResult run = runStep(scriptPath(id), folder.isNull() ? QStringLiteral("") : folder);
    EXPECT_FALSE(run.ok);
    // The message has to quote the folder as it was given; for the empty one that is a pair of
    // quotes with nothing between.
    EXPECT_TRUE(run.errorMessage.contains(QStringLiteral("'") + folder + QStringLiteral("'")))
        << run.errorMessage.toStdString();
    EXPECT_EQ(tree(root() + QStringLiteral("/etc")), QStringList());
    EXPECT_EQ(tree(installRoot), (QStringList{"Other Program/", "Other Program/data"}));
  }
}

// The first failing step ends the run, and what the run put in place goes: what was there comes back.
TEST_F(PostInstall, FailingStepUndoesTheWholeRun) {
  // The state before the run has something of each kind: an earlier copy to bring back, a foreign
  // file to leave alone, and a plain file that blocks a folder.
  const QString one = hosts() + QStringLiteral("/One/Plug-ins");
  const QString blocked = hosts() + QStringLiteral("/Blocked");
  writeFile(blocked, "a file where a folder should be");
  writeFile(one + QStringLiteral("/ZoltImage8-PS.so"), "an earlier copy");
  writeFile(one + QStringLiteral("/Other.so"), "someone else's");
  // Relative to the first target this leads to One/New/Deeper, two levels that do not exist yet,
  // so the undo has to remove created parents as well.
  const QVariantMap extra = {{QStringLiteral("SourceName"), QStringLiteral("Presets")},
                             {QStringLiteral("DestinationPattern"), QStringLiteral(".*")},
                             {QStringLiteral("DestinationPath"), QStringLiteral("../New/Deeper")},
                             {QStringLiteral("CreateDestination"), true}};
  const QStringList before = tree(hosts());
  const QByteArray postflightRan = "touch \"$TARGET_DIR/postflight ran\"\n";
  struct Case {
    const char *what;
    QStringList targets;
    QByteArray postflight;
    QString message;
  };
  // In the first case the target One is handled before the blocked one fails, so there is work to
  // undo. In the second, "false" must stop the script before its touch command. In the third the
  // postflight leaves early with status 0, which still must not pass for a finished installation.
  const Case cases[] = {
      {"a folder that cannot be made",
       {one, blocked + QStringLiteral("/Plug-ins")},
       postflightRan,
       QStringLiteral("no folder ") + blocked + QStringLiteral("/Plug-ins")},
      {"a failing command of the postflight",
       {one},
       "false\ntouch \"$TARGET_DIR/postflight ran\"\n",
       QStringLiteral("a step failed (status 1): false")},
      {"an exit from the postflight", {one}, "exit 0\n", QStringLiteral("the installation was undone")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The text of postflight.sh is copied into the generated script, so it has to be in place
    // before generate() is called.
    writeFile(resources() + QStringLiteral("/postflight.sh"), c.postflight);
    ASSERT_TRUE(generate({{QStringLiteral("ProductID"), QStringLiteral("t.Undo")},
                          {QStringLiteral("InstallExtra"), QVariantList{extra}},
                          {QStringLiteral("CustomPostflight"), true}},
                         c.targets));
    const ScriptRunResult run = runStep(scriptPath(QStringLiteral("t.Undo")));
    EXPECT_FALSE(run.ok);
    // Holds for "exit 0" too: the step must not hand on the postflight's own zero as success.
    EXPECT_NE(run.errorNumber, 0);
    EXPECT_TRUE(run.errorMessage.contains(c.message)) << run.errorMessage.toStdString();
    EXPECT_EQ(tree(hosts()), before);
    // tree() compares names alone, so the content of the restored file needs this separate check.
    EXPECT_EQ(readFile(one + QStringLiteral("/ZoltImage8-PS.so")), QByteArray("an earlier copy"));
    // The marker would lie in the product folder, outside the tree compared above.
    EXPECT_FALSE(QFileInfo::exists(product() + QStringLiteral("/postflight ran")));
  }
}

// Under any umask the script's folder ends private: the step refuses a script others could change.
TEST_F(PostInstall, ScriptFolderIsMadePrivate) {
  const QString library = home() + QStringLiteral("/Library");
  // With this mask a folder asked for as 0777 would come out as 0775, writable by the group. The
  // mask belongs to the process, so it is put back right after the call, before the checks.
  const mode_t saved = ::umask(002);
  const QString madeNow = installer_utilities::readyPrivateFolder(library);
  ::umask(saved);
  // An empty text means success; otherwise the text is the reason for the failure.
  EXPECT_EQ(madeNow, QString());
  EXPECT_EQ(modeOf(library), 0700);
  // The first call made the folder; this one finds it already there with too wide a mode and has
  // to narrow it.
  ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0775), 0);
  EXPECT_EQ(installer_utilities::readyPrivateFolder(library), QString());
  EXPECT_EQ(modeOf(library), 0700);
  ASSERT_TRUE(generate({{QStringLiteral("ProductID"), QStringLiteral("t.Private")}}, {hosts()}));
  EXPECT_TRUE(runStep(scriptPath(QStringLiteral("t.Private"))).ok);

  const QString file = root() + QStringLiteral("/not a folder");
  writeFile(file, "x");
  EXPECT_EQ(installer_utilities::readyPrivateFolder(file), file + QStringLiteral(" is not a folder"));
  if (geteuid() == 0) { // only root can give a folder to another user
    const QString others = root() + QStringLiteral("/others");
    QDir().mkpath(others);
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), kNobody, kNobody), 0);
    ::chmod(QFile::encodeName(others).constData(), 0775);
    EXPECT_EQ(installer_utilities::readyPrivateFolder(others), others + QStringLiteral(" belongs to another user"));
    // Root could have changed the mode, so the unchanged 0775 shows that the owner is checked
    // before anything is altered.
    EXPECT_EQ(modeOf(others), 0775);
  }
}

TEST_F(PostInstall, GatherLogsPacksTheInstallLogsOntoTheDesktop) {
  // Two logs lie side by side, and the archive must pick up just the installer's own.
  writeFile(home() + QStringLiteral("/Library/Logs/ZoltImage8-Install.log"), "line\n");
  writeFile(home() + QStringLiteral("/Library/Logs/Other.log"), "not ours\n");
  DirectScriptRunner runner;
  // The script gets no arguments; the fixture's HOME leads it to the private logs, and the Desktop
  // folder does not exist beforehand.
  ASSERT_TRUE(runner.run(QString::fromUtf8(ZI_INSTALLER_PACKAGE_SOURCE) + QStringLiteral("/gatherlogs.sh"), {}).ok);
  const QString archive = home() + QStringLiteral("/Desktop/ZoltInstallLogs.tar.gz");
  const TaskResult list = runTask(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
  // The entry has no folder in front of its name, so unpacking the archive does not recreate the
  // home's folders.
  EXPECT_EQ(list.output, QByteArray("ZoltImage8-Install.log\n"));
}

} // namespace
