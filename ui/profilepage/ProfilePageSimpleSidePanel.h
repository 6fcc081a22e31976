// The profile page's side panel of the Beginner editor mode: the working profile's file, device texts and
// quality and match indicators.
#pragma once

#include "task/TaskTypes.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui_ProfilePageSimpleSidePanel.h"

#include <QString>

class PercentLabel;
class ProfilePage;
class QLabel;
class QMouseEvent;

/// How many UTF-16 units of `text` to keep so that its UTF-8 form takes at most `byteLimit` bytes, cutting
/// only between whole characters; a lone high surrogate at the end is never kept.
int devicePrefixLength(const QString &text, int byteLimit);

/// The Beginner mode's side panel of the profile page: the working profile's file name with the profile
/// folder's pop-up list, load, save and viewer buttons, the device name and mode edited straight into the
/// profile, and the quality and match indicators. The Advanced panel derives from it and rebinds the
/// indicator pointers below to its own widgets. Owned by the page through its toolkit parent; toolkit
/// thread only.
class ProfilePageSimpleSidePanel : public CommonSidePanel, public Zolt8Space::Ui::profilePageSimpleSidePanel {
  Q_OBJECT
public:
  explicit ProfilePageSimpleSidePanel(QWidget *parent);
  ~ProfilePageSimpleSidePanel() override;

  void connectToEditorForm() override;

  /// The match display for the current task: "(AP)", the rating as a bar, or "0%" highlighted.
  void updateMatchDisplay();

protected:
  /// The owning page as the profile page; null before the page set itself.
  ProfilePage *profilePage() const;
  /// The current task's working profile is built.
  bool profileBuilt() const;
  /// The task's source image holds pixels and is grey.
  bool sourceIsGray() const;
  /// Bar colour and highlight background of one indicator, from the stylist's equalizer curve colours.
  void applyIndicatorColors(PercentLabel *label);
  bool darkLook() const;

  QString m_defaultMatchToolTip;
  QWidget *m_statusWidget = nullptr;
  bool m_editingGuard = false;

  /// Shows or hides the Beginner-mode note; the Advanced panel never shows it.
  virtual void showModeComment(bool show);

private slots:
  void onDeviceModeTextChanged();
  void onDeviceNameTextEdited();
  void onProfileEditBeforeShowMenu(QString &rootFolder);
  void onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent *e);

protected slots:
  void onTaskChanged(ZITask *oldTask, ZITask *newTask) override;
  void onAfterTaskChanged() override;
  void updateControlsState() override;

public slots:
  virtual void onSrcImageChanged();
  virtual void onProfileChanged(ZITask *task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                Bool changedFlagChanged, Bool deviceNameModeChanged);
  virtual void onStylistStyleChanged();
};
