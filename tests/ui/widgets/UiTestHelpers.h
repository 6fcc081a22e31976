// Helpers of the widget-kit tests: style-sheet warnings, grabbed pixels, the look switches.
#pragma once

#include "host/core/ZoltImageOptions.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

/// Records the style-sheet parser's warnings while it lives (the offscreen platform's notices are ignored).
class SheetWarningRecorder {
public:
  SheetWarningRecorder();
  ~SheetWarningRecorder();
  QStringList warnings() const;
};

/// The widget drawn into an image of its device pixels (layout activated, polished).
QImage grabbed(QWidget *widget);

/// The image's pixel at device coordinates.
QColor pixel(const QImage &image, int x, int y);

/// True when every channel differs by at most `tolerance`.
bool near(const QColor &a, const QColor &b, int tolerance);

/// Puts the stylist into the dark look (brightness 0.2) or the system look.
void useDarkLook();
void useSystemLook();

/// The options record for one test, published as globalOptions.
struct ScopedTheme {
  explicit ScopedTheme(int colorTheme) : options(nullptr) {
    options.m_colorTheme = colorTheme;
    globalOptions = &options;
  }
  ~ScopedTheme() { globalOptions = nullptr; }
  ZoltImageOptions options;
};

/// The screenshot file `<stem>-<density>.png` in the binary's screenshot folder (made if missing): the
/// normal- and double-density runs write beside each other.
QString densityScreenshotPath(const QString &stem);

/// The widget grabbed over a white window background.
QImage paintedOnWhite(QWidget &widget);
