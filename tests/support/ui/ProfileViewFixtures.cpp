// The profile page's size classes and frame colours for its views, as the page sets them up.
#include "tests/support/ui/ProfileViewFixtures.h"

#include "ui/viewer/ProfilePageView.h"

namespace viewerfixtures {

// Builds a table of eight square size classes and loads it, with the put size and frame colours,
// into a profile view. One flag selects the coloured look or the grey one for classes and frame
// alike.
QList<SizeClass> profileSizeClasses(bool mainView) {
  const QColor red(255, 15, 15), darkRed(128, 0, 0);
  const QColor yellow(255, 208, 15), darkYellow(100, 97, 2);
  const QColor green(15, 192, 15), darkGreen(0, 94, 0);
  const QColor grey(192, 192, 192), darkGrey(64, 64, 64);
  struct Row {
    int size, style, width;
    QColor frame, outline;
  };
  // Sizes rise from row to row and only the smallest is dashed. The last two, 511 and 512, differ
  // in pen width alone: 8 against 10.
  const Row rows[] = {{15, Qt::DashLine, 1, red, darkRed},        {31, Qt::SolidLine, 1, yellow, darkYellow},
                      {63, Qt::SolidLine, 2, yellow, darkYellow}, {127, Qt::SolidLine, 4, yellow, darkYellow},
                      {191, Qt::SolidLine, 6, green, darkGreen},  {319, Qt::SolidLine, 8, green, darkGreen},
                      {511, Qt::SolidLine, 8, green, darkGreen},  {512, Qt::SolidLine, 10, green, darkGreen}};
  QList<SizeClass> classes;
  for (const Row &row : rows) {
    SizeClass c;
    c.size = QSize(row.size, row.size);
    c.penStyle = row.style;
    c.penWidth = row.width;
    // Only the colours depend on the view: size 15 is red over dark red or grey over dark grey,
    // but dashed and 1 wide in both.
    c.frameColor = mainView ? row.frame : grey;
    c.hasOutline = true;
    c.outlineColor = mainView ? row.outline : darkGrey;
    classes.append(c);
  }
  return classes;
}

void setUpProfileView(ProfilePageView &view, bool mainView) {
  // Clearing first lets a view be set up twice without holding each class double.
  view.clearSizeClasses();
  for (const SizeClass &c : profileSizeClasses(mainView))
    view.addSizeClass(c);
  view.putSize = QSize(192, 192);
  view.setFrameLightColor(mainView ? QColor(15, 15, 255) : QColor(192, 192, 192));
  view.setFrameDarkColor(mainView ? QColor(15, 15, 128) : QColor(64, 64, 64));
}

} // namespace viewerfixtures
