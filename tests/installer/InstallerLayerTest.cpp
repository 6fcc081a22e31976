// The installer layer: property lists, bundles, tasks and the privileged script runners.
#include "platform/installer/InstallerSection.h"
#include "platform/installer/InstallerServices.h"
#include "platform/installer/PrivilegedScriptRunner.h"
#include "platform/installer/PropertyList.h"
#include "platform/installer/TaskRunner.h"

#include "tests/installer/InstallerTestSupport.h"
#include "tests/support/HangGuard.h"

#include <QDateTime>
#include <QProcess>

namespace {

using InstallerLayer = InstallerFixture;

// Values picked because a careless writer or reader would change them. The integer is -(2^53 + 1),
// which a double cannot hold, so a detour through double would give back -9007199254740992. The
// data begins with a zero byte, so its length of 10 is passed explicitly; taken as a C string it
// would end up empty. The string holds XML's special characters, quotes and non-ASCII text, and
// the empty containers appear both in an array and in a dict.
QVariantMap everyType() {
  QVariantMap nested;
  nested.insert(QStringLiteral("empty string"), QString(""));
  nested.insert(QStringLiteral("empty list"), QVariantList());
  nested.insert(QStringLiteral("empty dict"), QVariantMap());
  QVariantMap map;
  map.insert(QStringLiteral("string"), QStringLiteral("Zolt Image 8 <&> \"quoted\" é ✓"));
  map.insert(QStringLiteral("true"), true);
  map.insert(QStringLiteral("false"), false);
  map.insert(QStringLiteral("integer"), qlonglong(-9007199254740993LL));
  map.insert(QStringLiteral("real"), 0.1);
  map.insert(QStringLiteral("date"), QDateTime(QDate(2026, 12, 17), QTime(8, 30, 5), Qt::UTC));
  map.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff binary", 10));
  map.insert(QStringLiteral("array"), QVariantList{QStringLiteral("a"), qlonglong(2), QVariantList{true}, nested});
  map.insert(QStringLiteral("dict"), nested);
  return map;
}

TEST_F(InstallerLayer, PropertyListOfEveryTypeReadsBackEqual) {
  const QString path = root() + QStringLiteral("/every.plist");
  ASSERT_TRUE(plist::writeFile(path, everyType()));
  QVariant back;
  ASSERT_TRUE(plist::readFile(path, &back));
  EXPECT_EQ(back.toMap(), everyType());
  // QVariant's == compares numbers of different types by value, so the map comparison alone would
  // accept an integer that came back as some other numeric type. These two checks pin the types
  // themselves.
  EXPECT_EQ(back.toMap().value(QStringLiteral("integer")).type(), QVariant::LongLong);
  EXPECT_EQ(back.toMap().value(QStringLiteral("real")).type(), QVariant::Double);
}

TEST_F(InstallerLayer, UnreadablePropertyLists) {
  const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  struct Case {
    const char *what;
    QByteArray bytes;
  };
  // Unless a case is about the wrapper itself, it starts from the valid head, so the one defect it
  // names is what the reader has to refuse.
  const Case cases[] = {
      {"binary list", QByteArray("bplist00\xd1\x01\x02", 11)},
      {"damaged xml", head + "<dict><key>a</key><string>x</dict></plist>"},
      {"truncated", head + "<dict><key>a</key>"},
      {"key without value", head + "<dict><key>a</key></dict></plist>"},
      {"unknown element", head + "<dict><key>a</key><uid>1</uid></dict></plist>"},
      {"bad integer", head + "<integer>12x</integer></plist>"},
      {"bad real", head + "<real>one</real></plist>"},
      {"bad date", head + "<date>yesterday</date></plist>"},
      {"bad data", head + "<data>!!!</data></plist>"},
      {"element in a string", head + "<string>a<b/></string></plist>"},
      {"two values", head + "<true/><false/></plist>"},
      {"no plist element", "<dict/>"},
      {"empty", ""},
      {"too deep", head + QByteArray("<array>").repeated(plist::kMaxPropertyListDepth + 1) +
                       QByteArray("</array>").repeated(plist::kMaxPropertyListDepth + 1) + "</plist>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The sentinel shows that a failed read leaves the caller's variable as it was, even when the
    // error comes after some elements have already been parsed, as in "truncated" or "two values".
    QVariant value = QStringLiteral("unchanged");
    EXPECT_FALSE(plist::read(c.bytes, &value));
    EXPECT_EQ(value, QVariant(QStringLiteral("unchanged")));
  }
  QVariant value;
  EXPECT_FALSE(plist::readFile(root() + QStringLiteral("/missing.plist"), &value));
  // The deepest nesting allowed still reads.
  const int depth = plist::kMaxPropertyListDepth - 1;
  // Opening and closing tags are repeated equally often, so the document is well formed and depth
  // is the only thing that could get it refused.
  EXPECT_TRUE(plist::read(
      head + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>", &value));
}

TEST_F(InstallerLayer, BundleResourcesStayInsideTheFolder) {
  writeFile(root() + QStringLiteral("/res/locations.sh"), "x");
  // This file really exists beside the bundle folder, so "../secret" below has to be refused for
  // where it lies and not because nothing is there.
  writeFile(root() + QStringLiteral("/secret"), "x");
  const Bundle bundle(root() + QStringLiteral("/res"));
  EXPECT_EQ(bundle.pathForResource(QStringLiteral("locations.sh")), root() + QStringLiteral("/res/locations.sh"));
  for (const char *name : {"../secret", "..", ".", "", "/etc/passwd", "missing.sh"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(bundle.pathForResource(QString::fromUtf8(name)).isEmpty());
  }
  EXPECT_TRUE(Bundle().pathForResource(QStringLiteral("locations.sh")).isEmpty());
}

// A pipe in a resource's place would block its reader for ever; a folder is no resource either.
TEST_F(InstallerLayer, OnlyRegularFilesAreResourcesAndPropertyLists) {
  const QString folder = root() + QStringLiteral("/res");
  // mkpath also creates the parent folder, which mkfifo needs on the next line.
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/folder.plist")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.plist")).constData(), 0644), 0);
  writeFile(folder + QStringLiteral("/real.plist"), "<plist version=\"1.0\"><dict/></plist>");
  // The first argument is the target, the second the new link. The link makes sure the file type
  // is judged after following it, since the link's own name and type say nothing about the pipe
  // behind it.
  ASSERT_TRUE(QFile::link(folder + QStringLiteral("/pipe.plist"), folder + QStringLiteral("/link-to-pipe.plist")));
  const Bundle bundle(folder);
  EXPECT_FALSE(bundle.pathForResource(QStringLiteral("real.plist")).isEmpty());
  for (const char *name : {"folder.plist", "pipe.plist", "link-to-pipe.plist"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(bundle.pathForResource(QString::fromUtf8(name)).isEmpty());
    QVariant value;
    EXPECT_FALSE(plist::readFile(folder + QLatin1Char('/') + QString::fromUtf8(name), &value)); // returns at once
  }
}

TEST_F(InstallerLayer, TaskGetsItsArgumentsAndInputUnparsed) {
  const QString script = root() + QStringLiteral("/echo.sh");
  // printf ends each argument with a bar, so the three arguments print as "a b|", "$(id)|" and
  // "|", and cat then appends the input. cat returns only at end of file, so runTask has to close
  // the script's input or the script would never reach its exit 4.
  writeFile(script, "#!/bin/bash\nprintf '%s|' \"$@\"\ncat\necho oops >&2\nexit 4\n", 0755);
  const TaskResult result = runTask(script, {QStringLiteral("a b"), QStringLiteral("$(id)"), QString()}, "input");
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.exitedNormally);
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.output, QByteArray("a b|$(id)||input"));
  EXPECT_EQ(result.errorOutput, QByteArray("oops\n"));
  EXPECT_FALSE(runTask(root() + QStringLiteral("/missing"), {}).started);
}

