// The preset description dialog.
#include "ui/previewpage/PresetInfoDialog.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "task/ZITask.h"
#include "ui/editor/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/ScreenUtilities.h"
#include "ui/widgets/WindowUtilities.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>

#include <algorithm>

namespace {

/// Every kind but tab bars.
constexpr unsigned kFixedFontKinds = 767;
// In pixels, and applied after `fixChildWidgetFonts`, so that the general font pass doesn't
// override it.
constexpr int kTextPixelSize = 13;
/// The longest line the panels' settings summary writes: the dialog shows it without scrolling sideways.
const char *const kWidestSampleLine =
    "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Components  >  Very Low  =  100%";
// Written by the destructor and read by the next dialog's constructor.
const char *const kHeightKey = "PresetInfoDlgHeight";

/// The form's window, or the editor window of the dialog's parent page when no editor window runs.
BaseFiltrationTaskEditorForm *editorWindowFor(const QWidget *dialog) {
  if (BaseFiltrationTaskEditorForm *form = currentEditorForm())
    return form;
  // A parent whose window is of another kind gives null through the cast, and `showEvent` then
  // leaves the dialog centred.
  const QWidget *parent = dialog->parentWidget();
  return parent != nullptr ? qobject_cast<BaseFiltrationTaskEditorForm *>(parent->window()) : nullptr;
}

} // namespace

PresetInfoDialog::PresetInfoDialog(QWidget *parent, const QString &text, int byteLimit, bool readOnly)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), DPICapable(this),
      m_initialText(text), m_byteLimit(byteLimit) {
  setupUi(this);
  // Before any connection: an initial text is shown as it is, never trimmed.
  commentTextEdit->setPlainText(text);
  // The filter sits on the text field and the button box so that Escape closes the dialog before
  // either handles the key itself.
  commentTextEdit->installEventFilter(this);
  buttonBox->installEventFilter(this);
  connect(commentTextEdit, &QPlainTextEdit::textChanged, this, &PresetInfoDialog::onTextChanged);

  // The read-only form leaves `m_applyButton` null, which `onTextChanged` checks before touching
  // it.
  if (readOnly) {
    commentTextEdit->setReadOnly(true);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
  } else {
    doNotShowCheckBox->hide();
    m_applyButton = buttonBox->button(QDialogButtonBox::Ok);
    m_applyButton->setText(QStringLiteral("&Apply"));
    // Stays disabled until `onTextChanged` sees a text that differs from the initial one.
    m_applyButton->setEnabled(false);
  }

  fixChildWidgetFonts(this, kFixedFontKinds, nullptr);
  QFont font = commentTextEdit->font();
  font.setPixelSize(kTextPixelSize);
  commentTextEdit->setFont(font);

  // Taken after the fonts are set, since they change the hint; its height is the default when none
  // is stored.
  const QSize hint = sizeHint();
  int height = readSettingInt(userSettings, kHeightKey, hint.height());
  const QScreen *screen = parent != nullptr && parent->screen() != nullptr ? parent->screen() : this->screen();
  // Without a screen the stored height is its own limit. With a minimum of 200 and 1040 usable
  // pixels, a stored 5000 becomes 1040 and a stored 0 becomes 200.
  const int screenHeight = screen != nullptr ? screen->availableGeometry().height() : height;
  // A damaged or foreign setting: never below the form's minimum, never taller than the screen.
  height = std::max(minimumHeight(), std::min(height, std::max(minimumHeight(), screenHeight)));
  const QMargins margins = layout()->contentsMargins();
  // Room for the vertical scroll bar is included, so that its appearance doesn't force a
  // horizontal one. The metrics need the final font, set above.
  const int widest = commentTextEdit->fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestSampleLine)) +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent) + margins.left() + margins.right();
  // The maximum is raised first, so it is never below the new minimum.
  setMaximumWidth(std::max(maximumWidth(), widest));
  setMinimumWidth(std::max(minimumWidth(), widest));
  resize(std::max(hint.width(), widest), height);

  setWindowIcon(loadIcon(QStringLiteral("InfoPreset.png")));
  // Both bars stay off until `showEvent` turns them on, once the dialog has its size.
  commentTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  commentTextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Saves the height however the dialog was closed, by Escape too.
PresetInfoDialog::~PresetInfoDialog() {
  writeSettingInt(userSettings, kHeightKey, height());
}

// Gives the field's current text even after a rejected dialog, so the caller has to look at the
// dialog's result first.
QString PresetInfoDialog::text() const {
  return commentTextEdit->toPlainText();
}

bool PresetInfoDialog::doNotShowAgain() const {
  return doNotShowCheckBox->isChecked();
}

void PresetInfoDialog::onTextChanged() {
  const QString current = commentTextEdit->toPlainText();
  // The limit counts UTF-8 bytes, not characters: "abcdé" has five characters but six bytes, so a
  // limit of 5 keeps "abcd".
  const QByteArray bytes = current.toUtf8();
  if (bytes.size() > m_byteLimit) {
    // Whole characters off the end: half of a pair would be stored as a replacement mark.
    const size_t keep = utf8PrefixLength(bytes.constData(), static_cast<size_t>(bytes.size()),
                                         static_cast<size_t>(std::max(0, m_byteLimit)));
    // Emits `textChanged` again; that nested call finds the text within the limit and sets the
    // button, which is why this one returns without doing so.
    commentTextEdit->setPlainText(QString::fromUtf8(bytes.constData(), static_cast<int>(keep)));
    // `setPlainText` puts the cursor at the start; it goes back to the end so that typing
    // continues there.
    QTextCursor cursor = commentTextEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    commentTextEdit->setTextCursor(cursor);
    return;
  }
  // Compared with the initial text rather than tracked as "edited", so undoing a change by hand
  // disables the button again.
  if (m_applyButton != nullptr)
    m_applyButton->setEnabled(current != m_initialText);
}

bool PresetInfoDialog::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  // Qt offers a key as `ShortcutOverride` before it sends the `KeyPress`; both are taken, so a
  // shortcut elsewhere can't claim Escape first.
  if ((watched == commentTextEdit || watched == buttonBox) &&
      (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    reject();
    event->accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void PresetInfoDialog::showEvent(QShowEvent *event) {
  updateDPI();
  // Centring comes first, because the shift below starts from the centred frame.
  centerOnScreen(this);
  if (BaseFiltrationTaskEditorForm *form = editorWindowFor(this)) {
    // Keeps the side panels visible: a frame at x 500, 700 wide, reaches 1200, so with the panels
    // at 1000 it moves to 300. It never goes left of 0.
    const int sideLeft = form->sidePanelAreaLeft();
    const QRect frame = frameGeometry();
    if (frame.x() + frame.width() > sideLeft)
      move(std::max(0, sideLeft - frame.width()), frame.y());
  }
  commentTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  commentTextEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QDialog::showEvent(event);
}
