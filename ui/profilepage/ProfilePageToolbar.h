// The profile page's toolbar: Auto Profile, Load Profile, Zedi Vuzud and Dori Dida-Zavo above the views.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "profilePageToolbar" (the generated class lives in Zolt8Space).
inline QString profilePageToolbarTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("profilePageToolbar", text, disambiguation);
}

#include "ui/widgets/CommonToolbar.h"
#include "ui_ProfilePageToolbar.h"

/// The row of four large command buttons of the profile page; each click goes to a page slot. The buttons
/// sit by geometry in `buttonsWidget`, which the editor window gives its common button width. Owned by
/// the page through its toolkit parent. Toolkit thread only.
class ProfilePageToolbar : public CommonToolbar, public Zolt8Space::Ui::profilePageToolbar {
  Q_OBJECT
public:
  explicit ProfilePageToolbar(QWidget *parent);

  QWidget *buttonsContainer() override;
  /// The base's connection first, then the four buttons to the page's slots.
  void connectToEditorForm() override;

protected slots:
  void updateControlsState() override;
};
