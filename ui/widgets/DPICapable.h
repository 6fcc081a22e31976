// Screen density, the density mix-ins of the program's widgets, and icon and pixmap loading by file name.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QObject;
class QWidget;

/// Double density: the primary screen's pixel ratio is at least 2 while a GUI application exists.
bool isMainScreenRetina();
/// The process-wide density: 192 on a double-density main screen, else 96. Computed on the first ask made
/// while a GUI application exists and kept for the load; an ask before that answers 96 and stores nothing.
int screenDensity();
/// The density is over 120.
bool isHighDensityScreen();
/// Forgets the computed density, so that a test can ask again before and after an application exists.
void resetScreenDensityForTesting();

/// The density mix-in of a widget class: the scale factors of the screen density and the density for which
/// the widget tree was last refreshed. Constructed with the carrying widget itself as the owner (not owned).
/// Toolkit thread only.
class DPICapable {
public:
  explicit DPICapable(QWidget *owner);
  virtual ~DPICapable();
  DPICapable(const DPICapable &) = delete;
  DPICapable &operator=(const DPICapable &) = delete;

  /// Follows a change of density: on a high-density screen seen for the first time, re-derives the icons
  /// of the owner's tree. Overrides call it first.
  virtual void updateDPI();

  /// ":/icons/small/" + name, with the ":/icons/large/" variant (or doublings) on a high-density screen.
  static QIcon loadIcon(const QString &name);
  /// The small file, or on a high-density screen the large one (else the small) at exactly twice the small
  /// size with device pixel ratio 2.
  static QPixmap loadPixmap(const QString &name);
  static QCursor cursor(Qt::CursorShape shape);

  /// Re-derives the icon of one button, or of every tab of one tab widget; other widgets stay as they are.
  static void refreshIcons(QObject *widget);
  /// Recognises the icon's small resource file by its pixels and loads it again; true when `result` was set.
  static bool reloadIcon(const QIcon &icon, QIcon &result);

  void refreshWidgetTree(QWidget *widget);

  QWidget *ownerWidget() const { return m_owner; }
  double scaleFactorX() const { return m_scaleFactorX; }
  double scaleFactorY() const { return m_scaleFactorY; }
  int rememberedDensityX() const { return m_dpiX; }
  int rememberedDensityY() const { return m_dpiY; }

protected:
  double m_scaleFactorX;
  double m_scaleFactorY;
  QWidget *m_owner;
  int m_dpiX = 96;
  int m_dpiY = 96;
};

/// The variant whose refresh walk stops only at other `DPIReady` carriers and keeps the scale factors.
class DPIReady : public DPICapable {
public:
  using DPICapable::DPICapable;
  void updateDPI() override;
  void refreshWidgetTree(QWidget *widget);
};

/// A toolkit widget class combined with the mix-in, the widget being its own owner.
template <class Widget, class Parent> class DPICapableWidget : public Widget, public DPICapable {
public:
  explicit DPICapableWidget(Parent parent = nullptr) : Widget(parent), DPICapable(this) {}
};
