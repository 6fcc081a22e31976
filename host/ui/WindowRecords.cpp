// Window position, geometry and size records in a settings store, and the screens they are checked against.
#include "host/ui/WindowRecords.h"

#include "host/core/SettingsAccess.h"

#include <QMargins>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool liesOnScreen(QWidget *window) {
  return screenIndexOfWidget(window) >= 0;
}

void putInt16(unsigned char *out, int value) {
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  out[0] = static_cast<unsigned char>(bits & 0xFF);
  out[1] = static_cast<unsigned char>(bits >> 8);
}

int getInt16(const unsigned char *in) {
  return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

int scaled(int value, double scale) {
  // Each value is taken as int16 first; the division truncates toward zero.
  return static_cast<int>(static_cast<int16_t>(value) / scale);
}

/// A record of exactly `size` bytes; a longer or shorter one counts as missing.
bool readRecord(QSettings *store, const char *key, unsigned char *record, unsigned size) {
  unsigned char probe[11];
  if (readSettingBinary(store, key, probe, size + 1) != static_cast<int>(size))
    return false;
  std::memcpy(record, probe, size);
  return true;
}

int maximisedFlag(const QWidget *window) {
  return window->windowState() == Qt::WindowMaximized ? 1 : 0;
}

/// Room kept above the client area while the window system has not told the frame yet (under a window
/// manager it learns it only once the window is mapped, after the first show): a desktop's usual title
/// bar, so that a window placed at the area's top edge keeps its title and buttons on the screen.
constexpr int kUsualTitleHeight = 32;
/// And below it: the usual bottom border, with the resize handle, that a window as tall as the area keeps.
constexpr int kUsualBottomBorder = 8;

/// The decoration around the client area as the window system reports it; before it knows, a title bar's
/// room above a framed window and a border's below.
QMargins frameMarginsOf(const QWidget *window) {
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const QMargins margins(std::max(0, client.left() - frame.left()), std::max(0, client.top() - frame.top()),
                         std::max(0, frame.right() - client.right()), std::max(0, frame.bottom() - client.bottom()));
  const bool framed = window->isWindow() && !window->windowFlags().testFlag(Qt::FramelessWindowHint);
  if (margins.isNull() && framed)
    return QMargins(0, kUsualTitleHeight, 0, kUsualBottomBorder);
  return margins;
}

/// A window too large for the area keeps its top-left corner, title and menus on it.
void moveCentred(QWidget *window, const QRect &area, const QSize &size) {
  const QPoint centred = centredPosition(area, window->frameGeometry().size());
  window->move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
  window->resize(size);
}

/// Client positions both ways: a window system that learns the frame only once the window is mapped
/// would otherwise take a saved frame position for the client's and creep by a title bar per reopen.
QPoint clientPosition(const QWidget *window) {
  return window->geometry().topLeft();
}

void moveClientTo(QWidget *window, const QPoint &position) {
  window->setGeometry(QRect(position, window->size()));
}

/// The smaller of `value` and `limit`, but never below `floor`.
int shrunk(int value, int limit, int floor) {
  return std::max(std::min(value, limit), floor);
}

/// `start` moved so that a span of `length` lies inside [low, low + room); a span longer than the room
/// starts at `low`.
int keptInside(int start, int length, int low, int room) {
  if (length >= room)
    return low;
  return std::min(std::max(start, low), low + room - length);
}

} // namespace

QPoint centredPosition(const QRect &availableArea, const QSize &frameSize) {
  return QPoint(availableArea.left() + (availableArea.width() - frameSize.width()) / 2,
                availableArea.top() + (availableArea.height() - frameSize.height()) / 2);
}

