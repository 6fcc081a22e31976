// Typed settings reads and writes, and the three window records through a fake screen set.
#include "host/core/SettingsAccess.h"
#include "host/ui/WindowRecords.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMargins>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Gives each test its own ini file in a temporary directory. The store is declared after the
// directory and so destroyed before it, which lets QSettings write pending values while the
// directory still exists.
class SettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // Test mode moves the standard locations away from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(m_dir.isValid());
    m_store = std::make_unique<QSettings>(m_dir.path() + "/Settings.ini", QSettings::IniFormat);
  }
  QTemporaryDir m_dir;
  std::unique_ptr<QSettings> m_store;
};

// The default comes back for an absent key, but text that is no number reads as 0 even with
// default 7. Both clear ok, so only ok tells such a 0 from a stored one.
TEST_F(SettingsFile, ReadTable) {
  m_store->setValue("Text", "abc");
  m_store->setValue("Two", 2);
  m_store->setValue("One", 1);
  bool ok = true;
  EXPECT_EQ(readSettingInt(m_store.get(), "Text", 7, &ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(readSettingInt(m_store.get(), "Absent", 7, &ok), 7);
  EXPECT_FALSE(ok);
  EXPECT_EQ(readSettingInt(m_store.get(), "Two", 7, &ok), 2);
  EXPECT_TRUE(ok);
  // A stored 2 is neither true nor false: the default is returned and ok is cleared. The same read
  // with the opposite default, below, shows that the result is the default and not the value.
  EXPECT_TRUE(readSettingBool(m_store.get(), "Two", true, &ok));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(readSettingBool(m_store.get(), "Two", false, &ok));
  // Text reads as false here although the default is true, unlike the stored 2 above.
  EXPECT_FALSE(readSettingBool(m_store.get(), "Text", true, &ok));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(readSettingBool(m_store.get(), "One", false, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(readSettingString(m_store.get(), "Absent", "d"), "d");
  EXPECT_EQ(readSettingString(m_store.get(), "Text", "d"), "abc");
}

TEST_F(SettingsFile, BinaryCarriesOneExtraZeroByte) {
  const unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(writeSettingBinary(m_store.get(), "Rec", bytes, sizeof bytes));
  // Writes the pending value to disk before a second QSettings opens the same file.
  m_store->sync();
  QSettings reread(m_dir.path() + "/Settings.ini", QSettings::IniFormat);
  // Ten bytes are stored as eleven, and the reader below reports ten again. Code that looks at the
  // raw value must allow for the extra byte.
  EXPECT_EQ(reread.value("Rec").toByteArray().size(), 11);
  unsigned char out[16] = {};
  EXPECT_EQ(readSettingBinary(&reread, "Rec", out, sizeof out), 10);
  EXPECT_EQ(std::memcmp(out, bytes, 10), 0);
  unsigned char small[4] = {};
  // A buffer that is too small gets the leading bytes, and the result is the number copied, 4, not
  // the stored length.
  EXPECT_EQ(readSettingBinary(&reread, "Rec", small, sizeof small), 4);
  EXPECT_EQ(std::memcmp(small, bytes, 4), 0);
  reread.setValue("Empty", QByteArray());
  // An empty value and an absent key both give 0; only a value of another kind, such as the string
  // list below, gives -1.
  EXPECT_EQ(readSettingBinary(&reread, "Empty", out, sizeof out), 0);
  EXPECT_EQ(readSettingBinary(&reread, "Absent", out, sizeof out), 0);
  reread.setValue("List", QStringList{"a", "b"});
  EXPECT_EQ(readSettingBinary(&reread, "List", out, sizeof out), -1);
}

TEST_F(SettingsFile, PathsAndNullStore) {
  ASSERT_TRUE(writeSettingPath(m_store.get(), "P", "/a/b c/d"));
  EXPECT_EQ(readSettingPath(m_store.get(), "P", ""), "/a/b c/d");
  // A null store is a legal argument: writes report false, and reads return the default with ok
  // cleared.
  EXPECT_FALSE(writeSettingInt(nullptr, "K", 1));
  bool ok = true;
  EXPECT_EQ(readSettingInt(nullptr, "K", 5, &ok), 5);
  EXPECT_FALSE(ok);
}

/// One 800 x 600 screen at the origin and a second one to its right.
class TwoScreens final : public ScreenSeam {
public:
  // Each entry is the full rectangle, then the available one. Screen 0 loses its top 20 rows, so a
  // 200 x 100 window is centred there at ((800 - 200) / 2, 20 + (580 - 100) / 2) = (300, 260).
  // Screen 1 loses nothing and gives (800 + 400, 300) = (1200, 300).
  QVector<ScreenArea> screens() const override {
    return {{QRect(0, 0, 800, 600), QRect(0, 20, 800, 580)}, {QRect(800, 0, 1000, 700), QRect(800, 0, 1000, 700)}};
  }
  int primaryIndex() const override { return 0; }
};

class WindowRecordsTest : public SettingsFile {
protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv for its whole life, so they must be static.
    static int argc = 1;
    static char name[] = "test";
    static char *argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr)
      new QApplication(argc, argv);
  }
  void SetUp() override {
    SettingsFile::SetUp();
    // The seam keeps the address of a fixture member, so TearDown has to reset it before the
    // fixture is destroyed.
    setScreenSeamForTesting(&m_screens);
  }
  void TearDown() override { setScreenSeamForTesting(nullptr); }
  // Builds the ten-byte record by hand: the maximised flag, a zero byte, then x, y, width and
  // height as 16-bit numbers, low byte first. Negative values become two's complement: -207 is
  // 0xFF31 and is stored as 0x31, 0xFF.
  void writeGeometry(int flag, int x, int y, int w, int h) {
    const unsigned char rec[10] = {static_cast<unsigned char>(flag), 0, static_cast<unsigned char>(x & 0xFF),
                                   static_cast<unsigned char>(x >> 8), static_cast<unsigned char>(y & 0xFF),
                                   static_cast<unsigned char>(y >> 8), static_cast<unsigned char>(w & 0xFF),
                                   static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(h & 0xFF),
                                   static_cast<unsigned char>(h >> 8)};
    writeSettingBinary(m_store.get(), "Win", rec, sizeof rec);
  }
  TwoScreens m_screens;
};

TEST_F(WindowRecordsTest, CentredPositionDividesTowardZero) {
  // (800 - 301) / 2 = 249 with the half dropped, and 20 + (580 - 200) / 2 = 210.
  EXPECT_EQ(centredPosition(QRect(0, 20, 800, 580), QSize(301, 200)), QPoint(249, 210));
  // A frame wider than the area: (100 - 301) / 2 = -100 toward zero, not -101.
  EXPECT_EQ(centredPosition(QRect(0, 0, 100, 100), QSize(301, 100)), QPoint(-100, 0));
}

// The window lies on the second screen, so a restore that knew only the primary one would move it.
// The other widget starts at a different size to show that the size comes from the record.
TEST_F(WindowRecordsTest, GeometryRoundTrip) {
  QWidget window;
  window.move(900, 40);
  window.resize(300, 200);
  saveWindowGeometry(m_store.get(), "Win", &window, 1.0, 1.0);
  unsigned char rec[10];
  ASSERT_EQ(readSettingBinary(m_store.get(), "Win", rec, sizeof rec), 10);
  EXPECT_EQ(rec[0], 0);
  QWidget other;
  other.resize(100, 100);
  restoreWindowGeometry(m_store.get(), "Win", &other, false);
  EXPECT_EQ(other.pos(), QPoint(900, 40));
  EXPECT_EQ(other.size(), QSize(300, 200));
  EXPECT_NE(other.windowState(), Qt::WindowMaximized);
}

// The record also decides on which screen a window is centred. With the centre flag set, a record
// at (900, 40) still leads to the middle of screen 1, while one at (3000, 3000) touches no screen
// and falls back to the primary, where its maximised flag is dropped too. When the window is
// centred, the record's size is not used.
TEST_F(WindowRecordsTest, GeometryRestoreCases) {
  struct Case {
    const char *name;
    int flag, x, y, w, h;
    bool centre;
    QPoint pos;
    bool maximised;
  };
  // The window is 200 x 100 before each restore; centred on screen 0 is (300, 260), on screen 1 (1200, 300).
  const Case cases[] = {
      {"off every screen: primary, not maximised", 1, 3000, 3000, 300, 200, false, QPoint(300, 260), false},
      {"centre flag ignores a valid record", 0, 900, 40, 300, 200, true, QPoint(1200, 300), false},
      {"maximised record", 1, 900, 40, 300, 200, false, QPoint(1200, 300), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeGeometry(c.flag, c.x, c.y, c.w, c.h);
    QWidget window;
    window.resize(200, 100);
    restoreWindowGeometry(m_store.get(), "Win", &window, c.centre);
    EXPECT_EQ(window.windowState() == Qt::WindowMaximized, c.maximised);
    if (!c.maximised) {
      EXPECT_EQ(window.pos(), c.pos);
      EXPECT_EQ(window.size(), QSize(200, 100));
    }
  }
}

// Both readers want their own exact length. Six bytes fit neither, so the window is centred as if
// there were no record. It is moved to (5, 5) before each call so that each restore has to do the
// centring itself.
TEST_F(WindowRecordsTest, WrongLengthCentresOnPrimary) {
  const unsigned char shortRecord[6] = {};
  writeSettingBinary(m_store.get(), "Win", shortRecord, sizeof shortRecord);
  QWidget window;
  window.resize(200, 100);
  window.move(5, 5);
  restoreWindowGeometry(m_store.get(), "Win", &window, false);
  EXPECT_EQ(window.pos(), QPoint(300, 260));
  window.move(5, 5);
  restoreWindowPos(m_store.get(), "Win", &window, false);
  EXPECT_EQ(window.pos(), QPoint(300, 260));
}

TEST_F(WindowRecordsTest, PositionRestore) {
  QWidget window;
  window.resize(200, 100);
  window.move(850, 10);
  saveWindowPos(m_store.get(), "Pos", &window);
  window.move(0, 0);
  restoreWindowPos(m_store.get(), "Pos", &window, false);
  EXPECT_EQ(window.pos(), QPoint(850, 10));
  // The window and its record are both on screen 1, yet centring goes to the primary screen. The
  // geometry restore differs here: it centres on the record's screen.
  restoreWindowPos(m_store.get(), "Pos", &window, true);
  EXPECT_EQ(window.pos(), QPoint(300, 260));
  window.move(5000, 5000);
  saveWindowPos(m_store.get(), "Pos", &window);
  restoreWindowPos(m_store.get(), "Pos", &window, false);
  EXPECT_EQ(window.pos(), QPoint(300, 260));
}

// The arithmetic of a stored geometry against the two screens, with a frame of 2 around the client and
// a title of 20: rows that fit come back unchanged, the others inside the available area of the screen
// they overlap most, shrunk where larger, their top-left corner on it where they cannot fit.
TEST_F(WindowRecordsTest, FittedGeometryTable) {
  const QMargins frame(2, 20, 2, 2);
  struct Case {
    const char *name;
    // The client rectangle without its frame, as stored and as expected back.
    QRect client;
    // Shrinking stops at this size, even if the window then reaches past the screen.
    QSize minimum;
    QRect expected;
  };
  // The smallest client position on screen 0 is (0 + 2, 20 + 20) = (2, 40), and the largest client
  // there is 800 - 4 = 796 by 580 - 22 = 558. On screen 1 they are (802, 20) and 996 x 678. Past
  // its right edge, 600 wide gives x = 1800 - 2 - 600 = 1198. The last row has 100 columns on
  // screen 0 and 500 on screen 1, so screen 1 wins.
  const Case cases[] = {
      {"fits on screen 0", QRect(100, 80, 300, 200), QSize(0, 0), QRect(100, 80, 300, 200)},
      {"fits on screen 1", QRect(900, 100, 600, 400), QSize(0, 0), QRect(900, 100, 600, 400)},
      {"left of and above screen 0", QRect(-207, -18, 300, 200), QSize(0, 0), QRect(2, 40, 300, 200)},
      {"title under the menu bar", QRect(100, 25, 300, 200), QSize(0, 0), QRect(100, 40, 300, 200)},
      {"past the right of screen 1", QRect(1600, 100, 600, 400), QSize(0, 0), QRect(1198, 100, 600, 400)},
      {"larger than screen 0", QRect(-50, -50, 900, 700), QSize(0, 0), QRect(2, 40, 796, 558)},
      {"larger than every screen", QRect(-16000, -16000, 32767, 32767), QSize(0, 0), QRect(802, 20, 996, 678)},
      {"larger than its minimum allows", QRect(-30, 10, 1000, 632), QSize(1000, 632), QRect(2, 40, 1000, 632)},
      {"no size", QRect(100, 80, 0, -5), QSize(0, 0), QRect(100, 80, 250, 150)},
      {"overlaps screen 1 most", QRect(700, -50, 600, 300), QSize(0, 0), QRect(802, 20, 600, 300)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument replaces a size that is not positive, as in the "no size" row.
    EXPECT_EQ(fittedWindowGeometry(c.client, frame, c.minimum, QSize(250, 150)), c.expected);
  }
}

// On the offscreen platform's own screen, shown windows (whose frames the platform reports): a record
// left of and above the screen, one larger than it and one past its right come back with the whole frame
// on the screen, one that fits unchanged; the size saved back is the one restored; and ten rounds of
// save and restore leave a window where it was.
TEST_F(WindowRecordsTest, RestoredOnTheOffscreenScreen) {
  // Drops the fake screens that SetUp installed, so the platform's own screen is used.
  setScreenSeamForTesting(nullptr);
  const QRect screen = primaryAvailableArea();
  ASSERT_FALSE(screen.isEmpty());
  const int kCases[][4] = {
      {-207, -18, 300, 200}, {-16000, -16000, 32767, 32767}, {screen.right() - 100, 60, 300, 200}, {100, 80, 300, 200}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]) + " " + std::to_string(c[2]));
    writeGeometry(0, c[0], c[1], c[2], c[3]);
    QWidget window;
    window.resize(250, 150);
    // Shown before the restore, so that the platform already reports a frame for the window.
    window.show();
    restoreWindowGeometry(m_store.get(), "Win", &window, false);
    QCoreApplication::processEvents();
    const QRect stored(c[0], c[1], c[2], c[3]);
    // Only a record with 2 pixels to spare on each side is expected back unchanged: (100, 80, 300,
    // 200) is tested as (98, 78, 304, 204). For the others it is enough that the whole frame is on
    // the screen.
    if (screen.contains(stored.adjusted(-2, -2, 2, 2)))
      EXPECT_EQ(window.geometry(), stored);
    else
      EXPECT_TRUE(screen.contains(window.frameGeometry()))
          << window.frameGeometry().x() << "," << window.frameGeometry().y();
    saveWindowGeometry(m_store.get(), "Win", &window, 1.0, 1.0);
    unsigned char rec[10];
    ASSERT_EQ(readSettingBinary(m_store.get(), "Win", rec, sizeof rec), 10);
    // Bytes 6 and 7 hold the width, low byte first.
    EXPECT_EQ(rec[6] | (rec[7] << 8), window.width());
    EXPECT_LE(window.width(), screen.width());
  }

  // Each round saves the record that the next one restores into a new window, so an error of even
  // one frame width would show in the following round.
  writeGeometry(0, 120, 100, 300, 200);
  for (int round = 0; round < 10; ++round) {
    QWidget window;
    window.resize(250, 150);
    window.show();
    restoreWindowGeometry(m_store.get(), "Win", &window, false);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.geometry(), QRect(120, 100, 300, 200)) << "round " << round;
    saveWindowGeometry(m_store.get(), "Win", &window, 1.0, 1.0);
  }
}

