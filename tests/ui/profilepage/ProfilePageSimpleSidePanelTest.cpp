// The Beginner side panel on the real page: device-text limits by whole characters, the editing guard,
// the match display, the hidden caption commands and the look-dependent margins.
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

#include "engine/profiles/ProfileMatcher.h"
#include "tests/ui/profilepage/SidePanelFixtures.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/FileNameEditWithPopup.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cmath>
#include <cstring>

using namespace profilepagetests;
using namespace sidepaneltests;

namespace {

// The count is of pieces, not of QChars: twelve emoji make 24 UTF-16 units and 48 UTF-8 bytes. A
// count of 0 gives an empty text.
QString repeated(const QString &piece, int count) {
  QString text;
  for (int i = 0; i < count; ++i)
    text += piece;
  return text;
}

// One UTF-16 unit but three UTF-8 bytes, so a byte limit is reached long before a limit on units.
const QString kEuro = QString::fromUtf8("\u20AC");
// Two UTF-16 units, a surrogate pair, and four UTF-8 bytes: it can be split by a cut in either
// form.
const QString kEmoji = QString::fromUtf8("\U0001F600");

/// Types the text one character (code point) at a time, as a keyboard would deliver it.
void typeInto(QWidget *edit, const QString &text) {
  for (int i = 0; i < text.size(); ++i) {
    // A surrogate pair goes out in one key event, since half a pair is no character. A high
    // surrogate at the very end is sent alone.
    const int units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, units));
    QApplication::sendEvent(edit, &press);
    // Together with the loop's own step this skips the second half of a pair.
    i += units - 1;
  }
}

// The bytes must end in a zero, as the length comes from strlen. The decoded text is dropped; the
// converter state holds the count of invalid characters.
bool isValidUtf8(const char *bytes) {
  QTextCodec::ConverterState state;
  QTextCodec::codecForName("UTF-8")->toUnicode(bytes, int(std::strlen(bytes)), &state);
  return state.invalidChars == 0;
}

// The page on a ready task, with the profile built or not as asked. The panel pointer is borrowed
// from the page, not owned.
struct SimplePanelFixture : PageFixture {
  explicit SimplePanelFixture(const Shot &shot = kCanon400, bool built = true) {
    task = makeSourceTask(shot);
    if (built)
      makeBuiltProfile(*task, shot, 7);
    // The profile is filled before the page gets the task, so the panel meets it in its final
    // state.
    setTask(task.get());
    window->updateControlsState();
    panel = simplePanel(page);
  }
  ProfilePageSimpleSidePanel *panel;
};

} // namespace

