// Where the editor window opens: its "JobWin" record round trip, the Command key, and records and
// windows that do not fit the offscreen platform's screen.
#include "ui/editor/FiltrationTaskEditorForm.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "task/ZITask.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/editorwindow/EditorWindowFixtures.h"
#include "ui/widgets/ScreenUtilities.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <memory>
#include <string>

using namespace editorwindowtests;

namespace {

/// One 1920 x 1080 screen, larger than the offscreen platform's, so that the window fits on it.
class FullHdScreen final : public ScreenSeam {
public:
  QVector<ScreenArea> screens() const override { return {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}}; }
  int primaryIndex() const override { return 0; }
};

struct GeometryFixture : testing::Test {
  ~GeometryFixture() override { setScreenSeamForTesting(nullptr); }
  void open() {
    task = makeTask(96, 64, true);
    form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
    runPostedEvents();
    form->show();
    runPostedEvents();
  }
  void close() {
    form.reset();
    task.reset();
  }
  /// The window's "JobWin" record: maximised flag, client x, y, width, height.
  void writeRecord(int x, int y, int width, int height) {
    unsigned char record[10] = {};
    const int values[4] = {x, y, width, height};
    for (int i = 0; i < 4; ++i) {
      record[2 + 2 * i] = static_cast<unsigned char>(values[i] & 0xFF);
      record[3 + 2 * i] = static_cast<unsigned char>((values[i] >> 8) & 0xFF);
    }
    writeSettingBinary(scope.store.get(), "JobWin", record, sizeof record);
  }

  WindowScope scope;
  ModalRecorder boxes;
  std::unique_ptr<ZITask> task;
  std::unique_ptr<FiltrationTaskEditorForm> form;
};

using EditorWindowGeometryTest = GeometryFixture;

/// Runs events until the window system has shown and framed the window and its place has held for a
/// few polls (offscreen at once; a window manager configures it more than once after the map), or `ms`
/// passed: a wait bound, not a speed goal.
// The window manager's frame comes within moments; the bound only ends a round whose place Qt never
// sees settle (seen once on a loaded machine), so that it cannot hold the run for the hang guard's time.
constexpr int kFrameSettleBoundMs = 30000;

void waitForFrame(QWidget &window, int ms = kFrameSettleBoundMs) {
  constexpr int kSteadyPolls = 10;
  QElapsedTimer clock;
  clock.start();
  QRect last;
  int steady = 0;
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
    const bool framed = window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
                        window.frameGeometry() != window.geometry();
    steady = framed && window.geometry() == last ? steady + 1 : 0;
    last = window.geometry();
    if (steady >= kSteadyPolls)
      break;
  }
  runPostedEvents();
}

} // namespace

// Ten reopens leave the window where it first opened. This also runs under a virtual display with a
// window manager (ctest ui_editor_window_under_wm), whose frame the window system learns only after the
// window is mapped: a saved frame position taken for the client's moved it up by a title bar each time.
TEST_F(EditorWindowGeometryTest, TenReopensLeaveItWhereItWas) {
  FullHdScreen screen;
  setScreenSeamForTesting(&screen);
  QPoint first;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    open();
    waitForFrame(*form);
    if (round == 0)
      first = form->geometry().topLeft();
    EXPECT_EQ(form->geometry().topLeft(), first);
    close();
  }
}

/// True when the title bar's first row, just right of the frame's border (one pixel under openbox, which
/// may lie off the screen's edge), lies on a screen's available area.
bool titleOnAScreen(const QRect &frame) {
  constexpr int kPastTheBorder = 8;
  for (const QScreen *screen : QGuiApplication::screens())
    if (screen->availableGeometry().contains(QPoint(frame.left() + kPastTheBorder, frame.top())))
      return true;
  return false;
}

