// Small utilities every dialog and page shares: font fix-up, button rows, file dialogs, the Command key,
// level icon names and the separator clean-up of menus.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QString>

class QAbstractButton;
class QWidget;

/// Gives the chosen kinds of descendants (bits: 0x1 QLabel, 0x2 QCheckBox, 0x4 FlatGroupBox, 0x8 QTextEdit
/// current font else QPlainTextEdit, 0x10 QLineEdit, 0x20 QComboBox, 0x40 QRadioButton, 0x80 QAction,
/// 0x100 QTabBar, 0x200 QAbstractItemView) an explicit 11-pixel font; `widget` itself and the subtrees
/// of `excluded` stay as they are.
void fixChildWidgetFonts(QWidget *widget, unsigned kinds, const QList<QWidget *> *excluded);
/// Adds `pixels` to the top contents margin only.
void addTopContentsMargin(QWidget *widget, int pixels);

/// Text width + 12, or + icon width + 16 with an icon; then + 12 unless a `SquareButton`.
int preferredButtonWidth(QAbstractButton *button);
/// Raises `*width` to the widest preferred width of the visible push-button children.
void maxChildButtonWidth(QWidget *parent, int *width);
/// Places the visible push-button children left to right by x, `width` each with 4-pixel gaps, and fixes
/// the parent's width to their row.
void setChildButtonsWidth(QWidget *parent, int width);
/// Pads the button's text with blanks so that it stands centred.
void centerButtonText(QAbstractButton *button);

/// True while the Command key (Control on this system) is held, or the test override says so.
bool isCommandKeyDown();
/// True while any mouse button is held, as the toolkit knows it, or as the installed test query answers.
bool isMouseButtonHeld();
/// Replaces the button query (tests); null restores the toolkit's.
void setMouseButtonHeldQuery(bool (*query)());

/// The options of every file dialog: not shown as a sheet of its parent (the toolkit's DontUseSheet,
/// deprecated in name but kept in value).
constexpr QFileDialog::Options kFileDialogOptions{QFileDialog::Option(0x00000008)};
/// The file dialogs through the file-dialog hook; the answer trimmed, empty when cancelled.
QString askOpenFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter, QFileDialog::Options options);
QString askSaveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString *selectedFilter, QFileDialog::Options options);
/// The folder chooser, through the same hook.
QString askExistingFolder(QWidget *parent, const QString &caption, const QString &folder,
                          QFileDialog::Options options);
/// A dialog's start folder: `folder` unchanged without `check`; with it `folder` when a file or folder of
/// that path exists (relative paths from the working folder), else empty. An empty path gives empty.
QString existingFolderOrEmpty(const QString &folder, bool check);

/// The level indicator icon: base + "_hole" (-1), base + "_hole_start" (-2), nothing (-3), else base + 15 -
/// round(level x 15) in two digits, the level clamped to 0..1 (NaN counts as 0); each name ends in ".png".
QString levelIconName(const QString &base, float level);
/// No separator first, last or next to another among the widget's visible actions.
void hideRedundantSeparators(QWidget *menu);
