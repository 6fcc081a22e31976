// The field that shows the current profile or preset file, with a navigate button that pops up the files
// of a folder.
#pragma once

#include "ui/widgets/DPICapable.h"
#include "ui/widgets/FolderMenuManager.h"

#include <QString>
#include <QWidget>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;

/// The current file's name (with the modified mark) or a placeholder, and a navigate button whose menu
/// lists the files with the extension in the folder that `beforeShowMenu` names. The navigate button is
/// remade at every style change (a push button in the system look, a tool button in the dark look).
/// Owners set the public members directly after construction. Owned by its parent; toolkit thread only.
class FileNameEditWithPopup : public QWidget, public DPIReady {
  Q_OBJECT
public:
  explicit FileNameEditWithPopup(QWidget *parent = nullptr);

  void setFileName(const QString &path, bool noFile, bool modified);
  void setPlaceholderText(const QString &text);
  void setPlaceholderToolTip(const QString &text);
  void setNavigateButtonToolTip(const QString &text);
  /// Lasts until the next style change remakes the button.
  void setNavigateButtonIcon(const QString &iconName);

  QLabel *label() const { return m_label; }
  QAbstractButton *navigateButton() const { return m_navigateButton; }

  /// Without the dot ("dnp", "zpr").
  QString extension;
  bool sectionsForSubfolders = false;
  FolderEntryLessThan sortFunction = nullptr;
  /// Shown as a tool tip when the menu comes out empty; "%1" stands for the folder.
  QString emptyFolderMessage;
  QString menuTitle;

signals:
  void fileSelected(const QString &fileName);
  /// A receiver writes the folder to list into the reference; it arrives as ".".
  void beforeShowMenu(QString &rootFolder);

private slots:
  void onNavigateButtonClicked();
  void onStylistStyleChanged();

private:
  void makeNavigateButton();
  void refreshLabel();

  QFrame *m_frame;
  QLabel *m_label;
  QAbstractButton *m_navigateButton = nullptr;
  QHBoxLayout *m_outerLayout;
  QHBoxLayout *m_frameLayout;
  QString m_fileText;
  QString m_fileToolTip;
  QString m_placeholderText;
  QString m_placeholderToolTip;
  QString m_navigateToolTip;
  bool m_placeholderShown = true;
};
