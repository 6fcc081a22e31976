// The filter settings page's toolbar: the preview-area button, "Original", one button pair per preset
// variant to switch, compare and remove, the digit keys and the add button with its menu.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "previewPageToolbar" (the generated class lives in Zolt8Space).
inline QString previewPageToolbarTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("previewPageToolbar", text, disambiguation);
}

#include "ui/widgets/CommonToolbar.h"
#include "ui_PreviewPageToolbar.h"

#include <QPointer>

#include <memory>
#include <vector>

class AddPresetVariantMenu;
class PreviewPage;
class QMouseEvent;
class QShortcut;
class QToolButton;
class SquareButton;
class ZITask;

/// The row above the filter settings page's views. Changes nothing itself: every action goes through the
/// page's variant operations, and the buttons follow the task's variant signals, one pair per variant in
/// variant order. Owned by the page through its toolkit parent; owns its records, the toolkit the widgets.
/// Toolkit thread only.
class PreviewPageToolbar : public CommonToolbar, public Zolt8Space::Ui::previewPageToolbar {
  Q_OBJECT
public:
  /// The widgets of one variant; the container is a child of `comparisonButtons` and owns the buttons.
  struct VariantButtons {
    QWidget *container = nullptr;
    SquareButton *switchButton = nullptr;
    QToolButton *removeButton = nullptr;
    int textLength = 0;
    int textWidth = 0;
  };

  /// The variant buttons' reach: the task keeps at most this many variants.
  static constexpr int kMaxVariants = 4;
  /// The digit keys 1 to 9 pick variants by number.
  static constexpr int kShortcutCount = 9;

  /// `parent` is the page: it stays the toolbar's page, whose variant operations the buttons call.
  explicit PreviewPageToolbar(PreviewPage *parent);
  ~PreviewPageToolbar() override;

  /// The base's connection first, then the window, the page, the buttons and the stylist.
  void connectToEditorForm() override;
  void updateDPI() override;

  void addVariantButtons(int index);
  void markCurrentVariantButton(int prevIndex, int index);
  void rebuildVariantButtons();
  void layoutVariantButtons();

  const std::vector<std::unique_ptr<VariantButtons>> &variantButtons() const { return m_variantButtons; }
  AddPresetVariantMenu *addPresetVariantMenu() const { return m_addPresetVariantMenu; }
  const std::vector<QShortcut *> &variantShortcuts() const { return m_shortcuts; }

signals:
  void putSelectionRequested();

public slots:
  void onTaskChanged(ZITask *oldTask, ZITask *newTask);
  void onAfterTaskChanged();
  void onPresetVariantActivated(ZITask *task, int prevPresetVariantIdx, int presetVariantIdx);
  void onPresetVariantAdded(ZITask *task, int presetVariantIdx);
  void onPresetVariantRemoved(ZITask *task, int presetVariantIdx);
  void onPresetVariantShortcutActivated();
  void onAddPresetVariantClicked();
  void onPresetVariantSwitchButtonPressed(QMouseEvent *e);
  void onPresetVariantSwitchButtonReleased(QMouseEvent *e);
  void onPresetVariantOriginalButtonPressed(QMouseEvent *e);
  void onPresetVariantOriginalButtonReleased(QMouseEvent *e);
  void onPresetVariantRemoveButtonClicked();
  void onUseAltToggled(bool isEnabled);
  void onStylistStyleChanged();
  void updateControlsState() override;

protected:
  bool event(QEvent *e) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  /// The record's index whose switch or remove button is `sender`, -1 when none is.
  int indexOfSender(QObject *sender) const;
  void connectTask(ZITask *task, bool doConnect);
  /// Every switch button checked exactly when its variant is the current one; forgets a peek's button.
  void restoreChecks();
  /// `restoreChecks` while a peek's button is checked.
  void restoreChecksAfterPeek();

  PreviewPage *m_page;
  std::vector<std::unique_ptr<VariantButtons>> m_variantButtons;
  AddPresetVariantMenu *m_addPresetVariantMenu;
  std::vector<QShortcut *> m_shortcuts;
  /// The switch button a peek checked, until the peek's release or its end by other means.
  QPointer<SquareButton> m_peekButton;
};
