// PresetVariant: history scripts, jumps against undo/redo runs, files, changed state, byte ranges, names.
#include "task/PresetVariant.h"

#include "host/core/ZoltImageOptions.h"
#include "task/PresetByteRanges.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives a view of the record as raw bytes for the offset checks. The pointer is good only as long
// as the record itself lives.
uint8_t *bytesOf(UserFilterParameters &p) { return reinterpret_cast<uint8_t *>(&p); }
const uint8_t *bytesOf(const UserFilterParameters &p) { return reinterpret_cast<const uint8_t *>(&p); }

/// An edit: the record with one filter float changed to `value`.
UserFilterParameters edited(const UserFilterParameters &base, float value) {
  UserFilterParameters p = base;
  p.overallNoiseLevel = value;
  return p;
}

/// Records an edit as the side panels do: history step with the old record, then the new settings.
void edit(PresetVariant &v, float value, const QString &caption = QString()) {
  // A copy, because the old settings are still needed for the history step and as the base of the
  // edit.
  const UserFilterParameters before = v.params();
  v.addHistoryStep(before, QStringLiteral("Undo ") + caption, QStringLiteral("Redo ") + caption);
  v.setParams(edited(before, value), false);
}

// Follows the `older` links from the newest entry, so the result runs from newest to oldest and is
// empty without history.
std::vector<int> sequences(const PresetVariant &v) {
  std::vector<int> out;
  for (const auto *e = v.newestHistoryEntry(); e != nullptr; e = e->older)
    out.push_back(e->sequence);
  return out;
}

// 0 means that no entry is current. It can't be mistaken for an entry, as numbering starts at 1.
int currentSequence(const PresetVariant &v) {
  return v.currentHistoryEntry() != nullptr ? v.currentHistoryEntry()->sequence : 0;
}

// Gives each test its own temporary folder and known default settings, and puts the shared globals
// back afterwards.
class PresetVariantTest : public testing::Test {
protected:
  void SetUp() override {
    // The defaults are saved before anything here can fail. GoogleTest calls TearDown even after a
    // fatal failure in SetUp, so it must find a valid copy to restore.
    savedDefaults = defaultFilterParameters;
    defaultFilterParameters = builtInFilterParameters;
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    defaultFilterParameters = savedDefaults;
    // The Names test points this global at a local object, which is gone by the time TearDown
    // runs. Clearing it keeps the next test from reading a dead object.
    globalOptions = nullptr;
  }
  // fromLatin1 turns each byte into one character, so bytes above 127 in a literal give a name
  // with non-ASCII characters.
  QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
  QString writePreset(const char *name, const UserFilterParameters &p) const {
    const QString file = path(name);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The path comes back even when writing failed.
    EXPECT_EQ(p.saveToFile(QFile::encodeName(file).constData()), 0);
    return file;
  }

  UserFilterParameters savedDefaults;
  QTemporaryDir dir;
};

// Each script: 'e' edit, 'u' undo, 'r' redo; then the expected list (newest first), current entry and value.
struct HistoryScript {
  const char *script;
  std::vector<int> sequences;
  // 0 stands for no current entry, the state after everything has been undone.
  int current;
  // A negative value stands for whatever the variant started with; edits give 1 and up.
  float value;
};

