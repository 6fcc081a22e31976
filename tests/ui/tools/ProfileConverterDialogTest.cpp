// The profile converter over a tree of old-format, current, sample-less and corrupt profiles: the log,
// the files written, the same-folder confirmation, in-place samples, the forced run and Close mid-run.
#include "ui/tools/ProfileConverterDialog.h"

#include "ui/tools/BatchProfilerDialog.h"

#include "engine/foundation/Image.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/FileResult.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "tests/support/OldProfileFiles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/ui/FocusWalk.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/tools/BatchFixtures.h"
#include "tests/ui/tools/ToolsFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace batchtests;

namespace {

// The old formats' magic and scrambling key.
constexpr uint16_t kOldMagic = 41868;
constexpr uint8_t kOldKey = 0x33;

/// Too small to build from: its rebuild fails.
OldFileSample tinySample() {
  // Width and height agree with the data: 4 * 4 = 16 bytes in a plane. The file is therefore well
  // formed and gets past loading, and the failure comes at the rebuild, which is logged with a
  // message of its own.
  OldFileSample sample;
  sample.width = sample.height = 4;
  for (auto &plane : sample.planes)
    plane.assign(16, 100);
  return sample;
}

/// A current profile built from a flat patch, with its sample.
void buildFromFlatPatch(DeviceNoiseProfile &profile) {
  // The engine works on the caller's profile through a pointer, so the built values stay in
  // `profile` after the local engine is gone. The profile has to be attached before buildProfile
  // runs.
  NoiseEngine engine;
  engine.setProfile(&profile);
  Image patch;
  makeFlatPatchImage(patch, 64, 64, kSampleUInt8, 120.0f, 5.0f);
  engine.buildProfile(patch, true);
}

/// A current profile built from a flat patch, saved with its sample.
std::string currentProfileBytes(const QString &scratch) {
  // The bytes come by way of a real save to `scratch`, read back whole. The scratch file is left
  // behind, so the caller has to remove it.
  DeviceNoiseProfile profile;
  buildFromFlatPatch(profile);
  profile.saveToFile(scratch.toLocal8Bit().constData(), true);
  QFile file(scratch);
  file.open(QIODevice::ReadOnly);
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// What a load reported. `result` starts at -1 so that it cannot pass for the 0 of a successful
// load, and `rebuild` is true for a profile in an old format that still has to be converted.
struct Loaded {
  int result = -1;
  bool rebuild = false;
  bool sample = false;
};

// Loads into a fresh profile each time, so nothing of an earlier load can show through.
// loadFromFile fills `rebuild` by reference, and the sample flag is read from the profile
// afterwards.
Loaded loadProfile(const QString &path) {
  DeviceNoiseProfile profile;
  Loaded out;
  out.result = profile.loadFromFile(path.toLocal8Bit().constData(), out.rebuild);
  out.sample = profile.samplePresent != 0;
  return out;
}

// Fills a source tree with seven files, six of which a run should list: the one below `.svn` is
// there to be passed over. The destination starts empty, so whatever filesBelow finds there after
// a run was written by that run, links made by a test aside.
class ProfileConverter : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_sourceDir.isValid() && m_destDir.isValid());
    // Symbolic links in the temporary paths are resolved first, because the expected log lines are
    // built from these strings and compared character by character with what the dialog prints.
    m_source = QFileInfo(m_sourceDir.path()).canonicalFilePath();
    m_dest = QFileInfo(m_destDir.path()).canonicalFilePath();
    const OldFileSample noisy = noisyOldSample(), tiny = tinySample();
    ASSERT_TRUE(batchtests::writeFile(at("a-old.dnp"), oldProfileFile("502", kOldMagic, kOldKey, &noisy)));
    ASSERT_TRUE(batchtests::writeFile(at("b-current.dnp"), currentProfileBytes(m_dest + "/scratch.dnp")));
    // The scratch copy lay in the destination folder. Left there, it would turn up in the lists of
    // written files that the tests compare exactly.
    QFile::remove(m_dest + "/scratch.dnp");
    ASSERT_TRUE(batchtests::writeFile(at("c-nosample.dnp"), oldProfileFile("301", kOldMagic, kOldKey, nullptr)));
    ASSERT_TRUE(batchtests::writeFile(at("d-corrupt.dnp"), std::string("not a profile at all")));
    // If this folder were walked, the counters would read "1/7" instead of "1/6".
    ASSERT_TRUE(batchtests::writeFile(at(".svn/x.dnp"), oldProfileFile("502", kOldMagic, kOldKey, &noisy)));
    // The upper-case extension checks that profiles are found whatever the case of their suffix,
    // and that the written file keeps the name as it was.
    ASSERT_TRUE(batchtests::writeFile(at("cam1/shot.DNP"), oldProfileFile("20r", kOldMagic, kOldKey, &noisy)));
    ASSERT_TRUE(batchtests::writeFile(at("cam1/z-tiny.dnp"), oldProfileFile("502", kOldMagic, kOldKey, &tiny)));
    // Held by pointer so that the look set here lasts beyond SetUp, through the test body and
    // TearDown, until the fixture is destroyed.
    m_look.reset(new toolstests::LookScope(false));
  }
  // The key state is global. A test that sets it and then leaves early through a failed ASSERT
  // would otherwise turn the next test's run into a forced one.
  void TearDown() override { setCommandKeyPressedForTesting(false); }

  QString at(const QString &relative) const { return m_source + QLatin1Char('/') + relative; }

  /// One run from `source` to `destination`, the boxes answered by the recorder.
  QString run(ProfileConverterDialog &dialog, const QString &destination) {
    // Start becomes available once both folders are set. The slot is called directly and returns
    // when the run is over, so the text read after it is the complete log. Answers for message
    // boxes must be queued in the recorder before this call.
    dialog.sourceProfileDirEdit->setDir(m_source);
    dialog.destinationProfileDirEdit->setDir(destination);
    EXPECT_TRUE(dialog.startButton->isEnabled());
    dialog.onStartClicked();
    return dialog.logTextEdit->toPlainText();
  }

  QTemporaryDir m_sourceDir;
  QTemporaryDir m_destDir;
  QString m_source;
  QString m_dest;
  std::unique_ptr<toolstests::LookScope> m_look;
};

