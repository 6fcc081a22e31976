// Window position, geometry and size records in a settings store, and the screens they are checked against.
#include "host/WindowRecords.h"

#include "host/SettingsAccess.h"

#include <QWidget>

#include <cstdint>
#include <cstring>

namespace {

// Stores window placement as small binary records and puts windows back from them. Saving packs
// the frame's corner, the client size divided by the scale, or both as 16-bit values. Restoring
// accepts a record only at its exact length, checks the place against the screens and otherwise
// centres the window or undoes the change. The three kinds differ in length, so each key must be
// read by the counterpart of the function that wrote it.
bool liesOnScreen(QWidget *window) {
  return screenIndexOfWidget(window) >= 0;
}

// Writes the low byte first whatever the machine's byte order. Only the low 16 bits survive: -2
// becomes FE FF.
void putInt16(unsigned char *out, int value) {
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(value));
  out[0] = static_cast<unsigned char>(bits & 0xFF);
  out[1] = static_cast<unsigned char>(bits >> 8);
}

// The outer cast brings the sign back: FE FF is 65534 as unsigned and -2 as int16.
int getInt16(const unsigned char *in) {
  return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

int scaled(int value, double scale) {
  // Each value is taken as int16 first; the division truncates toward zero.
  return static_cast<int>(static_cast<int16_t>(value) / scale);
}

/// A record of exactly `size` bytes; a longer or shorter one counts as missing.
bool readRecord(QSettings *store, const char *key, unsigned char *record, unsigned size) {
  // One byte more than the longest record, the geometry with 10. Asking for size + 1 lets a longer
  // value show by its length; a longer kind of record would need a larger probe.
  unsigned char probe[11];
  if (readSettingBinary(store, key, probe, size + 1) != static_cast<int>(size))
    return false;
  std::memcpy(record, probe, size);
  return true;
}

// The state is compared as a whole, so a window that is maximised and minimised at once counts as
// 0.
int maximisedFlag(const QWidget *window) {
  return window->windowState() == Qt::WindowMaximized ? 1 : 0;
}

// The frame is measured before the resize. Callers pass the window's current size, so the measured
// frame is also the final one.
void moveCentred(QWidget *window, const QRect &area, const QSize &size) {
  window->move(centredPosition(area, window->frameGeometry().size()));
  window->resize(size);
}

} // namespace

// In an area 1920 wide, a frame of 800 starts 560 from the left; a frame of 2000 starts at -40,
// outside the area.
QPoint centredPosition(const QRect &availableArea, const QSize &frameSize) {
  return QPoint(availableArea.left() + (availableArea.width() - frameSize.width()) / 2,
                availableArea.top() + (availableArea.height() - frameSize.height()) / 2);
}

void saveWindowPos(QSettings *store, const char *key, const QWidget *window) {
  unsigned char record[4];
  // QWidget::move also places the frame, so storing the frame's corner and not the client area's
  // keeps a window from creeping with each save and restore.
  const QPoint frame = window->frameGeometry().topLeft();
  putInt16(record, frame.x());
  putInt16(record + 2, frame.y());
  writeSettingBinary(store, key, record, sizeof record);
}

void saveWindowGeometry(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY) {
  unsigned char record[10];
  const QPoint frame = window->frameGeometry().topLeft();
  putInt16(record, maximisedFlag(window));
  putInt16(record + 2, frame.x());
  putInt16(record + 4, frame.y());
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
  // The middle decides, so a window hanging over an edge still finds its screen: x 100 and width
  // 800 test the point 500.
  const int screen = screenIndexAt(middle);
  QRect area;
  if (screen < 0) {
    // No screen holds the stored middle, for example after a monitor was removed, so the stored
    // place and size are both given up.
    area = primaryAvailableArea();
    centre = true;
  } else {
    area = screenSeam().screens()[screen].available;
  }
  if (centre) {
    moveCentred(window, area, current);
  } else if ((flag & 1) != 0) {
    // The window goes to the stored window's screen before it is maximised, so that it fills that
    // screen.
    moveCentred(window, area, current);
    window->setWindowState(Qt::WindowMaximized);
  } else {
    window->move(x, y);
    window->resize(width, height);
  }
}

void restoreWindowPos(QSettings *store, const char *key, QWidget *window, bool centre) {
  const QPoint centred = centredPosition(primaryAvailableArea(), window->frameGeometry().size());
  unsigned char record[4];
  if (!centre && readRecord(store, key, record, sizeof record)) {
    window->move(getInt16(record), getInt16(record + 2));
    // The window is moved first and checked afterwards, because the check looks at where it really
    // is. A place off every screen falls through to the centred position.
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
  // Size and centred position are taken before the resize, since they are what the window returns
  // to if the stored size leaves it on no screen.
  const QSize noted = window->size();
  const QPoint centred = centredPosition(primaryAvailableArea(), window->frameGeometry().size());
  window->resize(getInt16(record + 2), getInt16(record + 4));
  if (!liesOnScreen(window)) {
    window->move(centred);
    window->resize(noted);
  }
}