TEST_F(PresetVariantTest, HistoryScripts) {
  // In "eeeuue" two undos leave entry 1 current, then the new edit drops 2 and 3. The counter runs
  // on, so the new entry is 4 and the list is 4, 1. Surplus undos and redos, as in "euuu" and
  // "eeuurrrr", change nothing.
  const HistoryScript scripts[] = {
      {"eeeuu", {3, 2, 1}, 1, 1.0f},
      {"eeeuue", {4, 1}, 4, 4.0f},
      {"u", {}, 0, -1.0f},
      {"euuu", {1}, 0, -1.0f},
      {"eeuur", {2, 1}, 1, 1.0f},
      {"eeuurrrr", {2, 1}, 2, 2.0f},
      {"eeeuuuue", {4}, 4, 4.0f},
  };
  for (const HistoryScript &s : scripts) {
    SCOPED_TRACE(s.script);
    PresetVariant v;
    // Read before the first edit, because undoing everything must lead back to it.
    const float start = v.params().overallNoiseLevel;
    int edits = 0;
    for (const char *c = s.script; *c != 0; ++c) {
      if (*c == 'e') {
        // The count serves as value and caption alike and matches the sequence number, since undo
        // and redo don't advance the counter.
        ++edits;
        edit(v, static_cast<float>(edits), QString::number(edits));
      }
      else if (*c == 'u') {
        v.undo();
      } else {
        v.redo();
      }
    }
    EXPECT_EQ(sequences(v), s.sequences);
    EXPECT_EQ(currentSequence(v), s.current);
    EXPECT_EQ(v.params().overallNoiseLevel, s.value < 0 ? start : s.value);
    // Captions stay with their entries.
    for (const auto *e = v.newestHistoryEntry(); e != nullptr; e = e->older) {
      // `edits` describes the last edit, so only the newest entry of a script ending in 'e' can be
      // matched to it. Testing the last letter first also keeps front() away from an empty list.
      if (s.script[std::strlen(s.script) - 1] != 'e' || e->sequence != s.sequences.front())
        continue;
      EXPECT_EQ(e->undoCaption, QStringLiteral("Undo ") + QString::number(edits));
      EXPECT_EQ(e->redoCaption, QStringLiteral("Redo ") + QString::number(edits));
    }
  }
}

TEST_F(PresetVariantTest, UndoRedoSignalsAndCaptionsPerEntry) {
  PresetVariant v;
  edit(v, 1.0f, QStringLiteral("a"));
  edit(v, 2.0f, QStringLiteral("b"));
  // The spies start after the two edits, so the counts below belong to the undo.
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  v.undo();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(history.count(), 1);
  EXPECT_TRUE(changed.at(0).at(0).value<Bool>());
  // Undo moves the current mark but leaves the undone entry in the list, where redo can find it
  // with its captions unchanged.
  const auto *newest = v.newestHistoryEntry();
  EXPECT_EQ(newest->undoCaption, QStringLiteral("Undo b"));
  EXPECT_EQ(newest->older->redoCaption, QStringLiteral("Redo a"));
  // The entry now holds the state that redo brings back.
  EXPECT_EQ(newest->params.overallNoiseLevel, 2.0f);
}

// The state on which two variants must agree to count as equal in the random test; the stored
// record is compared next to it.
struct Observed {
  UserFilterParameters params;
  QString fileName;
  int current;
  std::vector<int> list;
};

Observed observe(const PresetVariant &v) {
  return {v.params(), v.fileName(), currentSequence(v), sequences(v)};
}

// Position of the current mark as an index from the oldest entry (0 = none).
int markIndex(const PresetVariant &v) {
  // The list starts with the newest entry, so position i from the front is size - i from the
  // oldest. With 3, 2, 1 and entry 2 current, i is 1 and the result 2. Sequence numbers would not
  // do, as dropped entries leave gaps in them.
  const std::vector<int> list = sequences(v);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == currentSequence(v))
      return static_cast<int>(list.size() - i);
  return 0;
}