// Takes the expected message from a load of the same file, so the tests check that the dialog
// reports the loader's own result without fixing which error code that is.
QString corruptLoadText(const QString &path) {
  DeviceNoiseProfile profile;
  bool rebuild = false;
  return QString::fromStdString(
      profileLoadErrorMessage(std::string(), profile.loadFromFile(path.toLocal8Bit().constData(), rebuild)));
}

/// A run's whole log: its start and finish lines around the files' lines.
QString framedLog(const QStringList &fileLines) {
  // A file contributes three entries: its counter, its result and an empty line. The rules differ
  // in length, 39 dashes after the start line and 41 before the finish line, and the empty last
  // entry makes the joined text end in a line break.
  QStringList lines = {QStringLiteral("Profile conversion started"), QString(39, '-')};
  lines << fileLines << QString(41, '-') << QStringLiteral("Profile conversion finished") << QString();
  return lines.join('\n');
}

TEST_F(ProfileConverter, TheLogFilesAndProgressOfARun) {
  ModalRecorder recorder;
  ProfileConverterDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QLatin1String("Profile Converter"));
  EXPECT_FALSE(dialog.startButton->isEnabled());
  const QString log = run(dialog, m_dest);
  // The order is part of the check: a folder's own files come before its subfolders. Sorted by
  // plain path, "cam1" would fall between "c-nosample.dnp" and "d-corrupt.dnp"; here it comes
  // after both.
  const QStringList want = {"1/6",
                            at("a-old.dnp") + ": OK",
                            "",
                            "2/6",
                            at("b-current.dnp") + ": This profile does not need re-building.",
                            "",
                            "3/6",
                            at("c-nosample.dnp") + ": " +
                                QString::fromStdString(profileLoadErrorMessage(std::string(), 6)),
                            "",
                            "4/6",
                            at("d-corrupt.dnp") + ": " + corruptLoadText(at("d-corrupt.dnp")),
                            "",
                            "5/6",
                            at("cam1/shot.DNP") + ": OK",
                            "",
                            "6/6",
                            at("cam1/z-tiny.dnp") + ": An error occured during profile rebuilding.",
                            ""};
  EXPECT_EQ(log, framedLog(want));
  EXPECT_TRUE(recorder.boxes.empty());
  // Two of six files are written. The current profile is skipped rather than copied, the three
  // failures leave nothing behind, and the `cam1` subfolder is recreated below the destination.
  EXPECT_EQ(filesBelow(m_dest), (QStringList{"a-old.dnp", "cam1/shot.DNP"}));
  for (const QString &name : {QStringLiteral("a-old.dnp"), QStringLiteral("cam1/shot.DNP")}) {
    SCOPED_TRACE(name.toStdString());
    const Loaded loaded = loadProfile(m_dest + "/" + name);
    EXPECT_EQ(loaded.result, 0);
    EXPECT_FALSE(loaded.rebuild);
    EXPECT_TRUE(loaded.sample) << "StoreNModelImage is on";
  }
  // Five files of six give 5 * 100 / 6 = 83.3, shown as 83.
  EXPECT_EQ(dialog.progressBar->value(), 83) << "the failing last file leaves it below 100";
  EXPECT_TRUE(dialog.startButton->isEnabled());
}