QRect fittedWindowGeometry(const QRect &client, const QMargins &frame, const QSize &minimum, const QSize &fallback) {
  const QVector<ScreenArea> screens = screenSeam().screens();
  QRect wanted = client;
  // A record of no size (damaged, or written by a window that was never laid out) keeps the window's own.
  if (wanted.width() <= 0 || wanted.height() <= 0)
    wanted.setSize(fallback);
  const QRect outer = wanted.marginsAdded(frame);
  // The title and the menu bar: the frame's top edge down to the client area's first row.
  const QRect head(outer.topLeft(), QPoint(outer.right(), wanted.top()));
  for (const ScreenArea &screen : screens)
    if (screen.available.contains(head))
      return wanted;
  QRect area = primaryAvailableArea();
  int overlap = 0;
  for (const ScreenArea &screen : screens) {
    const QRect common = screen.available.intersected(outer);
    const int size = common.isEmpty() ? 0 : common.width() * common.height();
    if (size > overlap) {
      overlap = size;
      area = screen.available;
    }
  }
  if (area.isEmpty())
    return wanted;
  const int frameW = frame.left() + frame.right();
  const int frameH = frame.top() + frame.bottom();
  const int width = shrunk(wanted.width(), area.width() - frameW, std::max(1, minimum.width()));
  const int height = shrunk(wanted.height(), area.height() - frameH, std::max(1, minimum.height()));
  const int left = keptInside(outer.left(), width + frameW, area.left(), area.width());
  const int top = keptInside(outer.top(), height + frameH, area.top(), area.height());
  return QRect(left + frame.left(), top + frame.top(), width, height);
}

void saveWindowPos(QSettings *store, const char *key, const QWidget *window) {
  unsigned char record[4];
  const QPoint position = clientPosition(window);
  putInt16(record, position.x());
  putInt16(record + 2, position.y());
  writeSettingBinary(store, key, record, sizeof record);
}

void saveWindowGeometry(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY) {
  unsigned char record[10];
  const QPoint position = clientPosition(window);
  putInt16(record, maximisedFlag(window));
  putInt16(record + 2, position.x());
  putInt16(record + 4, position.y());
  putInt16(record + 6, scaled(window->width(), scaleX));
  putInt16(record + 8, scaled(window->height(), scaleY));
  writeSettingBinary(store, key, record, sizeof record);
}

void saveWindowSize(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY) {
  unsigned char record[6];
  putInt16(record, maximisedFlag(window));
  putInt16(record + 2, scaled(window->width(), scaleX));
  putInt16(record + 4, scaled(window->height(), scaleY));
  writeSettingBinary(store, key, record, sizeof record);
}

void restoreWindowGeometry(QSettings *store, const char *key, QWidget *window, bool centre) {
  const QSize current = window->size();
  unsigned char record[10];
  if (!readRecord(store, key, record, sizeof record)) {
    moveCentred(window, primaryAvailableArea(), current);
    return;
  }
  const int flag = getInt16(record);
  const int x = getInt16(record + 2);
  const int y = getInt16(record + 4);
  const int width = getInt16(record + 6);
  const int height = getInt16(record + 8);
  // The halves in 16-bit arithmetic, as the record holds them.
  const QPoint middle(static_cast<int16_t>(x + static_cast<int16_t>(width / 2)),
                      static_cast<int16_t>(y + static_cast<int16_t>(height / 2)));
  const int screen = screenIndexAt(middle);
  QRect area;
  if (screen < 0) {
    area = primaryAvailableArea();
    centre = true;
  } else {
    area = screenSeam().screens()[screen].available;
  }
  if (centre) {
    moveCentred(window, area, current);
  } else if ((flag & 1) != 0) {
    moveCentred(window, area, current);
    window->setWindowState(Qt::WindowMaximized);
  } else {
    window->setGeometry(
        fittedWindowGeometry(QRect(x, y, width, height), frameMarginsOf(window), window->minimumSize(), current));
  }
}

void restoreWindowPos(QSettings *store, const char *key, QWidget *window, bool centre) {
  const QPoint centred = centredPosition(primaryAvailableArea(), window->frameGeometry().size());
  unsigned char record[4];
  if (!centre && readRecord(store, key, record, sizeof record)) {
    moveClientTo(window, QPoint(getInt16(record), getInt16(record + 2)));
    if (liesOnScreen(window))
      return;
  }
  window->move(centred);
}

void restoreWindowSize(QSettings *store, const char *key, QWidget *window) {
  unsigned char record[6];
  if (!readRecord(store, key, record, sizeof record))
    return;
  if ((getInt16(record) & 1) != 0) {
    window->setWindowState(Qt::WindowMaximized);
    return;
  }
  const QSize noted = window->size();
  const QPoint centred = centredPosition(primaryAvailableArea(), window->frameGeometry().size());
  window->resize(getInt16(record + 2), getInt16(record + 4));
  if (!liesOnScreen(window)) {
    window->move(centred);
    window->resize(noted);
  }
}
