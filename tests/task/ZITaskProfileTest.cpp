// ZITask profile operations: the notification of each, device texts, equalizer edits, variants.
#include "task/ZITask.h"

#include "host/core/StringConversion.h"
#include "tests/support/OldProfileFiles.h"
#include "tests/task/ZITaskFixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

/// A built profile with its noise sample, made once (building takes a while under the sanitizers).
const DeviceNoiseProfile &sharedBuiltProfile() {
  // The static local runs this lambda once, on the first call, and later calls return the same
  // object. The pointer is never deleted, so the profile stays valid until the program ends.
  static const DeviceNoiseProfile *const made = [] {
    auto *profile = new DeviceNoiseProfile();
    makeBuiltProfile(*profile);
    return profile;
  }();
  return *made;
}

// Each test gets a new temporary folder holding a valid built profile under good.dnp;
// QTemporaryDir removes the folder together with the fixture.
class ZITaskProfile : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a profile
    // that could not be built.
    ASSERT_NE(sharedBuiltProfile().built, 0);
    goodFile = dir.filePath("good.dnp");
    ASSERT_EQ(sharedBuiltProfile().saveToFile(pathToStdString(goodFile).c_str(), true), 0);
  }
  QTemporaryDir dir;
  QString goodFile;
};

TEST_F(ZITaskProfile, EachOperationNotifiesItsFacts) {
  // The file exists and can be read but is no profile, so its load must return a code above 1; 1
  // itself stands for the missing file.
  const QString garbage = dir.filePath("garbage.dnp");
  ASSERT_TRUE(writeFile(garbage, std::string(300, 'z')));
  const QString saved = dir.filePath("saved.dnp");
  // The parent folders do not exist, so the file cannot be opened for writing and the save must
  // fail without a notification.
  const QString unwritable = dir.filePath("no/such/folder/x.dnp");
  const QString exifOut = dir.filePath("exif.bin");
  using Op = std::function<void(ZITask &)>;
  const Op none = [](ZITask &) {};
  // The setups write the fields directly instead of calling task methods, so a row starts from a
  // known modified flag and name.
  const Op modified = [](ZITask &t) { t.profileModified = true; };
  const Op namedModified = [](ZITask &t) {
    t.profileFileName = "a.dnp";
    t.profileModified = true;
  };
  // The fourth digit in expected says that the modified flag changed, not what it is now. "load"
  // starts and ends unmodified and gives 0, while "load quiet" goes from true to false and gives
  // 1. "undo measurement" starts modified and stays so, which gives 0 again. A failed load still
  // reports data and loaded, but not a new name, because the old name is kept.
  struct Row {
    const char *name;
    Op setup;
    Op op;
    Names expected;
    QString fileName;
    bool modifiedAfter;
  };
  // Facts: data, name, loaded, modified flag, device name/mode.
  const Row rows[] = {
      {"load",
       none,
       [&](ZITask &t) { EXPECT_EQ(t.loadProfile(goodFile, false), 0); },
       {"profile 1 1 1 0 1"},
       goodFile,
       false},
      {"load quiet",
       modified,
       [&](ZITask &t) { EXPECT_EQ(t.loadProfile(goodFile, true), 0); },
       {"profile 1 1 1 1 0"},
       goodFile,
       false},
      {"load missing",
       none,
       [&](ZITask &t) { EXPECT_EQ(t.loadProfile(dir.filePath("missing.dnp"), false), 1); },
       {"profile 1 0 1 0 0"},
       "Custom profile",
       false},
      {"load garbage",
       modified,
       [&](ZITask &t) { EXPECT_GT(t.loadProfile(garbage, false), 1); },
       {"profile 1 0 1 0 0"},
       "Custom profile",
       true},
      {"save", modified, [&](ZITask &t) { EXPECT_EQ(t.saveProfile(saved), 0); }, {"profile 0 1 0 1 0"}, saved, false},
      {"save fails", modified, [&](ZITask &t) { EXPECT_NE(t.saveProfile(unwritable), 0); }, {}, "Custom profile", true},
      {"set profile",
       modified,
       [&](ZITask &t) { t.setProfile(sharedBuiltProfile(), "given.dnp"); },
       {"profile 1 1 0 1 1"},
       "given.dnp",
       false},
      {"same file name", none, [&](ZITask &t) { t.setProfileFileName("Custom profile"); }, {}, "Custom profile", false},
      {"new file name",
       modified,
       [&](ZITask &t) { t.setProfileFileName("b.dnp"); },
       {"profile 0 1 0 0 0"},
       "b.dnp",
       true},
      {"save exif", none, [&](ZITask &t) { t.saveProfileExifToFile(exifOut); }, {}, "Custom profile", false},
      {"device name mode",
       none,
       [&](ZITask &t) { t.updateProfileDevNameMode(); },
       {"profile 0 0 0 1 1"},
       "Custom profile",
       true},
      {"new profile",
       namedModified,
       [&](ZITask &t) { t.newProfile(); },
       {"profile 1 1 0 1 1"},
       "Custom profile",
       false},
      {"reset equalizer", none, [&](ZITask &t) { t.resetEqualizer(); }, {"profile 1 0 0 1 0"}, "Custom profile", true},
      {"auto complete", none, [&](ZITask &t) { t.autoComplete(); }, {"profile 1 0 0 1 0"}, "Custom profile", true},
      {"undo measurement",
       modified,
       [&](ZITask &t) { t.undoLastMeasurement(); },
       {"profile 1 0 0 0 0"},
       "Custom profile",
       true},
      {"device name",
       none,
       [&](ZITask &t) { t.setProfileDeviceName("Cam"); },
       {"profile 0 0 0 1 1"},
       "Custom profile",
       true},
      {"device mode",
       none,
       [&](ZITask &t) { t.setProfileDeviceMode("ISO 400"); },
       {"profile 0 0 0 1 1"},
       "Custom profile",
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ZITask task;
    row.setup(task);
    // The log is attached after the setup, so what it holds comes from the operation under test
    // alone.
    TaskSignalLog log(task);
    row.op(task);
    // Comparing the whole list also catches a second or surplus notification, not just a missing
    // one.
    EXPECT_EQ(log.take(), row.expected);
    EXPECT_EQ(task.profileFileName, row.fileName);
    EXPECT_EQ(task.profileModified, row.modifiedAfter);
  }
}

TEST_F(ZITaskProfile, LoadTakesTheFileAndClearsPendingSteps) {
  ZITask task;
  // All three flags start true, so the false values checked below can only come from the load.
  task.pendingAutoProfile = task.pendingAutoFineTune = task.pendingSmartProfile = true;
  ASSERT_EQ(task.loadProfile(goodFile, false), 0);
  EXPECT_NE(task.profile->built, 0);
  // The comparison is byte for byte: the noise sets must survive the trip through the file
  // exactly, not just approximately.
  EXPECT_EQ(std::memcmp(task.profile->noiseSets, sharedBuiltProfile().noiseSets, sizeof task.profile->noiseSets), 0);
  EXPECT_FALSE(task.pendingAutoProfile);
  EXPECT_FALSE(task.pendingAutoFineTune);
  EXPECT_FALSE(task.pendingSmartProfile);
  // A new profile is not built, so pending steps set afterwards stay.
  task.newProfile();
  task.pendingAutoProfile = true;
  // The reset reports changed profile data just as a load does, but the profile is unbuilt here,
  // so the flag must survive the notification.
  task.resetEqualizer();
  EXPECT_TRUE(task.pendingAutoProfile);
}

// Two old files differ in their sample only: one is large enough to rebuild from, the other is
// not. The first load is checked against a rebuild made directly with the engine, the second
// against a cleared profile.
TEST_F(ZITaskProfile, OldFilesAreRebuiltFromTheirSampleOrClearedWith6) {
  Image image;
  makeFlatPatchImage(image, 64, 64, kSampleUInt8, 100.0f, 6.0f, 4);
  // Each plane takes 64 * 64 = 4096 samples of the 8-bit image, which matches the width and height
  // set here.
  OldFileSample noisy;
  noisy.width = noisy.height = 64;
  for (int p = 0; p < 3; ++p)
    noisy.planes[p].assign(image.planes[p], image.planes[p] + 64 * 64);
  OldFileSample tiny; // under the 32 x 32 a profile can be built from
  tiny.width = tiny.height = 4;
  for (auto &plane : tiny.planes)
    plane.assign(16, 100);
  // A failed ASSERT returns from this lambda only, not from the test. The QFile is closed when the
  // lambda ends, so the bytes are on disk before a load reads them.
  auto write = [&](const QString &path, const OldFileSample &sample) {
    const std::vector<uint8_t> bytes = oldProfileFile("502", 41868, 0x33, &sample);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
  };
  const QString good = dir.filePath("old.dnp"), bad = dir.filePath("old-tiny.dnp");
  write(good, noisy);
  write(bad, tiny);

  // The same rebuild done by hand: the task's profile must match it.
  DeviceNoiseProfile direct;
  // The load returns 0 although the profile is not usable yet: rebuild set to true together with
  // built at 0 tells the caller that the noise sets must still be computed from the sample.
  bool rebuild = false;
  ASSERT_EQ(direct.loadFromFile(pathToStdString(good).c_str(), rebuild), 0);
  ASSERT_TRUE(rebuild);
  ASSERT_EQ(direct.built, 0);
  NoiseEngine engine;
  // The engine works on direct through this pointer, so the profile has to be set before the
  // rebuild and the result appears in direct itself.
  engine.setProfile(&direct);
  ASSERT_TRUE(engine.rebuildProfile());

  ZITask task;
  ASSERT_EQ(task.loadProfile(good, false), 0);
  EXPECT_NE(task.profile->built, 0);
  EXPECT_EQ(task.profileFileName, good);
  EXPECT_STREQ(task.profile->deviceName, "Old");
  // An exact match shows that the task takes the same path as the rebuild by hand, with no extra
  // step that alters the noise sets.
  EXPECT_EQ(std::memcmp(task.profile->noiseSets, direct.noiseSets, sizeof direct.noiseSets), 0);

  // The file can be read, but its 4 x 4 sample is too small, so the load returns 6. By then the
  // former profile is gone: what remains is unbuilt and has no sample.
  EXPECT_EQ(task.loadProfile(bad, false), 6);
  EXPECT_EQ(task.profile->built, 0);
  EXPECT_EQ(task.profile->samplePresent, 0);
  // The name still belongs to the earlier good load, since a failed load does not replace it.
  EXPECT_EQ(task.profileFileName, good);
}

TEST_F(ZITaskProfile, SaveStoresTheSampleExactlyWhenAsked) {
  OptionsScope scope;
  for (bool store : {true, false}) {
    SCOPED_TRACE(store);
    // The option is set before the task is made and saved, so it holds for the whole pass.
    scope.options.m_storeNoiseSamples = store;
    ZITask task;
    task.setProfile(sharedBuiltProfile(), "x.dnp");
    // Without this check the pass with store false would succeed even if setProfile had lost the
    // sample; here the sample is in memory and must be left out of the file.
    ASSERT_NE(task.profile->samplePresent, 0);
    const QString path = dir.filePath(store ? "with.dnp" : "without.dnp");
    ASSERT_EQ(task.saveProfile(path), 0);
    DeviceNoiseProfile back;
    bool rebuild = false;
    ASSERT_EQ(back.loadFromFile(pathToStdString(path).c_str(), rebuild), 0);
    // The file is read into a fresh profile, so samplePresent reflects what was written and not
    // what the task still holds.
    EXPECT_EQ(back.samplePresent != 0, store);
  }
}

TEST(ZITaskDeviceText, CutsAtTheLastWholeCharacter) {
  // bytes is the stored length in UTF-8 without the terminator. The limit is 50 bytes for the name
  // and 500 for the mode, and mode selects the field under test.
  struct Case {
    const char *name;
    QString text;
    bool mode;
    size_t bytes;
  };
  const QString e = QString::fromUtf8("\xc3\xa9");        // 2 bytes
  const QString euro = QString::fromUtf8("\xe2\x82\xac"); // 3 bytes
  // 49 letters plus a 2-byte character need 51 bytes, so that character is dropped whole and 49
  // remain; with 48 letters it fits exactly at 50. 17 euro signs need 51 bytes, so 16 are kept,
  // which is 48 bytes. For the mode, 499 + 3 = 502 exceeds 500 and again only the letters stay.
  const Case cases[] = {
      {"49 + e-acute", QString(49, 'a') + e, false, 49},
      {"48 + e-acute", QString(48, 'a') + e, false, 50},
      {"60 ascii", QString(60, 'a'), false, 50},
      {"30 e-acute", QString(30, e.at(0)), false, 50},
      {"17 euro", QString(17, euro.at(0)), false, 48},
      {"short", QString("Cam 5"), false, 5},
      {"mode 499 + euro", QString(499, 'b') + euro, true, 499},
      {"mode 600 ascii", QString(600, 'b'), true, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZITask task;
    // Both fields are filled with a non-zero byte first, so a terminator found later must have
    // been written by the setter.
    std::memset(task.profile->deviceName, 'x', sizeof task.profile->deviceName);
    std::memset(task.profile->deviceMode, 'x', sizeof task.profile->deviceMode);
    if (c.mode)
      task.setProfileDeviceMode(c.text);
    else
      task.setProfileDeviceName(c.text);
    const char *field = c.mode ? task.profile->deviceMode : task.profile->deviceName;
    const size_t size = c.mode ? sizeof task.profile->deviceMode : sizeof task.profile->deviceName;
    // The length is bounded by the field size, so a missing terminator gives a wrong count instead
    // of a read past the field.
    const size_t length = boundedStrLen(field, size);
    EXPECT_EQ(length, c.bytes);
    // This holds for short texts too: after "Cam 5" the last byte must be zero, although it was
    // 'x' before the call.
    EXPECT_EQ(field[size - 1], '\0');
    // Whole characters only: the stored bytes decode back to a prefix of the text.
    const QString back = QString::fromUtf8(field, int(length));
    EXPECT_TRUE(c.text.startsWith(back));
    // A character cut in half would decode to a replacement character, which takes 3 bytes when
    // encoded again, so the sizes would no longer agree.
    EXPECT_EQ(back.toUtf8().size(), int(length));
  }
}

TEST(ZITaskDeviceText, PrefixLengthOfBrokenText) {
  // Continuation bytes without a lead byte are not UTF-8: the plain cut applies.
  const std::string broken(10, '\x80');
  // Stepping back to a character start would find none and end at 0; the result is the limit of 6
  // instead, so broken text is still stored.
  EXPECT_EQ(utf8PrefixLength(broken.data(), broken.size(), 6), 6u);
  // Text shorter than the limit is returned at its full length.
  EXPECT_EQ(utf8PrefixLength("abc", 3, 6), 3u);
  // The first character takes 4 bytes and the limit is 3, so not even one whole character fits and
  // the length is 0.
  EXPECT_EQ(utf8PrefixLength("\xf0\x9f\x98\x80z", 5, 3), 0u);
}

TEST(ZITaskEqualizer, OpenEditNotifiesOnceAtItsEnd) {
  ZITask task;
  TaskSignalLog log(task);
  task.beginEqualizerChange();
  // The cells written are (0, 2), (1, 3) and (2, 4), all while the edit is open; the last of them
  // is read back below.
  for (int k = 0; k < 3; ++k)
    ASSERT_NE(task.setEqualizerValue(k, k + 2, false, false, false, 1.5f), nullptr);
  EXPECT_TRUE(log.names.empty());
  // The three values are reported as one change, at the moment the edit closes.
  task.endEqualizerChange(true);
  EXPECT_EQ(log.take(), (Names{"profile 1 0 0 1 0"}));
  EXPECT_FLOAT_EQ(task.profile->levels.live[2][4].value, 1.5f);

  task.profileModified = false;
  // Edits nest through a depth counter: two begins give 2, the first end lowers it to 1 and stays
  // silent despite its true, and the second end reaches 0. Only the argument of the end that
  // closes the outermost edit decides, and that is false here, so nothing is sent.
  task.beginEqualizerChange();
  task.beginEqualizerChange();
  task.setEqualizerValue(0, 0, false, false, false, 2.0f);
  task.endEqualizerChange(true); // still one edit open
  task.endEqualizerChange(false);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(task.equalizerEditDepth, 0);
  // An end without a matching begin must be ignored, even when it asks for a notification.
  task.endEqualizerChange(true); // no edit open: nothing
  EXPECT_TRUE(log.take().empty());

  // Outside an edit every value notifies.
  task.setEqualizerValue(1, 8, false, false, false, 0.5f);
  EXPECT_EQ(log.take(), (Names{"profile 1 0 0 1 0"}));
  EXPECT_TRUE(task.profileModified);
}

TEST(ZITaskEqualizer, FlagBytesAndBadIndices) {
  ZITask task;
  struct Case {
    bool a, b, c;
    uint8_t byte28, byte29, byte30;
  };
  // The flags are not stored in argument order: the second one lands in byte 30 and the third in
  // byte 29. Setting one flag per case makes a swap visible.
  const Case cases[] = {{true, false, false, 1, 0, 0}, {false, true, false, 0, 0, 1}, {false, false, true, 0, 1, 0}};
  for (const Case &c : cases) {
    // The same cell is written in each case, so the flag of the case before must be reset to 0 and
    // not merely left alone.
    LevelMeasurement *record = task.setEqualizerValue(1, 3, c.a, c.b, c.c, 0.75f);
    // The returned pointer refers to the cell inside the profile, not to a copy.
    ASSERT_EQ(record, &task.profile->levels.live[1][3]);
    const auto *bytes = reinterpret_cast<const uint8_t *>(record);
    EXPECT_EQ(bytes[28], c.byte28);
    EXPECT_EQ(bytes[29], c.byte29);
    EXPECT_EQ(bytes[30], c.byte30);
    EXPECT_FLOAT_EQ(record->value, 0.75f);
    for (float f : record->factors)
      EXPECT_FLOAT_EQ(f, 1.0f);
    // A value set by hand does not count as measured, and the factors go back to 1.
    EXPECT_EQ(record->measured, 0u);
  }
  task.profileModified = false;
  LevelMeasurements before;
  // memcpy also copies padding bytes, which a plain assignment need not do; the memcmp below
  // compares them as well.
  std::memcpy(&before, &task.profile->levels, sizeof before);
  TaskSignalLog log(task);
  // Valid indices are 0 to 2 and 0 to 8, so 3 and 9 are the first values past each end. A bad pair
  // returns null and changes neither the levels nor the modified flag.
  const int bad[][2] = {{3, 0}, {-1, 0}, {0, 9}, {0, -1}, {1000, 1000}};
  for (const auto &b : bad) {
    // The label joins both indices into one number: {3, 0} shows as 300 and {0, -1} as -1.
    SCOPED_TRACE(b[0] * 100 + b[1]);
    EXPECT_EQ(task.setEqualizerValue(b[0], b[1], true, true, true, 9.0f), nullptr);
  }
  EXPECT_EQ(std::memcmp(&before, &task.profile->levels, sizeof before), 0);
  EXPECT_TRUE(log.names.empty());
  EXPECT_FALSE(task.profileModified);
}

/// After every variant operation the engine reads the current variant's record.
void expectBound(const ZITask &task) {
  // Index and pointer describe the same choice and must change together; removing a variant moves
  // later ones down, so a pointer left as it was could refer to the wrong slot.
  EXPECT_EQ(task.currentVariant, &task.variants[task.currentVariantIndex]);
  // The engine holds the address of the record inside the variant, so it must be bound again
  // whenever another variant becomes current.
  EXPECT_EQ(task.engine->filterParameters, &task.currentVariant->params());
}

// The added variant becomes the current one, so a series of calls also moves the current and
// previous indices along.
void addNumbered(ZITask &task, int number) {
  PresetVariant v;
  v.setNumber(number);
  task.addPresetVariant(v, false);
}

TEST(ZITaskVariants, OperationTable) {
  // numbers lists the variants in slot order, which shows what was removed and what moved. A
  // previous of -1 means there is none. In expected, "activated 0 1" names the old index and then
  // the new one.
  struct Row {
    const char *name;
    std::function<void(ZITask &)> setup;
    std::function<void(ZITask &)> op;
    Names expected;
    int count, current, previous;
    std::vector<int> numbers;
  };
  auto three = [](ZITask &t) { // numbers 1, 2, 3; current 2 (index 2), previous 1
    t.variants[0].setNumber(1);
    addNumbered(t, 2);
    addNumbered(t, 3);
  };
  const Row rows[] = {
      {"add",
       [](ZITask &) {},
       [](ZITask &t) { addNumbered(t, 2); },
       {"added 1", "preset 1 1 0 1", "history", "activated 0 1"},
       2,
       1,
       0,
       {1, 2}},
      {"fifth add",
       [](ZITask &t) {
         // Together with the initial variant this gives four, the most a task holds. The fifth add
         // is dropped silently and leaves the indices alone.
         for (int n = 2; n <= 4; ++n)
           addNumbered(t, n);
       },
       [](ZITask &t) { addNumbered(t, 5); },
       {},
       4,
       3,
       2,
       {1, 2, 3, 4}},
      {"add loaded",
       [](ZITask &) {},
       [](ZITask &t) {
         // The number of a new variant is 1, and adding it does not renumber, so two variants may
         // share a number. The third digit of the preset entry marks the loaded case.
         PresetVariant v;
         t.addPresetVariant(v, true);
       },
       {"added 1", "preset 1 1 1 1", "history", "activated 0 1"},
       2,
       1,
       0,
       {1, 1}},
      {"activate",
       three,
       [](ZITask &t) { t.activatePresetVariant(0, false); },
       {"preset 1 1 0 1", "history", "activated 2 0"},
       3,
       0,
       2,
       {1, 2, 3}},
      {"activate out of range",
       three,
       [](ZITask &t) {
         // Index 3 is one past the three variants in use; it and -1 must be ignored without a
         // notification.
         t.activatePresetVariant(3, false);
         t.activatePresetVariant(-1, false);
       },
       {},
       3,
       2,
       1,
       {1, 2, 3}},
      {"remove current 0 of two",
       [](ZITask &t) {
         // When the current variant is removed, a neighbour is activated first and the removal
         // follows. Here 1 becomes current, then slot 0 goes and that variant moves down to index
         // 0. The previous index pointed at the removed slot and becomes -1.
         t.variants[0].setNumber(1);
         addNumbered(t, 2);
         t.activatePresetVariant(0, false);
       },
       [](ZITask &t) { t.removePresetVariant(0); },
       {"preset 1 1 0 1", "history", "activated 0 1", "removed 0"},
       1,
       0,
       -1,
       {2}},
      {"remove current last of three",
       three,
       [](ZITask &t) { t.removePresetVariant(2); },
       {"preset 1 1 0 1", "history", "activated 2 1", "removed 2"},
       2,
       1,
       -1,
       {1, 2}},
      {"remove below current", three, [](ZITask &t) { t.removePresetVariant(0); }, {"removed 0"}, 2, 1, 0, {2, 3}},
      {"remove previous", three, [](ZITask &t) { t.removePresetVariant(1); }, {"removed 1"}, 2, 1, -1, {1, 3}},
      {"remove above current",
       [&](ZITask &t) {
         // This leaves current at 0 and previous at 2. Removing slot 1 does not touch the current
         // variant, but the previous one moves down, so its index must become 1.
         three(t);
         t.activatePresetVariant(0, false);
       },
       [](ZITask &t) { t.removePresetVariant(1); },
       {"removed 1"},
       2,
       0,
       1,
       {1, 3}},
      {"remove out of range",
       three,
       [](ZITask &t) {
         t.removePresetVariant(3);
         t.removePresetVariant(-1);
       },
       {},
       3,
       2,
       1,
       {1, 2, 3}},
      {"remove the last one", [](ZITask &) {}, [](ZITask &t) { t.removePresetVariant(0); }, {}, 1, 0, -1, {1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ZITask task;
    row.setup(task);
    // The binding is checked before the operation too, so a mismatch afterwards can be put down to
    // the operation itself.
    expectBound(task);
    TaskSignalLog log(task);
    row.op(task);
    EXPECT_EQ(log.take(), row.expected);
    EXPECT_EQ(task.variantCount, row.count);
    EXPECT_EQ(task.currentVariantIndex, row.current);
    EXPECT_EQ(task.previousVariantIndex, row.previous);
    std::vector<int> numbers;
    // Only the first variantCount slots are in use, so the rest are not looked at.
    for (int k = 0; k < task.variantCount; ++k)
      numbers.push_back(task.variants[k].number());
    EXPECT_EQ(numbers, row.numbers);
    expectBound(task);
  }
}

TEST(ZITaskVariants, ActivationTakesSharedFieldsAndOnlyTheCurrentVariantSpeaks) {
  ZITask task;
  addNumbered(task, 2);
  task.activatePresetVariant(0, false);
  auto byteOf = [&](int variant, int at) {
    return reinterpret_cast<const uint8_t *>(&task.variants[variant].params())[at];
  };
  // The byte is read before the activation, so the later check shows that variant 1 kept its own
  // value.
  const uint8_t other4 = byteOf(1, 4);
  // The edits go into a copy and come back through setParams, so the variant sees them as a
  // regular change.
  UserFilterParameters record = task.variants[0].params();
  auto *bytes = reinterpret_cast<uint8_t *>(&record);
  // XOR with a non-zero constant guarantees a value different from the old one, whatever that was.
  bytes[172] = uint8_t(bytes[172] ^ 0x5a); // a field all variants share
  bytes[4] = uint8_t(bytes[4] ^ 0x5a);     // a field of the noise-filter group
  task.variants[0].setParams(record, true);

  TaskSignalLog log(task);
  UserFilterParameters edit = task.variants[1].params();
  reinterpret_cast<uint8_t *>(&edit)[5] ^= 0x11;
  task.variants[1].setParams(edit, false); // not current: the task stays silent
  EXPECT_TRUE(log.only("preset").empty());

  // Activation carries the shared fields of the outgoing variant into the new one, while the
  // noise-filter group stays with its variant: byte 172 follows variant 0 and byte 4 does not.
  task.activatePresetVariant(1, false);
  EXPECT_EQ(byteOf(1, 172), bytes[172]);
  EXPECT_EQ(byteOf(1, 4), other4);
  log.take();
  // Another byte is flipped so that the record differs from the stored one; now that variant 1 is
  // current, the same call must give exactly one preset notification.
  reinterpret_cast<uint8_t *>(&edit)[6] ^= 0x11;
  task.variants[1].setParams(edit, false);
  EXPECT_EQ(log.only("preset").size(), 1u);
}

TEST(ZITaskVariants, NextFreeNumber) {
  struct Case {
    std::vector<int> numbers;
    int expected;
  };
  // The result is one above the highest number, with 9 left out of the count: {1, 2, 9} gives 3
  // and {9} alone gives 1. Gaps are not filled, so {3, 5} gives 6, and the order does not matter,
  // so {4, 2} gives 5.
  const Case cases[] = {{{1, 2, 9}, 3}, {{3, 5}, 6}, {{9}, 1}, {{1}, 2}, {{1, 9, 2, 3}, 4}, {{4, 2}, 5}};
  for (const Case &c : cases) {
    ZITask task;
    task.variants[0].setNumber(c.numbers[0]);
    for (size_t k = 1; k < c.numbers.size(); ++k)
      addNumbered(task, c.numbers[k]);
    EXPECT_EQ(task.nextFreeVariantNumber(), c.expected);
  }
}

} // namespace