// A source folder that anyone may have prepared: a link to "/" is not walked, a name that is not text is
// converted under its own bytes, and a link in the destination never carries a profile out of it.
TEST_F(ProfileConverter, AnUntrustedTreeIsConvertedInsideItsFolders) {
  ModalRecorder recorder;
  // Clears the listed files out of the tree, so that the total in the log counts just the two
  // profiles added below.
  for (const char *name : {"a-old.dnp", "b-current.dnp", "c-nosample.dnp", "d-corrupt.dnp", "cam1/shot.DNP",
                           "cam1/z-tiny.dnp"})
    ASSERT_TRUE(QFile::remove(at(name)));
  ASSERT_TRUE(QFile::link(QStringLiteral("/"), at("everything")));
  const OldFileSample noisy = noisyOldSample();
  const std::vector<uint8_t> old = oldProfileFile("502", kOldMagic, kOldKey, &noisy);
  const std::string source = QFile::encodeName(m_source).toStdString();
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so a QString could not carry this name
  // unchanged. That is why the file is written, and later looked up, through standard library
  // paths made of raw bytes.
  const std::string odd = "/bad\xff\xfe.dnp";
  {
    // The inner block closes the stream, so the profile is complete on disk before the run reads
    // it.
    std::ofstream out(source + odd, std::ios::binary);
    out.write(reinterpret_cast<const char *>(old.data()), std::streamsize(old.size()));
  }
  ASSERT_TRUE(batchtests::writeFile(at("linked.dnp"), old));
  QTemporaryDir victim;
  ASSERT_TRUE(batchtests::writeFile(victim.path() + "/secret.txt", std::string("keep me")));
  // The link has the name the converted "linked.dnp" would get, so a save that followed it would
  // overwrite the text file outside the destination.
  ASSERT_TRUE(QFile::link(victim.path() + "/secret.txt", m_dest + "/linked.dnp"));

  ProfileConverterDialog dialog(nullptr);
  const QString log = run(dialog, m_dest);
  EXPECT_TRUE(log.contains("1/2\n")) << log.toStdString();
  EXPECT_FALSE(log.contains("1/3")) << "nothing below the link to the root is listed";
  EXPECT_TRUE(std::filesystem::is_regular_file(QFile::encodeName(m_dest).toStdString() + odd)) << log.toStdString();
  // A failed save is logged under the destination path, whereas the load failures in the other
  // tests are logged under the source path.
  EXPECT_TRUE(log.contains(m_dest + "/linked.dnp: " +
                           QString::fromStdString(profileSaveErrorMessage(std::string(), kFileSaveLinkOutside))))
      << log.toStdString();
  QFile kept(victim.path() + "/secret.txt");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
}

