// The plug-in's about box: logo, product name and version, the maker's site and the how-to-use page.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "aboutDialog" (the generated class lives in Zolt8Space).
inline QString aboutDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("aboutDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_AboutDialog.h"

#include <QBrush>
#include <QDialog>
#include <QPixmap>

/// A frameless fixed 272 x 556 box, centred on the editor window's screen, else on the screen of its stored
/// record. Neither link closes it; OK accepts, Escape rejects. Created for one modal run; toolkit thread only.
class AboutDialog : public QDialog, public Zolt8Space::Ui_aboutDialog, public DPICapable {
  Q_OBJECT
public:
  /// `flag` is not used; the callers' second argument.
  explicit AboutDialog(QWidget *parent, int flag = 0);

public slots:
  void copyrightLabelLinkActivated();
  void howToUseLabelLinkActivated();

private:
  void placeOnScreen();

  QPixmap m_logo;
  QPixmap m_blockBackground;
  QBrush m_blockBrush;
};