TEST(ProfileSimplePanel, DeviceTextsKeepWholeCharactersWithinTheRecordsLimits) {
  // The record holds 50 bytes of UTF-8. Sixteen euro signs take 48 and a seventeenth would make
  // 51; twelve emoji take 48 and a thirteenth would make 52. With a leading "a", twelve emoji make
  // 49 bytes, so the thirteenth is again too much.
  const struct {
    const char *name;
    QString input;
    bool paste;
    QString kept;
  } cases[] = {
      {"60 ASCII typed", repeated("x", 60), false, repeated("x", 50)},
      {"60 ASCII pasted", repeated("x", 60), true, repeated("x", 50)},
      {"30 euro typed", repeated(kEuro, 30), false, repeated(kEuro, 16)},
      {"30 euro pasted", repeated(kEuro, 30), true, repeated(kEuro, 16)},
      {"13 emoji typed", repeated(kEmoji, 13), false, repeated(kEmoji, 12)},
      {"13 emoji pasted", repeated(kEmoji, 13), true, repeated(kEmoji, 12)},
      // The line edit's own 50-unit cut splits the 25th pair: the half is dropped before measuring.
      {"a and 30 emoji pasted", "a" + repeated(kEmoji, 30), true, "a" + repeated(kEmoji, 12)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SimplePanelFixture f;
    QLineEdit *edit = f.panel->deviceNameEdit;
    // Removes the name the profile came with, so that what is kept comes from the input alone.
    edit->clear();
    // Pasting hands over the whole text in one change, typing makes the limit act after every
    // character. Both ways must keep the same text.
    if (c.paste)
      edit->insert(c.input);
    else
      typeInto(edit, c.input);
    EXPECT_EQ(edit->text(), c.kept);
    const char *stored = f.task->profile->deviceName;
    EXPECT_EQ(QString::fromUtf8(stored), c.kept);
    // The limit is in bytes, so it is checked on the stored text and not on the edit's length.
    EXPECT_LE(std::strlen(stored), 50u);
    EXPECT_TRUE(isValidUtf8(stored));
    // U+FFFD is what a decoder puts in place of a broken sequence, so finding it would mean a
    // character was cut in half.
    EXPECT_FALSE(QString::fromUtf8(stored).contains(QChar(0xFFFD)));
  }
}

TEST(ProfileSimplePanel, ModeTextIsCutTo500BytesWithTheCursorAtTheEnd) {
  // The emoji case needs 498 + 4 = 502 bytes, so the whole character goes and 498 remain. A lone
  // high surrogate has no UTF-8 form and is dropped although the text is far below the limit.
  const struct {
    const char *name;
    QString input;
    QString kept;
  } cases[] = {{"501 ASCII", repeated("m", 501), repeated("m", 500)},
               {"emoji across the limit", repeated("m", 498) + kEmoji, repeated("m", 498)},
               {"lone high surrogate at the end", "mode" + kEmoji.left(1), "mode"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SimplePanelFixture f;
    QPlainTextEdit *edit = f.panel->deviceModeEdit;
    edit->insertPlainText(c.input);
    EXPECT_EQ(edit->toPlainText(), c.kept);
    // Replacing the text of a plain text edit moves its cursor to the start, so after a cut the
    // cursor has to be put back at the end for typing to go on.
    EXPECT_EQ(edit->textCursor().position(), c.kept.size());
    EXPECT_EQ(QString::fromUtf8(f.task->profile->deviceMode), c.kept);
    EXPECT_TRUE(isValidUtf8(f.task->profile->deviceMode));
  }
}

// The limit is given in UTF-8 bytes, the result in UTF-16 units. "ab" and an emoji need 2 + 4 = 6
// bytes: a limit of 5 keeps 2 units, a limit of 6 keeps all 4.
TEST(ProfileSimplePanel, WholeCharacterPrefixLength) {
  EXPECT_EQ(devicePrefixLength(QString(), 50), 0);
  EXPECT_EQ(devicePrefixLength(repeated(kEuro, 17), 50), 16);
  EXPECT_EQ(devicePrefixLength("ab" + kEmoji, 5), 2);
  EXPECT_EQ(devicePrefixLength("ab" + kEmoji, 6), 4);
  EXPECT_EQ(devicePrefixLength("ab" + kEmoji.left(1), 50), 2);
}

TEST(ProfileSimplePanel, TypingKeyByKeyCallsTheTaskOncePerKeyWithoutRewritingTheEdits) {
  SimplePanelFixture f;
  QLineEdit *name = f.panel->deviceNameEdit;
  QPlainTextEdit *mode = f.panel->deviceModeEdit;
  name->clear();
  // Set before the spy exists, so this change is not among those counted.
  mode->setPlainText(QStringLiteral("ISO 400"));
  QTextCursor modeCursor = mode->textCursor();
  // The cursor in the middle serves as a marker: rewriting this edit while the name is typed would
  // move it.
  modeCursor.setPosition(3);
  mode->setTextCursor(modeCursor);
  QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
  const QString typed = QStringLiteral("Camera X1");
  for (int i = 0; i < typed.size(); ++i) {
    QTest::keyClick(name, typed.at(i).toLatin1());
    // Checked after every key, so a doubled or missing call shows at the very key that caused it.
    EXPECT_EQ(changes.count(), i + 1);
    EXPECT_EQ(name->text(), typed.left(i + 1));
    EXPECT_EQ(name->cursorPosition(), i + 1);
    EXPECT_TRUE(changes.last().at(5).value<Bool>());
  }
  EXPECT_EQ(QString::fromUtf8(f.task->profile->deviceName), typed);
  // Typing in the middle keeps the cursor there.
  name->setCursorPosition(0);
  QTest::keyClick(name, 'A');
  EXPECT_EQ(name->text(), QStringLiteral("ACamera X1"));
  EXPECT_EQ(name->cursorPosition(), 1);
  // The untouched marker shows that typing the name did not rewrite the mode text.
  EXPECT_EQ(mode->textCursor().position(), 3);
  EXPECT_TRUE(f.task->profileModified);
}

TEST(ProfileSimplePanel, ProfileTextsFromAFileAreReadUpToTheirZeroAndDecoded) {
  SimplePanelFixture f;
  DeviceNoiseProfile &profile = *f.task->profile;
  // A reader that looks for a zero without minding the field's size would run on into the memory
  // behind it.
  std::memset(profile.deviceName, 'n', sizeof profile.deviceName); // no zero within the field
  // Ten bytes: A, 0xFF, B, the zero and "hidden". The literal is split after \xFF because B is a
  // hex digit and would otherwise become part of the escape.
  std::memcpy(profile.deviceMode, "A\xFF" "B\0hidden", 10);
  // The profile is handed back to its own task, which makes the panel read the fields that were
  // changed directly.
  f.task->setProfile(profile, f.task->profileFileName);
  EXPECT_EQ(f.panel->deviceNameEdit->text(), repeated("n", 50)); // the line edit's limit
  // 0xFF never occurs in valid UTF-8 and decodes to U+FFFD, and what follows the zero is not
  // shown.
  EXPECT_EQ(f.panel->deviceModeEdit->toPlainText(), QString::fromUtf8("A\uFFFDB"));
}

TEST(ProfileSimplePanel, AQualityNoMeasurementGivesShowsAsNotMeasured) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char *name;
    int32_t areaLevel;
    float medianRms; ///< of the first luma level; 0 keeps the set unmeasured
    bool measured;
  } cases[] = {
      {"a sound area level", 5, 0.0f, true},
      {"an area level far above any area's", 2000000000, 0.0f, false},
      {"a negative area level", -7, 0.0f, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The file as a crafted one would stand: no area, the level field as given.
    DeviceNoiseProfile crafted;
    crafted.built = 1;
    crafted.areaWidth = 0;
    crafted.areaHeight = 0;
    crafted.areaLevel = c.areaLevel;
    if (c.medianRms != 0.0f) {
      crafted.noiseSets[3].levelNoise(1) = 1.0f;
      crafted.noiseSets[3].levelMedianRms(1) = c.medianRms;
    }
    // Updated after the last field is set and before the file is written, so that it matches the
    // contents.
    crafted.updateChecksum();
    const QString path = dir.filePath(QStringLiteral("crafted.dnp"));
    ASSERT_EQ(crafted.saveToFile(path.toLocal8Bit().constData(), false), 0);

    // Starts without a built profile, so the built flag checked below can only have come from the
    // file.
    SimplePanelFixture f(kCanon400, false);
    f.page->loadProfile(path);
    ASSERT_EQ(f.task->profile->built, 1);
    const float quality = f.task->profile->quality();
    // A quality counts as measured when it is finite and lies from 0 to 1. The label shows any
    // other as 0 percent.
    EXPECT_EQ(std::isfinite(quality) && quality >= 0.0f && quality <= 1.0f, c.measured) << quality;
    EXPECT_EQ(f.panel->qualityLabel->percent(), c.measured ? qRound(quality * 100.0f) : 0);
    EXPECT_EQ(f.panel->qualityLabel->text(), QString::number(f.panel->qualityLabel->percent()) + "%");
  }
}

// A profile file with a noise value that is not a number is damaged: the page keeps the profile it
// had and shows no quality of the refused one.
TEST(ProfileSimplePanel, AProfileWithANaNNoiseValueIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  DeviceNoiseProfile crafted;
  crafted.built = 1;
  crafted.areaLevel = 5;
  crafted.noiseSets[3].levelNoise(1) = 1.0f;
  crafted.noiseSets[3].levelMedianRms(1) = std::nanf("");
  std::strcpy(crafted.deviceName, "Crafted");
  // The checksum matches the damaged contents, so it gives no reason to refuse the file; the NaN
  // is left as the cause.
  crafted.updateChecksum();
  const QString path = dir.filePath(QStringLiteral("crafted.dnp"));
  ASSERT_EQ(crafted.saveToFile(path.toLocal8Bit().constData(), false), 0);
  SimplePanelFixture f(kCanon400, false);
  f.page->loadProfile(path);
  // The refused name is looked for in the task's profile and in the panel, and the path in the
  // task, as each could have been taken over separately.
  EXPECT_STRNE(f.task->profile->deviceName, "Crafted");
  EXPECT_NE(f.task->profileFileName, path);
  EXPECT_NE(f.panel->deviceNameEdit->text(), QStringLiteral("Crafted"));
}

TEST(ProfileSimplePanel, MatchDisplayTable) {
  // The profile is made from the first camera shot in every row; only the source and the stamp
  // vary. A stamp equal to the source's gives the "(AP)" text, whatever the rating would be.
  const struct {
    const char *name;
    Shot source;
    bool sameStamp;
    const char *text; ///< null: the rating as a bar
    bool filled;
    const char *toolTipStart;
  } cases[] = {
      {"built from this image", kCanon400, true, "(AP)", false, "Noise profile was built by Auto Profile"},
      {"same camera, other image", kCanon800, false, nullptr, false, "Profile-image match shows"},
      {"source without EXIF", Shot{}, false, "0%", true, "Noise profile is for a different device"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PageFixture f;
    f.task = makeSourceTask(c.source);
    makeBuiltProfile(*f.task, kCanon400, c.sameStamp ? f.task->source->contentStamp : 5);
    f.setTask(f.task.get());
    PercentLabel *match = simplePanel(f.page)->matchLabel;
    if (c.text != nullptr) {
      EXPECT_TRUE(match->isTextMode());
      EXPECT_EQ(match->text(), QString::fromLatin1(c.text));
    } else {
      // The expected bar comes from the matcher with the same inputs as the page has, so no fixed
      // percentage needs changing when the rating rules do.
      const float rating = ProfileMatcher::rateProfile(globalOptions->m_priorities, f.task->source->contentStamp,
                                                       f.task->source->exifInfo, *f.task->profile);
      // Keeps this row apart from the 0% one, which is shown as text on a filled background.
      ASSERT_GT(rating, 0.0f);
      EXPECT_FALSE(match->isTextMode());
      EXPECT_EQ(match->percent(), qRound(rating * 100.0f));
    }
    EXPECT_EQ(match->autoFillBackground(), c.filled);
    // The colour is compared only where the label fills its background.
    if (c.filled) {
      EXPECT_EQ(match->palette().color(QPalette::Window), QColor(255, 221, 80));
    }
    EXPECT_TRUE(match->toolTip().startsWith(QString::fromLatin1(c.toolTipStart))) << match->toolTip().toStdString();
  }
}

TEST(ProfileSimplePanel, WithoutABuiltProfileOnlyLoadingIsOffered) {
  SimplePanelFixture f(kCanon400, false);
  ProfilePageSimpleSidePanel *p = f.panel;
  // The window is not shown in this test, so isVisible would be false for every widget. isHidden
  // reports whether the widget itself was hidden.
  EXPECT_TRUE(p->simpleQualityMatchGroupBox->isHidden());
  EXPECT_TRUE(p->modeCommentLabel->isHidden());
  EXPECT_FALSE(p->profileSaveButton->isEnabled());
  EXPECT_FALSE(p->profileInfoButton->isEnabled());
  EXPECT_FALSE(p->deviceNameEdit->isEnabled());
  EXPECT_FALSE(p->deviceModeEdit->isEnabled());
  EXPECT_FALSE(p->deviceNameAndModeCaptionLabel->isEnabled());
  EXPECT_TRUE(p->profileOpenButton->isEnabled());
  EXPECT_TRUE(p->profileNameEdit->isEnabled());
  EXPECT_EQ(p->profileNameEdit->label()->text(), QStringLiteral("profile not ready"));

  // Once built: the group and the comment show, the quality in whole percent.
  makeBuiltProfile(*f.task, kCanon400, 7);
  // Cleared so that the name seen below can come only from the setProfile call, which also makes
  // the panel notice the profile filled in directly above.
  f.task->profileFileName.clear();
  f.task->setProfile(*f.task->profile, QStringLiteral("Canon 400.dnp"));
  f.window->updateControlsState();
  EXPECT_FALSE(p->simpleQualityMatchGroupBox->isHidden());
  EXPECT_FALSE(p->modeCommentLabel->isHidden());
  EXPECT_TRUE(p->profileSaveButton->isEnabled());
  EXPECT_TRUE(p->deviceNameEdit->isEnabled());
  EXPECT_EQ(p->qualityLabel->percent(), qRound(f.task->profile->quality() * 100.0f));
  // The file's extension is left off in the display.
  EXPECT_EQ(p->profileNameEdit->label()->text(), QStringLiteral("Canon 400"));
}

namespace {

/// A page that records the hidden commands the caption asks for.
class RecordingPage : public CommonEditorPage {
  Q_OBJECT
public:
  using CommonEditorPage::CommonEditorPage;
  // Calls in order, so a repeated or additional command shows up as well as a missing one.
  QStringList calls;
public slots:
  // The caption finds these slots by name at run time, so their names and parameter types must
  // match those of the real page.
  void updateProfileDevNameMode() { calls << QStringLiteral("devNameMode"); }
  void saveProfileEXIFToFile(Bool generateSpecialName) {
    calls << (generateSpecialName ? QStringLiteral("exif(true)") : QStringLiteral("exif(false)"));
  }
};

} // namespace

TEST(ProfileSimplePanel, CaptionDoubleClickTable) {
  // Shift and the left button are required. Alt or Control then picks the file command with false
  // or true, and both together do nothing.
  const struct {
    const char *name;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    const char *call; ///< null: nothing
  } cases[] = {
      {"Shift+left", Qt::LeftButton, Qt::ShiftModifier, "devNameMode"},
      {"Shift+Alt", Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, "exif(false)"},
      {"Shift+Control", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, "exif(true)"},
      {"Shift+right", Qt::RightButton, Qt::ShiftModifier, nullptr},
      {"plain", Qt::LeftButton, Qt::NoModifier, nullptr},
      {"Shift+Alt+Control", Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the panel, so it is destroyed after it and the panel's page pointer stays
    // valid throughout.
    RecordingPage page(nullptr);
    ProfilePageSimpleSidePanel panel(nullptr);
    panel.page = &page;
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), c.button, c.button, c.modifiers);
    QApplication::sendEvent(panel.deviceNameAndModeCaptionLabel, &click);
    EXPECT_EQ(page.calls, c.call != nullptr ? QStringList{QString::fromLatin1(c.call)} : QStringList());
  }
}

TEST(ProfileSimplePanel, ThemeSwitchChangesMarginsAndTheNavigateIconInPlace) {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  ASSERT_NE(stylist, nullptr);
  SimplePanelFixture f;
  ProfilePageSimpleSidePanel *p = f.panel;
  QLineEdit *nameEdit = p->deviceNameEdit;
  const struct {
    int theme;
    int side, bottom, commentTop, commentBottom;
    // The dark look comes first and the system look last, so each pass is a real change and the
    // system look is in force when the loop ends.
    const char *icon;
  } looks[] = {{1, 4, 5, 3, 5, "ProfilePopupButtonLight.png"}, {0, 2, 3, 0, 9, "ProfilePopupButton.png"}};
  for (const auto &look : looks) {
    SCOPED_TRACE(look.theme);
    // The option is set before the style is applied, so that code run by the style change finds
    // the new theme.
    globalOptions->m_colorTheme = look.theme;
    if (look.theme == 1)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
    const QMargins group = p->deviceNoiseProfileGroupBox->layout()->contentsMargins();
    EXPECT_EQ(group.left(), look.side);
    EXPECT_EQ(group.right(), look.side);
    EXPECT_EQ(group.bottom(), 4);
    EXPECT_EQ(p->layout()->contentsMargins().bottom(), look.bottom);
    EXPECT_EQ(p->modeCommentLabel->layout()->contentsMargins().top(), look.commentTop);
    EXPECT_EQ(p->modeCommentLabel->layout()->contentsMargins().bottom(), look.commentBottom);
    // QIcon has no comparison operator, so both icons are drawn at the same size and compared as
    // images.
    const QImage shown = p->profileNameEdit->navigateButton()->icon().pixmap(9, 5).toImage();
    EXPECT_EQ(shown, DPICapable::loadIcon(QString::fromLatin1(look.icon)).pixmap(9, 5).toImage());
    EXPECT_EQ(p->deviceNameEdit, nameEdit); // not rebuilt
  }
}


TEST(ProfileSimplePanel, CaptionCommandsReachTheRealPage) {
  // The caption calls the page by name: both commands must be slots of the profile page.
  const QMetaObject &meta = ProfilePage::staticMetaObject;
  // indexOfSlot gives -1 for an unknown signature. A renamed slot would still compile, and the
  // call by name would fail only at run time.
  EXPECT_GE(meta.indexOfSlot("updateProfileDevNameMode()"), 0);
  EXPECT_GE(meta.indexOfSlot("saveProfileEXIFToFile(Bool)"), 0);
  SimplePanelFixture f;
  std::strcpy(f.task->profile->deviceName, "typed by hand");
  f.task->setProfile(*f.task->profile, f.task->profileFileName);
  // Attached after setProfile, so the single change counted below is that of the double click.
  QSignalSpy changes(f.task.get(), &ZITask::profileChanged);
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(f.panel->deviceNameAndModeCaptionLabel, &click);
  EXPECT_EQ(changes.count(), 1);
  // The replacement text is not fixed here: it has to differ from the typed one, and the edit has
  // to show what the profile holds.
  EXPECT_NE(QString::fromUtf8(f.task->profile->deviceName), QStringLiteral("typed by hand"));
  EXPECT_EQ(f.panel->deviceNameEdit->text(), QString::fromUtf8(f.task->profile->deviceName));
}

#include "ProfilePageSimpleSidePanelTest.moc"