// Two variants get the same random edits, undos and redos. Where one jumps, the other walks there
// in single steps, and both must match after each operation.
TEST_F(PresetVariantTest, JumpsMatchRunsOfUndoAndRedo) {
  const QString fileA = writePreset("a.zpr", edited(builtInFilterParameters, 2.5f));
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    // The standard fixes the output of mt19937 for a seed, and the plain remainders used below
    // keep a failing seed repeatable on other platforms, which library distributions would not.
    std::mt19937 rng(seed);
    PresetVariant jumper;
    PresetVariant stepper;
    QSignalSpy jumpChanged(&jumper, &PresetVariant::presetChanged);
    QSignalSpy jumpHistory(&jumper, &PresetVariant::presetHistoryChanged);
    int value = 0;
    for (int op = 0; op < 30; ++op) {
      // 0 and 1 are edits, 2 is undo, 3 is redo and 4 is a jump. Edits get two of the five values
      // so that there is history to move through.
      const int kind = static_cast<int>(rng() % 5);
      if (kind <= 1) {
        ++value;
        for (PresetVariant *v : {&jumper, &stepper}) {
          const UserFilterParameters before = v->params();
          // Recorded before the settings and the name change, so the entry holds the state to
          // which undo must return.
          v->addHistoryStep(before, QStringLiteral("u"), QStringLiteral("r"));
          UserFilterParameters next = edited(before, static_cast<float>(value));
          // Some edits touch the bytes undo keeps, some change the file name.
          next.panelStates[0] = static_cast<uint8_t>(value);
          v->setParams(next, false);
          // Value 4 sets the default name, 8 the file, 12 the default again, so undo and redo also
          // have to cross name changes.
          if (value % 4 == 0)
            v->setFileName(value % 8 == 0 ? fileA : PresetVariant::kDefaultName);
        }
      } else if (kind == 2) {
        jumper.undo();
        stepper.undo();
      } else if (kind == 3) {
        jumper.redo();
        stepper.redo();
      } else {
        const std::vector<int> list = sequences(jumper);
        // Guards the remainder below against division by zero. Skipping the comparison loses
        // nothing, as neither variant was touched.
        if (list.empty())
          continue;
        const size_t pick = rng() % list.size();
        const int target = list[pick];
        // `pick` counts from the newest entry, the step loops from the oldest: with three entries,
        // pick 0 is index 3.
        const int targetIndex = static_cast<int>(list.size() - pick);
        const int mark = markIndex(stepper);
        const int changedBefore = jumpChanged.count();
        const int historyBefore = jumpHistory.count();
        jumper.goToHistoryStep(target);
        // A jump announces itself once, however many steps it covers; the stepper emits for each
        // step, so signals are counted on the jumper alone.
        EXPECT_EQ(jumpChanged.count() - changedBefore, 1);
        EXPECT_EQ(jumpHistory.count() - historyBefore, 1);
        // A jump to the current entry or an older one undoes that entry too: from mark 3 to target
        // 2 takes two undos and ends at mark 1. A jump to a newer entry redoes up to and including
        // it: from mark 1 to target 3 takes two redos and ends at mark 3.
        if (targetIndex <= mark)
          for (int i = mark; i >= targetIndex; --i)
            stepper.undo();
        else
          for (int i = mark; i < targetIndex; ++i)
            stepper.redo();
      }
      const Observed a = observe(jumper);
      const Observed b = observe(stepper);
      // Stops at the first difference, since everything after it would differ as a consequence.
      ASSERT_TRUE(a.params.isEqual(b.params)) << "op " << op;
      ASSERT_EQ(a.fileName, b.fileName);
      ASSERT_EQ(a.current, b.current);
      ASSERT_EQ(a.list, b.list);
      // Crossing a file name change reloads the stored record, so the jump must end with the same
      // one as the single steps.
      ASSERT_TRUE(jumper.storedParams().isEqual(stepper.storedParams()));
    }
  }
}

TEST_F(PresetVariantTest, UnknownJumpDoesNothing) {
  PresetVariant v;
  edit(v, 1.0f);
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  // The only entry has number 1, so 42 matches none.
  v.goToHistoryStep(42);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(currentSequence(v), 1);
}