// Records that put the window at or past the screen's top edge: one larger than every screen, one larger
// than the screen near its corner, one at the top edge, and the one a run without a window manager leaves
// (the demo's, client at (2, 2)). Under a window manager the frame is known only after the window is
// mapped: each of ten reopens keeps the title bar on the screen (ctest ui_editor_window_under_wm, also at
// double scale).
TEST_F(EditorWindowGeometryTest, TheTitleBarStaysOnTheScreenOnEveryReopen) {
  struct Row {
    const char *name;
    int x, y, width, height;
  };
  const Row rows[] = {{"larger than every screen", -16000, -16000, 32767, 32767},
                      {"larger than the screen near its corner", 10, 10, 2500, 1500},
                      {"at the top edge", 500, 0, 1100, 640},
                      {"left by a run without a window manager", 2, 2, 1100, 700}};
  // The offscreen platform knows its frame at once: two rounds show the record is kept; a window system
  // that learns the frame late gets the ten.
  const int reopens = QGuiApplication::platformName() == QLatin1String("offscreen") ? 2 : 10;
  for (const Row &row : rows) {
    writeRecord(row.x, row.y, row.width, row.height);
    for (int round = 0; round < reopens; ++round) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
      open();
      waitForFrame(*form);
      const QRect frame = form->frameGeometry();
      EXPECT_TRUE(titleOnAScreen(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                         << frame.height();
      close();
    }
  }
}

// On a screen the window fits: where it was closed it opens again; with the Command key held it opens
// centred instead.
TEST_F(EditorWindowGeometryTest, ItReopensWhereItWasAndTheCommandKeyCentresIt) {
  FullHdScreen screen;
  setScreenSeamForTesting(&screen);
  open();
  form->setGeometry(QRect(40, 50, 1100, 640));
  runPostedEvents();
  const QRect placed = form->geometry();
  close();
  open();
  EXPECT_EQ(form->geometry(), placed);
  close();
  setCommandKeyPressedForTesting(true);
  open();
  setCommandKeyPressedForTesting(false);
  EXPECT_NE(form->geometry().topLeft(), placed.topLeft());
  const QPoint centre = form->frameGeometry().center();
  EXPECT_LE((centre - QPoint(960, 540)).manhattanLength(), 2);
}

// The offscreen platform's screen is smaller than the window's minimum size: without a record, with the
// Command key, from a record left of and above the screen (as an offscreen run saves it) and from a
// record far larger than the screen, the window opens with its frame's top-left corner on the screen's
// available top-left, a stored size cut to its minimum, and what it saves back is what it shows.
TEST_F(EditorWindowGeometryTest, AWindowLargerThanTheScreenOpensAtItsTopLeft) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  struct Row {
    const char *name;
    int x, y, width, height; // width 0: no record
    bool command;
  };
  const Row rows[] = {
      {"no record", 0, 0, 0, 0, false},
      {"command key", 0, 0, 0, 0, true},
      {"left of and above the screen", -207, -18, 1000, 632, false},
      {"larger than the screen", -16000, -16000, 32767, 32767, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.width > 0)
      writeRecord(row.x, row.y, row.width, row.height);
    else
      scope.store->remove(QStringLiteral("JobWin"));
    setCommandKeyPressedForTesting(row.command);
    open();
    setCommandKeyPressedForTesting(false);
    ASSERT_GT(form->minimumWidth(), available.width());
    EXPECT_EQ(form->frameGeometry().topLeft(), available.topLeft());
    if (row.width > 0) { // a stored size is cut to what the screen allows, never below the minimum
      EXPECT_EQ(form->size(), form->minimumSize());
    }
    const QRect shown = form->geometry();
    close();
    unsigned char record[10];
    ASSERT_EQ(readSettingBinary(scope.store.get(), "JobWin", record, sizeof record), 10);
    EXPECT_EQ(QRect(int16_t(record[2] | (record[3] << 8)), int16_t(record[4] | (record[5] << 8)),
                    int16_t(record[6] | (record[7] << 8)), int16_t(record[8] | (record[9] << 8))),
              shown);
  }
}
