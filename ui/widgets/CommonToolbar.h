// The base of the page toolbars: tied to its page, the page's editor window and that window's current
// task, with a row of pixmap items at its right end whose tool tips refresh while the mouse rests.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

class ZITask;

/// What a toolbar needs of its editor page. The editor page implements it; the widget kit cannot name
/// the editor's classes, which sit above it.
class ToolbarPageLink {
public:
  virtual ~ToolbarPageLink() = default;
  /// The editor window holding the page; it carries the signal `controlsStateChanged()`.
  virtual QWidget *editorWindow() const = 0;
  /// That window's current task, null when none.
  virtual ZITask *currentTask() const = 0;
};

/// One pixmap item of the toolbar's row, drawn at its device pixel ratio.
struct ToolbarItem {
  QPixmap pixmap;
  /// Plain or rich text.
  QString toolTip;
};

/// The base of the page toolbars. Toolkit thread only; the tool-tip refresh runs through the event loop.
class CommonToolbar : public QWidget, public DPICapable {
  Q_OBJECT
public:
  explicit CommonToolbar(QWidget *parent = nullptr);

  /// The editor window of `page`, null without a page.
  QWidget *editorForm() const;
  /// The current task of `editorForm()`, null without a page or task.
  ZITask *task() const;

  /// Null in the base: the widget whose child push buttons the editor window gives one common width.
  virtual QWidget *buttonsContainer();
  /// Connects the editor window's `controlsStateChanged()` to `updateControlsState()`. Derived toolbars
  /// call it first; `page` is set before.
  virtual void connectToEditorForm();

  /// Top-left corner of item `index` (its key): the row ends 8 pixels left of the right edge, 2 apart.
  QPoint itemPosition(int index) const;

  /// Set by the derived toolbar; not owned.
  ToolbarPageLink *page = nullptr;
  /// Keyed by position 0..n-1 from left to right.
  QMap<int, ToolbarItem> items;
  /// Screen position of the last item tool tip shown.
  QPoint lastToolTipPos;

public slots:
  /// Empty in the base; derived toolbars re-evaluate their controls.
  virtual void updateControlsState();
  void onRefreshToolTipTimeout();

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};