TEST_F(ProfileConverter, TheSameFolderAsksInEverySpelling) {
  QDir().mkpath(m_dest);
  const QString link = m_dest + "/link";
  ASSERT_TRUE(QFile::link(m_source, link));
  // Four names for one folder: the path itself, a symbolic link to it, a "." step and a ".." step.
  // Comparing the strings would catch just the first. The last needs `cam1` to exist, which SetUp
  // sees to.
  const QString spellings[] = {m_source, link, m_source + "/./", m_source + "/cam1/.."};
  for (const QString &destination : spellings) {
    SCOPED_TRACE(destination.toStdString());
    ModalRecorder recorder;
    // Queued before the run, because the box appears inside onStartClicked and has to find its
    // answer waiting.
    recorder.queueButton(QMessageBox::No);
    ProfileConverterDialog dialog(nullptr);
    EXPECT_TRUE(run(dialog, destination).isEmpty()) << "No writes nothing and logs nothing";
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].message,
              "Selected destination folder is the same as the source folder.\nProfile Converter will overwrite old "
              "device noise profiles. Continue?");
    // The old file still asks for a rebuild, which shows that it was not overwritten after the No.
    EXPECT_TRUE(loadProfile(at("a-old.dnp")).rebuild);
  }
}

TEST_F(ProfileConverter, InPlaceRebuildsKeepTheSourcesSample) {
  struct Case {
    const char *name;
    bool forced;
    bool storeSamples;
  };
  // Two settings that drop the sample from profiles written elsewhere: the option switched off,
  // and a forced run even with the option on. In place, that would destroy the one copy of the
  // sample, so it has to survive both.
  const Case cases[] = {{"StoreNModelImage off", false, false}, {"forced", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const OldFileSample noisy = noisyOldSample();
    // The first case converts this file in place, so the second needs the old format written
    // afresh.
    ASSERT_TRUE(batchtests::writeFile(at("a-old.dnp"), oldProfileFile("502", kOldMagic, kOldKey, &noisy)));
    globalOptions->m_storeNoiseSamples = c.storeSamples;
    setCommandKeyPressedForTesting(c.forced);
    ModalRecorder recorder;
    recorder.queueButton(QMessageBox::Yes);
    ProfileConverterDialog dialog(nullptr);
    const QString log = run(dialog, m_source);
    setCommandKeyPressedForTesting(false);
    EXPECT_TRUE(log.contains(at("a-old.dnp") + ": OK")) << log.toStdString();
    const Loaded loaded = loadProfile(at("a-old.dnp"));
    EXPECT_EQ(loaded.result, 0);
    EXPECT_FALSE(loaded.rebuild);
    EXPECT_TRUE(loaded.sample);
    // In the first case this profile needs no rebuild; in the second the forced run rebuilds it.
    // Its sample has to be there either way.
    EXPECT_TRUE(loadProfile(at("b-current.dnp")).sample);
  }
  // TearDown resets just the command key, so the option is put back here for the tests that
  // follow, some of which expect stored samples.
  globalOptions->m_storeNoiseSamples = true;
}

TEST_F(ProfileConverter, AForcedRunRebuildsCurrentProfilesWithoutSample) {
  setCommandKeyPressedForTesting(true);
  ProfileConverterDialog dialog(nullptr);
  const QString log = run(dialog, m_dest);
  EXPECT_TRUE(log.contains(at("b-current.dnp") + ": OK")) << log.toStdString();
  // Compared with a normal run, the current profile is now written too. The file without a sample
  // and the tiny one are still missing, since forcing does not give them anything to build from.
  EXPECT_EQ(filesBelow(m_dest), (QStringList{"a-old.dnp", "b-current.dnp", "cam1/shot.DNP"}));
  for (const QString &name : filesBelow(m_dest)) {
    SCOPED_TRACE(name.toStdString());
    const Loaded loaded = loadProfile(m_dest + "/" + name);
    EXPECT_EQ(loaded.result, 0);
    EXPECT_FALSE(loaded.sample);
  }
  EXPECT_TRUE(loadProfile(at("b-current.dnp")).sample) << "the source stays as it was";
}

// A current profile whose noise values hold a NaN is damaged: a forced run reports it as unreadable
// and writes nothing for it, rather than rebuilding it and saving the NaN back.
TEST_F(ProfileConverter, AForcedRunReportsAProfileWithNaNNoiseValuesAndWritesNothing) {
  DeviceNoiseProfile damaged;
  buildFromFlatPatch(damaged);
  damaged.noiseSets[3].levelNoise(0) = std::nanf("");
  // The checksum is renewed after the edit, so the load cannot fail over a mismatch and the NaN
  // itself has to be what is noticed.
  damaged.updateChecksum();
  // The fixture's tree is replaced by an empty folder, which makes the damaged profile file 1 of 1
  // and lets the whole log be compared.
  QDir(m_source).removeRecursively();
  QDir().mkpath(m_source);
  ASSERT_EQ(damaged.saveToFile(at("nan.dnp").toLocal8Bit().constData(), true), 0);
  setCommandKeyPressedForTesting(true);
  ProfileConverterDialog dialog(nullptr);
  const QString log = run(dialog, m_dest);
  EXPECT_EQ(log, framedLog({"1/1", at("nan.dnp") + ": " + corruptLoadText(at("nan.dnp")), ""}));
  EXPECT_TRUE(filesBelow(m_dest).isEmpty());
}

TEST_F(ProfileConverter, CloseMidRunFinishesTheFileInHand) {
  // The click is queued from within a queued call, so it cannot arrive before the run has started:
  // nothing is delivered until onStartClicked itself lets events through.
  ProfileConverterDialog dialog(nullptr);
  // Delivered when the run lets events through before its second file.
  QMetaObject::invokeMethod(
      &dialog, [&dialog] { QMetaObject::invokeMethod(dialog.closeButton, "click", Qt::QueuedConnection); },
      Qt::QueuedConnection);
  const QString log = run(dialog, m_dest);
  const QStringList want = {"1/6",
                            at("a-old.dnp") + ": OK",
                            ""};
  // The file in hand gets its result, no "2/6" follows, and the finish lines still close the log.
  EXPECT_EQ(log, framedLog(want));
  EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
  EXPECT_EQ(filesBelow(m_dest), QStringList{"a-old.dnp"});
}

TEST(ProfileConverterEmpty, ASourceWithoutProfilesShowsTheBoxAndKeepsTheLog) {
  QTemporaryDir source, dest;
  ModalRecorder recorder;
  ProfileConverterDialog dialog(nullptr);
  // Text from before the run shows whether the log is cleared too early: with nothing to convert,
  // it has to stay.
  dialog.logTextEdit->setPlainText("earlier run");
  dialog.sourceProfileDirEdit->setDir(source.path() + "/missing");
  dialog.destinationProfileDirEdit->setDir(dest.path());
  dialog.onStartClicked();
  EXPECT_EQ(recorder.messages(), QStringList{"No device noise profiles found in the source folder."});
  EXPECT_EQ(dialog.logTextEdit->toPlainText(), QLatin1String("earlier run"));
}

// The two tool dialogs with folder fields: their focus chains are rings through every widget, and each
// field, button and box passes the focus on with Tab and Shift+Tab (a broken chain spins for good).
TEST(FolderFieldDialogs, FocusGoesRoundEveryWidget) {
  ModalRecorder recorder;
  ProfileConverterDialog converter(nullptr);
  BatchProfilerDialog batch(nullptr);
  batch.outputToSpecifiedFolderRB->click();
  for (QDialog *dialog : {static_cast<QDialog *>(&converter), static_cast<QDialog *>(&batch)}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    dialog->show();
    // Lets the pending show and layout events through, so that the chain is examined on a dialog
    // that is really up.
    QCoreApplication::processEvents();
    EXPECT_EQ(uitestsupport::brokenFocusChain(dialog).join(QLatin1Char(' ')).toStdString(), "");
    uitestsupport::HangWatchdog watchdog("a Tab in a tool dialog", 120);
    EXPECT_GE(uitestsupport::focusEachWidgetAndPressTab(dialog).size(), 4);
    // Checked a second time because moving the focus about must leave the ring whole. Comparing
    // the joined names with an empty string makes a failure print the widgets concerned.
    EXPECT_EQ(uitestsupport::brokenFocusChain(dialog).join(QLatin1Char(' ')).toStdString(), "");
    dialog->reject();
  }
}

} // namespace