TEST_F(PresetVariantTest, LoadingFiles) {
  PresetVariant v;
  // Holds exactly the settings the variant already has, so loading it leaves nothing to undo. The
  // file name is still taken and the signal still sent.
  const QString same = writePreset("same.zpr", v.params());
  const QString other = writePreset("Other Preset.zpr", edited(v.params(), 1.75f));

  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  ASSERT_EQ(v.loadFromFile(same), 0);
  EXPECT_EQ(v.newestHistoryEntry(), nullptr);
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(v.fileName(), same);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(changed.at(0).at(0).value<Bool>());
  EXPECT_TRUE(changed.at(0).at(2).value<Bool>());

  ASSERT_EQ(v.loadFromFile(other), 0);
  ASSERT_NE(v.newestHistoryEntry(), nullptr);
  // The caption uses the file name without folder and suffix.
  EXPECT_EQ(v.newestHistoryEntry()->undoCaption, QStringLiteral("Undo Load Preset: Other Preset"));
  EXPECT_EQ(v.newestHistoryEntry()->redoCaption, QStringLiteral("Redo Load Preset: Other Preset"));
  // The entry keeps the name in use before the load, which is the one undo must bring back.
  EXPECT_EQ(v.newestHistoryEntry()->fileName, same);
  EXPECT_EQ(v.params().overallNoiseLevel, 1.75f);
  // Loading also replaces the stored record, against which isChanged compares.
  EXPECT_TRUE(v.storedParams().isEqual(v.params()));
  EXPECT_FALSE(v.isChanged());

  // Missing files, folders and bytes that are no preset: the reader's code, nothing changes.
  v.setParams(edited(v.params(), 9.0f), true);
  QFile junk(path("junk.zpr"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a preset at all");
  // Closing writes the buffered bytes out; otherwise the load below could find an empty file.
  junk.close();
  const UserFilterParameters expectedBytes = builtInFilterParameters;
  for (const QString &bad : {path("missing.zpr"), dir.path(), path("junk.zpr"), path("caf\xc3\xa9-\xe2\x82\xac.zpr")}) {
    SCOPED_TRACE(bad.toStdString());
    // A separate record reads the same bad file directly, so the test can demand that the variant
    // passes the reader's code on without fixing its number.
    UserFilterParameters probe = expectedBytes;
    const int expectedCode = probe.loadFromFile(QFile::encodeName(bad).constData());
    const int signalsBefore = changed.count();
    const int code = v.loadFromFile(bad);
    EXPECT_NE(code, 0);
    EXPECT_EQ(code, expectedCode);
    EXPECT_EQ(v.fileName(), other);
    // The 9.0 was set without being saved, so a failed load that touched the settings would lose
    // it.
    EXPECT_EQ(v.params().overallNoiseLevel, 9.0f);
    EXPECT_TRUE(v.isChanged());
    EXPECT_EQ(changed.count(), signalsBefore);
  }
}

TEST_F(PresetVariantTest, SavingTakesTheFileAndAFailedSaveChangesNothing) {
  PresetVariant v;
  // Changes the settings but not the stored record, which is why the variant now counts as
  // changed.
  v.setParams(edited(v.params(), 3.0f), true);
  ASSERT_TRUE(v.isChanged());
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  // The parent folder does not exist, so the file can't be created.
  EXPECT_NE(v.saveToFile(path("no-such-folder/x.zpr")), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(v.isChanged());
  EXPECT_EQ(v.fileName(), PresetVariant::kDefaultName);

  ASSERT_EQ(v.saveToFile(path("saved.zpr")), 0);
  EXPECT_FALSE(v.isChanged());
  EXPECT_EQ(v.fileName(), path("saved.zpr"));
  ASSERT_EQ(changed.count(), 1);
  // Saving leaves the settings alone, so the first argument is false. The second is true because
  // the variant takes the name of the new file.
  EXPECT_FALSE(changed.at(0).at(0).value<Bool>());
  EXPECT_TRUE(changed.at(0).at(1).value<Bool>());
  EXPECT_TRUE(changed.at(0).at(3).value<Bool>());
}

TEST_F(PresetVariantTest, ChangedState) {
  struct Case {
    const char *name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(UserFilterParameters &);
    bool changed;
  };
  // Description byte 2046 still counts as content while byte 2047 does not, which pins the
  // boundary from both sides. Flipping a bit of the panel state is certain to alter that byte,
  // whatever it held.
  const Case cases[] = {
      {"filter amount", [](UserFilterParameters &p) { p.overallNoiseLevel += 1.0f; }, true},
      {"description", [](UserFilterParameters &p) { p.description[0] = 'x'; }, true},
      {"description byte 2046", [](UserFilterParameters &p) { p.description[2046] = 'x'; }, true},
      {"description terminator", [](UserFilterParameters &p) { p.description[2047] = 'x'; }, false},
      {"panel state", [](UserFilterParameters &p) { p.panelStates[0] ^= 1; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PresetVariant v;
    UserFilterParameters p = v.params();
    c.change(p);
    // The test relies on the view state being outside the effective checksum.
    if (!c.changed) {
      ASSERT_EQ(p.effectiveChecksum(), v.params().effectiveChecksum());
    }
    v.setParams(p, true);
    EXPECT_EQ(v.isChanged(), c.changed);
  }
}

// Ranges include their offset and exclude their end: offset 4 with length 140 covers bytes 4 to
// 143.
bool inRanges(size_t i, std::initializer_list<PresetByteRange> ranges) {
  for (const PresetByteRange &r : ranges)
    if (i >= r.offset && i < r.offset + r.length)
      return true;
  return false;
}

// Fills the whole record bytewise. The final OR makes each byte odd and so never zero: with seed
// 1, byte 0 becomes 1 and byte 2 becomes 15.
UserFilterParameters patterned(uint8_t seed) {
  UserFilterParameters p;
  for (size_t i = 0; i < sizeof p; ++i)
    bytesOf(p)[i] = static_cast<uint8_t>((i * 7 + seed) | 1);
  return p;
}

TEST_F(PresetVariantTest, OperationsChangeExactlyTheirByteRanges) {
  const UserFilterParameters start = patterned(1);
  const UserFilterParameters source = patterned(2);
  // Resets take their bytes from the defaults. Making these equal to `source` lets one comparison
  // serve the resets as well as the operations that read another variant; TearDown restores the
  // defaults.
  defaultFilterParameters = source;
  using R = std::initializer_list<PresetByteRange>;
  // `changed` lists the bytes that must come from `source`; those outside it must keep their start
  // value. The ranges are record offsets, so a change to the record's layout has to be repeated
  // here.
  struct Case {
    const char *name;
    void (*run)(PresetVariant &, const PresetVariant &);
    R changed;
  };
  // The ranges fit together: applyParams leaves out bytes 172 to 204, 240 to 256 and 264 to 267,
  // all of which copySharedFields takes. Bytes 288 to 295 are taken by both. resetAllSettings
  // leaves out just 264 to 267.
  const Case cases[] = {
      {"resetFilterSettings", [](PresetVariant &v, const PresetVariant &) { v.resetFilterSettings(); },
       R{{4, 140}, {260, 4}, {304, 4}}},
      {"resetSharpeningSettings", [](PresetVariant &v, const PresetVariant &) { v.resetSharpeningSettings(); },
       R{{144, 2}, {148, 24}}},
      {"copySharedFields", [](PresetVariant &v, const PresetVariant &o) { v.copySharedFields(o); },
       R{{172, 33}, {240, 17}, {264, 4}, {288, 8}}},
      // applyParams keeps the panel states (assignSettings) and the panel mode at 264.
      {"applyParams", [](PresetVariant &v, const PresetVariant &o) { v.applyParams(o.params(), true); },
       R{{0, 172}, {205, 35}, {257, 7}, {268, 2560}}},
      {"resetAllSettings", [](PresetVariant &v, const PresetVariant &) { v.resetAllSettings(false); },
       R{{0, 264}, {268, 2560}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Supplies the source for copySharedFields and applyParams; the three resets ignore it.
    PresetVariant other;
    other.setParams(source, true);
    PresetVariant v;
    v.setParams(start, true);
    c.run(v, other);
    const uint8_t *got = bytesOf(v.params());
    for (size_t i = 0; i < sizeof(UserFilterParameters); ++i) {
      const uint8_t expected = inRanges(i, c.changed) ? bytesOf(source)[i] : bytesOf(start)[i];
      ASSERT_EQ(got[i], expected) << "byte " << i;
    }
  }
}

TEST_F(PresetVariantTest, ResetAllSettingsAlsoStoredAndName) {
  PresetVariant v;
  const QString file = writePreset("p.zpr", edited(v.params(), 1.5f));
  // Loading gives the variant a file name and a stored record that both differ from the defaults,
  // so the reset has both to replace.
  ASSERT_EQ(v.loadFromFile(file), 0);
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  v.resetAllSettings(true);
  EXPECT_EQ(v.fileName(), PresetVariant::kDefaultName);
  EXPECT_FALSE(v.isChanged());
  EXPECT_TRUE(v.storedParams().isEqual(v.params()));
  // Settings, stored record and name all change, yet listeners hear of it once.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(changed.at(0).at(1).value<Bool>());
}

TEST_F(PresetVariantTest, Names) {
  // Local to the test but reachable through a global, so variants may use the options only while
  // this body runs.
  ZoltImageOptions options(nullptr);
  globalOptions = &options;
  const QString custom = path("My Default.zpr");
  struct Case {
    int method;
    QString fileName;
    QString display;
    bool isDefault;
  };
  const Case cases[] = {
      {0, PresetVariant::kDefaultName, QStringLiteral("default"), true},
      // A custom default whose name says so already carries no second mark.
      {1, custom, QStringLiteral("My Default"), true},
      {0, custom, QStringLiteral("My Default"), false},
      {1, path("Other.zpr"), QStringLiteral("Other"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fileName.toStdString());
    // Set before the variant is built, because a new variant takes its file name from the options.
    options.m_defPresetMethod = c.method;
    options.m_defaultPreset = custom;
    PresetVariant v;
    v.setFileName(c.fileName);
    EXPECT_EQ(v.displayName(), c.display);
    EXPECT_EQ(PresetVariant::isDefaultPresetFile(c.fileName), c.isDefault);
  }
  // Set As Default's own name, and a custom default named otherwise.
  const struct {
    const char *file;
    const char *display;
  } marks[] = {{"Custom Default.zpr", "Custom Default"}, {"Portraits.zpr", "default (Portraits)"}};
  // "Custom Default" already contains the word and is shown as it is, while "Portraits" is shown
  // in brackets after "default".
  for (const auto &mark : marks) {
    options.m_defPresetMethod = 1;
    options.m_defaultPreset = path(mark.file);
    PresetVariant v;
    v.setFileName(options.m_defaultPreset);
    EXPECT_EQ(v.displayName(), QString::fromLatin1(mark.display));
  }
  options.m_defaultPreset = custom;
  options.m_defPresetMethod = 1;
  // With method 1 and a default preset set, a new variant starts under that preset's name.
  PresetVariant fresh;
  EXPECT_EQ(fresh.fileName(), custom);
  options.m_defaultPreset.clear();
  // The method is still 1, but without a default preset the name falls back to the built-in one.
  fresh.resetFileName();
  EXPECT_EQ(fresh.fileName(), PresetVariant::kDefaultName);

  fresh.setNumber(3);
  // 0 asks for the full form. Other values limit how much of the word stays before the dots: 3
  // leaves "Var", and 100 exceeds its length, so the word stays whole together with its space.
  EXPECT_EQ(fresh.variantName(0), QStringLiteral("Variant #3"));
  EXPECT_EQ(fresh.variantName(3), QStringLiteral("Var...3"));
  EXPECT_EQ(fresh.variantName(100), QStringLiteral("Variant ...3"));
  EXPECT_EQ(fresh.shortName(), QStringLiteral("#3"));
  EXPECT_EQ(fresh.fullName(true), QStringLiteral("Variant #3"));
  EXPECT_EQ(fresh.fullName(false), QStringLiteral("variant #3"));
}

TEST_F(PresetVariantTest, SettingNamesEmits) {
  PresetVariant v;
  QSignalSpy changed(&v, &PresetVariant::presetChanged);
  v.setFileName(path("x.zpr"));
  v.setFileName(path("x.zpr"));
  // Repeating an ordinary name is silent.
  EXPECT_EQ(changed.count(), 1);
  v.setFileName(PresetVariant::kDefaultName);
  v.setFileName(PresetVariant::kDefaultName);
  // The default name emits both times, even when it is already set: 1 + 2 = 3.
  ASSERT_EQ(changed.count(), 3);
  EXPECT_TRUE(changed.at(2).at(1).value<Bool>());
  EXPECT_FALSE(changed.at(2).at(0).value<Bool>());
}

TEST_F(PresetVariantTest, UndoAcrossAFileNameChangeReloadsTheStoredReference) {
  const UserFilterParameters inFile = edited(builtInFilterParameters, 2.25f);
  const QString file = writePreset("ref.zpr", inFile);
  for (bool deleteFile : {false, true}) {
    SCOPED_TRACE(deleteFile);
    PresetVariant v;
    ASSERT_EQ(v.loadFromFile(file), 0);
    const UserFilterParameters before = v.params();
    // Recorded before the reset, so the entry carries the file name as well as the old settings.
    v.addHistoryStep(before, QStringLiteral("Undo reset All Settings"), QStringLiteral("Redo reset All Settings"));
    v.resetAllSettings(true);
    ASSERT_EQ(v.fileName(), PresetVariant::kDefaultName);
    if (deleteFile) {
      // The original is removed only once the copy exists, so that it can be put back at the end
      // of the round.
      ASSERT_TRUE(QFile::copy(file, file + ".bak") && QFile::remove(file));
    }
    v.undo();
    EXPECT_EQ(v.fileName(), file);
    // Crossing the name change makes undo read the stored record from the file again. If the file
    // is gone, the defaults take its place, while the name still returns.
    EXPECT_TRUE(v.storedParams().isEqual(deleteFile ? defaultFilterParameters : inFile));
    v.redo();
    EXPECT_EQ(v.fileName(), PresetVariant::kDefaultName);
    // The default name has no file behind it here, so the stored record is the defaults in both
    // rounds.
    EXPECT_TRUE(v.storedParams().isEqual(defaultFilterParameters));
    if (deleteFile) {
      ASSERT_TRUE(QFile::rename(file + ".bak", file));
    }
  }
}

TEST_F(PresetVariantTest, CopyFromTakesHistoryAndKeepsOwnStoredRecord) {
  PresetVariant source;
  source.setNumber(2);
  edit(source, 1.0f, QStringLiteral("a"));
  edit(source, 2.0f, QStringLiteral("b"));
  edit(source, 3.0f, QStringLiteral("c"));
  // Leaves entry 2 current and entry 3 open for redo, so the copy has to take over the mark and
  // not just the list.
  source.undo();
  source.setFileName(path("s.zpr"));

  PresetVariant copy;
  // Equal to the source's settings after its undo. The copy keeps this stored record, takes over
  // the value 2.0 and therefore counts as unchanged.
  UserFilterParameters ownStored = edited(builtInFilterParameters, 2.0f);
  copy.setPreset(ownStored, path("own.zpr"));
  QSignalSpy changed(&copy, &PresetVariant::presetChanged);
  QSignalSpy history(&copy, &PresetVariant::presetHistoryChanged);
  // With false the copy is silent, even though its settings, name and history change.
  copy.copyFrom(source, false);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(copy.number(), 2);
  EXPECT_EQ(copy.fileName(), path("s.zpr"));
  // The counter comes along too, so the next edit in the copy gets number 4 and can't clash with a
  // copied entry.
  EXPECT_EQ(copy.historyCounter(), 3);
  EXPECT_EQ(sequences(copy), sequences(source));
  EXPECT_EQ(currentSequence(copy), 2);
  EXPECT_EQ(copy.newestHistoryEntry()->undoCaption, QStringLiteral("Undo c"));
  EXPECT_TRUE(copy.storedParams().isEqual(ownStored));
  EXPECT_FALSE(copy.isChanged());
  // Entries are copies: undoing in the copy leaves the source alone.
  copy.undo();
  // Undo writes into the entries and moves the mark; shared entries would carry that over to the
  // source.
  EXPECT_EQ(currentSequence(source), 2);
  EXPECT_EQ(source.params().overallNoiseLevel, 2.0f);

  copy.copyFrom(source, true);
  // One signal from the undo in the copy and one from this copyFrom.
  EXPECT_EQ(history.count(), 2);
  ASSERT_GE(changed.count(), 2);
  EXPECT_TRUE(changed.last().at(0).value<Bool>());
}

TEST_F(PresetVariantTest, SetPresetClearsHistory) {
  PresetVariant v;
  edit(v, 1.0f);
  QSignalSpy history(&v, &PresetVariant::presetHistoryChanged);
  v.setPreset(builtInFilterParameters, path("n.zpr"));
  // Dropping the history is announced once, and with no entries left neither undo nor redo is
  // possible.
  EXPECT_EQ(history.count(), 1);
  EXPECT_EQ(v.newestHistoryEntry(), nullptr);
  EXPECT_FALSE(v.canUndo());
  EXPECT_FALSE(v.canRedo());
}

} // namespace
