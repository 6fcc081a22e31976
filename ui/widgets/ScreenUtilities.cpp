// Screen lookups and window centring.
#include "ui/widgets/ScreenUtilities.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

class ToolkitScreens final : public ScreenSeam {
public:
  QVector<ScreenArea> screens() const override {
    QVector<ScreenArea> out;
    // Without a GUI application the list stays empty, and the lookups over it answer -1 or an
    // empty rectangle.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
      return out;
    for (const QScreen *screen : QGuiApplication::screens())
      out.push_back({screen->geometry(), screen->availableGeometry()});
    return out;
  }
  int primaryIndex() const override {
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
      return 0;
    const int index = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
    // indexOf() gives -1 when there is no primary screen.
    return index < 0 ? 0 : index;
  }
};

// Not owned: an installed seam must stay alive until another one or null replaces it.
const ScreenSeam *g_screenSeam = nullptr;

QRect availableAreaOf(int index) {
  const QVector<ScreenArea> all = screenSeam().screens();
  // The -1 of a point on no screen ends here and becomes the primary screen.
  if (index < 0 || index >= all.size())
    return primaryAvailableArea();
  return all[index].available;
}

void centerOn(QWidget *window, int screen) {
  const QRect area = availableAreaOf(screen);
  const QRect own = window->geometry();
  // A 400 wide window on an area from 0 to 1440 goes to x = 520. One of 1600 goes to -80 and
  // sticks out equally on both sides.
  window->move(area.left() + (area.width() - own.width()) / 2, area.top() + (area.height() - own.height()) / 2);
}

int roundedMidpoint(int a, int b) {
  // Summed in double, so large coordinates cannot overflow. Halves round away from zero: 0 and
  // 1439 give 720, -3 and 0 give -2.
  return static_cast<int>(std::lround((static_cast<double>(a) + b) / 2.0));
}

} // namespace

void setScreenSeamForTesting(const ScreenSeam *seam) {
  g_screenSeam = seam;
}

const ScreenSeam &screenSeam() {
  static const ToolkitScreens toolkit;
  return g_screenSeam != nullptr ? *g_screenSeam : toolkit;
}

QRect primaryAvailableArea() {
  const QVector<ScreenArea> all = screenSeam().screens();
  if (all.isEmpty())
    return QRect();
  const int index = screenSeam().primaryIndex();
  // An index out of range picks the first screen.
  return all[index >= 0 && index < all.size() ? index : 0].available;
}

int screenIndexAt(QPoint point) {
  const QVector<ScreenArea> all = screenSeam().screens();
  for (int i = 0; i < all.size(); ++i) {
    if (all[i].geometry.contains(point))
      return i;
  }
  return -1;
}

int screenIndexOfWidget(QWidget *widget) {
  if (widget == nullptr)
    return 0;
  QRect rect = widget->geometry();
  // A child's geometry is relative to its parent, while the screens are in global coordinates; a
  // window's is global already.
  if (!widget->isWindow())
    rect.moveTopLeft(widget->mapToGlobal(QPoint(0, 0)));
  return screenIndexAt(
      QPoint(roundedMidpoint(rect.left(), rect.right()), roundedMidpoint(rect.top(), rect.bottom())));
}

void centerOnScreenOf(QWidget *window, QWidget *reference) {
  centerOn(window, screenIndexOfWidget(reference));
}

void centerOnScreen(QWidget *window) {
  if (QWidget *parent = window->parentWidget()) {
    centerOn(window, screenIndexOfWidget(parent));
    return;
  }
  centerOn(window, screenIndexAt(QCursor::pos()));
}