// A centred window larger than the area keeps its top-left corner on the area.
TEST_F(WindowRecordsTest, ACentredWindowLargerThanTheScreenKeepsItsTopLeftOnIt) {
  QWidget window;
  window.resize(1000, 632);
  // Plain centring would give x = (800 - 1000) / 2 = -100 and y = 20 + (580 - 632) / 2 = -6. Both
  // are raised to the corner of the area, (0, 20), and the size is kept.
  restoreWindowGeometry(m_store.get(), "Absent", &window, false);
  EXPECT_EQ(window.pos(), QPoint(0, 20));
  EXPECT_EQ(window.size(), QSize(1000, 632));
}

TEST_F(WindowRecordsTest, SizeRestore) {
  QWidget window;
  window.resize(400, 300);
  // The scale is divided out when saving: 400 x 300 at 2.0 comes back as 200 x 150. The restore
  // takes no scale.
  saveWindowSize(m_store.get(), "Size", &window, 2.0, 2.0);
  window.resize(100, 100);
  // At this position the restored window has its centre at (100, 95), on screen 0, so it is not
  // moved.
  window.move(0, 20);
  restoreWindowSize(m_store.get(), "Size", &window);
  EXPECT_EQ(window.size(), QSize(200, 150));
  EXPECT_EQ(window.pos(), QPoint(0, 20));

  // A size whose window centre falls off every screen goes back to the noted size, centred.
  const unsigned char huge[6] = {0, 0, 0x40, 0x1F, 0x40, 0x1F}; // 8000 x 8000
  writeSettingBinary(m_store.get(), "Size", huge, sizeof huge);
  // From the origin, 8000 x 8000 puts the centre at (4000, 4000), well past the right edge of
  // screen 1 at 1800.
  window.move(0, 0);
  window.resize(200, 100);
  restoreWindowSize(m_store.get(), "Size", &window);
  EXPECT_EQ(window.size(), QSize(200, 100));
  EXPECT_EQ(window.pos(), QPoint(300, 260));

  // With the flag set, the 10 x 10 in the record is not applied; the window keeps its size and is
  // only maximised.
  const unsigned char maximised[6] = {1, 0, 10, 0, 10, 0};
  writeSettingBinary(m_store.get(), "Size", maximised, sizeof maximised);
  restoreWindowSize(m_store.get(), "Size", &window);
  EXPECT_EQ(window.windowState(), Qt::WindowMaximized);
  EXPECT_EQ(window.size(), QSize(200, 100));

  // Without a size record the window keeps its size; the size restore has no default of its own.
  QWidget untouched;
  untouched.resize(123, 45);
  restoreWindowSize(m_store.get(), "Absent", &untouched);
  EXPECT_EQ(untouched.size(), QSize(123, 45));
}

} // namespace
