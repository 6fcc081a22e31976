// The folder field of the preferences and tools: a line edit with a red prompt while empty, a "..." button
// that opens the folder chooser, and the check that creates missing folders before a dialog accepts them.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QColor>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

class QToolButton;

/// The folder field's line edit: counts drags over it and reports focus and double clicks (which do not
/// select a word). Owned by its `DirEdit`; toolkit thread only.
class LineEditEx : public QLineEdit {
  Q_OBJECT
public:
  explicit LineEditEx(QWidget *parent = nullptr);

  /// Not 0 while something is dragged over the field.
  int dragEnterCnt() const { return m_dragEnterCnt; }

signals:
  void focusChanged();
  void dragEnterCntChanged();
  void mouseDoubleClicked();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  int m_dragEnterCnt = 0;
};

/// A folder field. The folder is stored with "/" separators and shown with native ones; while it is empty,
/// enabled and not being edited the field reads the red prompt. Owners set the public members directly
/// after construction. Owned by its parent; toolkit thread only.
class DirEdit : public QWidget, public DPIReady {
  Q_OBJECT
public:
  explicit DirEdit(QWidget *parent = nullptr);
  ~DirEdit() override;

  /// The chooser's options: folders only, and no sheet on macOS (the toolkit's DontUseSheet, whose name it
  /// has deprecated while keeping the value).
  static constexpr QFileDialog::Options kChooserOptions{QFileDialog::ShowDirsOnly | QFileDialog::Option(0x00000008)};

  /// Trimmed and without one trailing "/".
  QString dir() const;
  void setDir(const QString &path);
  /// Enables the line edit and the button; the field itself keeps its state.
  void setControlsEnabled(bool enabled);
  void focusEdit();

  /// Creates the folders that do not exist yet; answers which enabled fields are empty and which folders
  /// could not be made, or an empty text. A folder that is not absolute counts as one that could not be made.
  static QString validateDirs(const QList<DirEdit *> &fields);
  static QString validateDir(DirEdit *field);

  LineEditEx *lineEdit() const { return m_lineEdit; }

  QToolButton *browseButton;
  /// The chooser's caption.
  QString browseCaption;
  /// The chooser's start folder while the field is empty.
  QString defaultDir;

signals:
  void dirChanged();

private slots:
  void onButtonClicked();
  void onTextEdited(const QString &text);
  void onEditFocusChanged();
  void onEditDragEnterCntChanged();

private:
  void refreshLook();

  QString m_dir;
  QString m_promptText;
  LineEditEx *m_lineEdit;
  QColor m_normalTextColor;
  bool m_controlsEnabled = true;
};