TEST_F(InstallerLayer, DirectRunnerPassesAnAwkwardScriptPathAsOneArgument) {
  const QString script = root() + QStringLiteral("/a dir/it's \"quoted\" $(x).sh");
  // With "one two" kept whole, printf writes "args=one two;"; split in two, it would reuse its
  // format and write "args=one;args=two;". The final exit 0 is needed because a false [ test would
  // otherwise leave status 1 as the script's result.
  writeFile(script, "printf 'args=%s;' \"$@\"\n[ \"$1\" = fail ] && { echo broken >&2; exit 9; }\nexit 0\n");
  DirectScriptRunner runner;
  ScriptRunResult ok = runner.run(script, {QStringLiteral("one two")});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.output, QStringLiteral("args=one two;"));
  EXPECT_EQ(ok.errorNumber, 0);
  ScriptRunResult failed = runner.run(script, {QStringLiteral("fail")});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.errorNumber, 9);
  // The script's exit status becomes the error number, and its error output becomes the message
  // without the newline echo adds.
  EXPECT_EQ(failed.errorMessage, QStringLiteral("broken"));
}

TEST_F(InstallerLayer, PkexecRunnerAnswers) {
  // A fake pkexec first on PATH: it records its arguments and exits with the status it is told.
  const QString bin = root() + QStringLiteral("/bin");
  // Status 0 makes the fake run the command it was given, so the script's real output comes back;
  // any other status refuses without running it.
  writeFile(bin + QStringLiteral("/pkexec"),
            "#!/bin/bash\nprintf '%s\\n' \"$@\" > \"$FAKE_PKEXEC_ARGS\"\n"
            "[ \"$FAKE_PKEXEC_STATUS\" = 0 ] && exec \"$@\"\necho \"fake pkexec refused\" >&2\n"
            "exit \"$FAKE_PKEXEC_STATUS\"\n",
            0755);
  const QString script = root() + QStringLiteral("/step one.sh");
  writeFile(script, "echo ran \"$1\"\n");
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
  qputenv("FAKE_PKEXEC_ARGS", QFile::encodeName(root() + QStringLiteral("/args")));
  struct Case {
    const char *status;
    bool ok;
    int errorNumber;
    const char *errorMessage;
  };
  // 126 is what pkexec returns when the user dismisses the authentication dialog; the runner
  // reports it as -128, while 127 passes through unchanged.
  const Case cases[] = {
      {"0", true, 0, ""}, {"126", false, -128, "fake pkexec refused"}, {"127", false, 127, "fake pkexec refused"}};
  PkexecScriptRunner runner;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    qputenv("FAKE_PKEXEC_STATUS", c.status);
    const ScriptRunResult result = runner.run(script, {QStringLiteral("x y")});
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.errorNumber, c.errorNumber);
    EXPECT_EQ(result.errorMessage, QString::fromUtf8(c.errorMessage));
    // One argument per line: the interpreter, the script path with its blank, then "x y" still in
    // one piece. The fake overwrites the file on each run, so this always shows the current case.
    EXPECT_EQ(readFile(root() + QStringLiteral("/args")), "/bin/bash\n" + QFile::encodeName(script) + "\nx y\n");
    if (c.ok) {
      EXPECT_EQ(result.output, QStringLiteral("ran x y\n"));
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise find the fake.
  // The loop uses EXPECT and not ASSERT, which would return before this line.
  qputenv("PATH", savedPath);
}

// The kernel cuts a process's comm to 15 bytes; the names are the programs' whole file names.
TEST_F(InstallerLayer, RunningApplicationsAreNamedByTheirPrograms) {
  // This name has 18 characters, so one taken from comm would be "InstallerLayerT" and not match.
  EXPECT_TRUE(ProcRunningApplications().names().contains(QStringLiteral("InstallerLayerTest")));
  EXPECT_EQ(&currentRunningApplications(), &currentRunningApplications());
  const QString program = root() + QStringLiteral("/Host Editor 2024"); // 16 bytes
  // A copy and not a symbolic link, because /proc/<pid>/exe leads to the file really executed and
  // would name sleep's own binary.
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
  QProcess editor;
  editor.start(program, {QStringLiteral("30")});
  ASSERT_TRUE(editor.waitForStarted(kHangGuardMs));
  const QString folder = QStringLiteral("/proc/") + QString::number(editor.processId());
  EXPECT_EQ(ProcRunningApplications::nameOf(folder), QStringLiteral("Host Editor 2024"));
  EXPECT_TRUE(ProcRunningApplications().names().contains(QStringLiteral("Host Editor 2024")));
  editor.kill();
  // Waiting after the kill reaps the child, so it is gone before the QProcess is destroyed.
  editor.waitForFinished(kHangGuardMs);
  // Where exe cannot be read (another user's process): the first word of cmdline, then comm.
  struct Case {
    const char *what;
    QByteArray cmdline; // empty: no file
    QString name;
  };
  // Words in cmdline end with a zero byte, not a blank: cutting at a blank would give
  // "/Applications/Host". The length of 60 counts the 59 bytes written out plus the literal's own
  // terminator. The comm text is shorter than the full name, so the result shows which source was
  // used.
  const Case cases[] = {
      {"path with blanks", QByteArray("/Applications/Host Editor 2024/Host Editor 2024\0--open\0a b\0", 60),
       QStringLiteral("Host Editor 2024")},
      {"no cmdline", QByteArray(), QStringLiteral("Host Editor 20")},
      {"empty cmdline (a kernel thread)", QByteArray("\0", 1), QStringLiteral("Host Editor 20")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so no cmdline is left over from the one before, and none of
    // them holds an exe, which forces the fallback.
    const QString fake = root() + QStringLiteral("/proc/") + QString::fromUtf8(c.what);
    writeFile(fake + QStringLiteral("/comm"), "Host Editor 20\n");
    // A single zero byte is not an empty array, so the kernel thread case does get a cmdline file,
    // one whose first word is empty.
    if (!c.cmdline.isEmpty()) {
      writeFile(fake + QStringLiteral("/cmdline"), c.cmdline);
    }
    EXPECT_EQ(ProcRunningApplications::nameOf(fake), c.name);
  }
}

} // namespace
