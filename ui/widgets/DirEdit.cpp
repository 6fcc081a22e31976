// The folder field and its folder check.
#include "ui/widgets/DirEdit.h"

#include "host/core/StringConversion.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/ModalHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStringList>
#include <QToolButton>

namespace {

const char kContext[] = "DirEdit";
const char kProductName[] = "Zolt Image";

// Looks a text up under the class name's context, so the static folder check, which has no field
// of its own, shares the field's translations.
QString translated(const char *text) {
  return QCoreApplication::translate(kContext, text);
}

} // namespace

LineEditEx::LineEditEx(QWidget *parent) : QLineEdit(parent) {}

void LineEditEx::mousePressEvent(QMouseEvent *event) {
  QLineEdit::mousePressEvent(event);
  if (!hasFocus())
    setFocus(Qt::OtherFocusReason);
}

// The base handler is not called, so its word selection does not run. DirEdit connects the signal
// to the slot of its browse button, and a double click opens the chooser.
void LineEditEx::mouseDoubleClickEvent(QMouseEvent *event) {
  event->accept();
  emit mouseDoubleClicked();
}

void LineEditEx::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  emit focusChanged();
}

void LineEditEx::focusOutEvent(QFocusEvent *event) {
  QLineEdit::focusOutEvent(event);
  emit focusChanged();
}

// A drag that enters ends in either a leave or a drop, and both take the count back down. The
// count changes before the signal because DirEdit::refreshLook reads it from there.
void LineEditEx::dragEnterEvent(QDragEnterEvent *event) {
  QLineEdit::dragEnterEvent(event);
  ++m_dragEnterCnt;
  emit dragEnterCntChanged();
}

void LineEditEx::dragLeaveEvent(QDragLeaveEvent *event) {
  QLineEdit::dragLeaveEvent(event);
  --m_dragEnterCnt;
  emit dragEnterCntChanged();
}

// The count goes down after the base class has inserted the dropped text. The other way round, the
// refresh would put the prompt back into an empty field first and the drop would land inside it.
void LineEditEx::dropEvent(QDropEvent *event) {
  QLineEdit::dropEvent(event);
  --m_dragEnterCnt;
  emit dragEnterCntChanged();
}

DirEdit::DirEdit(QWidget *parent) : QWidget(parent), DPIReady(this) {
  auto *layout = new QHBoxLayout(this);
  layout->setSpacing(6);
  layout->setContentsMargins(0, 0, 0, 0);
  m_promptText = translated("Please specify a valid folder");

  m_lineEdit = new LineEditEx(this);
  m_lineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_normalTextColor = m_lineEdit->palette().color(QPalette::Text);
  // textEdited fires for user edits but not for setText, so the prompt that refreshLook writes
  // into the edit does not come back as a folder name.
  connect(m_lineEdit, &QLineEdit::textEdited, this, &DirEdit::onTextEdited);
  connect(m_lineEdit, &LineEditEx::focusChanged, this, &DirEdit::onEditFocusChanged);
  connect(m_lineEdit, &LineEditEx::dragEnterCntChanged, this, &DirEdit::onEditDragEnterCntChanged);
  connect(m_lineEdit, &LineEditEx::mouseDoubleClicked, this, &DirEdit::onButtonClicked);
  layout->addWidget(m_lineEdit);

  browseButton = new QToolButton(this);
  browseButton->setText(QStringLiteral("..."));
  browseButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  connect(browseButton, &QToolButton::clicked, this, &DirEdit::onButtonClicked);
  layout->addWidget(browseButton);

  setFocusProxy(m_lineEdit);
  setTabOrder(m_lineEdit, browseButton);
  update();
  refreshLook();
}

// The line edit loses the focus while the base class tears the children down, after this part is gone.
DirEdit::~DirEdit() {
  disconnect(m_lineEdit, nullptr, this, nullptr);
}

// Typed text is stored as it stands, so the trimming happens on reading: " /data/pics/ " answers
// "/data/pics".
QString DirEdit::dir() const {
  return removeTrailingSlash(m_dir.trimmed());
}

// Native separators are not converted here, so callers pass "/". dirChanged goes out even for an
// unchanged path; a slot that calls setDir in return would loop.
void DirEdit::setDir(const QString &path) {
  m_dir = removeTrailingSlash(path.trimmed());
  refreshLook();
  emit dirChanged();
}

void DirEdit::setControlsEnabled(bool enabled) {
  // Set first: disabling a focused edit takes its focus away and runs refreshLook midway, which
  // must already see the new state.
  m_controlsEnabled = enabled;
  m_lineEdit->setEnabled(enabled);
  browseButton->setEnabled(enabled);
  refreshLook();
}

void DirEdit::focusEdit() {
  m_lineEdit->setFocus(Qt::OtherFocusReason);
}

// Derives the text and colour from m_dir and the field's state, so a change of either has to end
// in a call here. The prompt lives in the edit's text alone; m_dir stays empty under it.
void DirEdit::refreshLook() {
  const bool prompt =
      m_dir.isEmpty() && m_controlsEnabled && !m_lineEdit->hasFocus() && m_lineEdit->dragEnterCnt() == 0;
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  const QColor warning = stylist != nullptr ? stylist->warningTextColor() : QColor(Qt::red);
  const QColor color = prompt ? warning : m_normalTextColor;
  // The dark look's sheet colours every line edit's text over its palette; only a sheet of the edit's
  // own keeps the prompt red there. Set before the palette: removing a sheet puts back the palette it found.
  const QString sheet =
      prompt ? QStringLiteral("QLineEdit { color: %1; }").arg(ApplicationStylist::rgbString(color)) : QString();
  if (m_lineEdit->styleSheet() != sheet)
    m_lineEdit->setStyleSheet(sheet);
  QPalette palette = m_lineEdit->palette();
  if (palette.color(QPalette::Text) != color) {
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color));
    m_lineEdit->setPalette(palette);
  }
  const QString text = prompt ? m_promptText : QDir::toNativeSeparators(m_dir);
  // Setting equal text would still move the cursor to the end and drop the undo history while the
  // user types.
  if (m_lineEdit->text() != text)
    m_lineEdit->setText(text);
}

// The text is not trimmed here: the edit is rewritten from m_dir, so losing a trailing space would
// make "/My Files" impossible to type.
void DirEdit::onTextEdited(const QString &text) {
  m_dir = QDir::fromNativeSeparators(text);
  refreshLook();
  emit dirChanged();
}

void DirEdit::onEditFocusChanged() {
  refreshLook();
}

void DirEdit::onEditDragEnterCntChanged() {
  refreshLook();
}

void DirEdit::onButtonClicked() {
  FileDialogRequest request;
  request.kind = FileDialogRequest::Folder;
  request.parent = this;
  request.caption = browseCaption;
  request.folder = m_dir.isEmpty() ? defaultDir : m_dir;
  request.options = kChooserOptions;
  const QString answer = runFileDialog(request);
  if (answer.isEmpty())
    return;
  m_dir = removeTrailingSlash(QDir::fromNativeSeparators(answer));
  refreshLook();
  emit dirChanged();
}

QString DirEdit::validateDirs(const QList<DirEdit *> &fields) {
  QStringList missing;
  QStringList failed;
  for (DirEdit *field : fields) {
    if (!field || !field->m_lineEdit->isEnabled())
      continue;
    if (field->m_dir.isEmpty()) {
      // The tool tip is the field's name in the message, so owners need to set one.
      missing << field->toolTip();
      continue;
    }
    const QString path = field->dir();
    // A relative folder would land below the host's working folder: never create it, name it.
    const bool absolute = QDir::isAbsolutePath(path);
    // The order counts: mkpath, which also makes missing parents, runs just for an absolute path
    // that is no folder yet.
    if (!absolute || (!QFileInfo(path).isDir() && !QDir().mkpath(path)))
      failed << QDir::toNativeSeparators(path);
  }

  QStringList lines;
  if (missing.size() == 1) {
    lines << translated("Please specify the following folder:") << QStringLiteral("* ") + missing.first();
  } else if (missing.size() > 1) {
    lines << translated("Please specify the following folders:");
    for (const QString &name : missing)
      lines << QStringLiteral("* ") + name;
  }
  // Joined with line breaks on both sides, this entry leaves two blank lines between the two
  // reports.
  if (!failed.isEmpty() && !lines.isEmpty())
    lines << QStringLiteral("\n");
  if (failed.size() == 1) {
    lines << translated("The folder: ") + failed.first()
          << translated("does not exist and ") + QLatin1String(kProductName) + translated(" has failed to create it.\n")
          << translated("Please specify a valid folder.");
  } else if (failed.size() > 1) {
    lines << translated("The following folders:");
    for (const QString &path : failed)
      lines << QStringLiteral("* ") + path;
    lines << translated("do not exist and ") + QLatin1String(kProductName) + translated(" has failed to create them.\n")
          << translated("Please specify valid directories.");
  }
  // No entries join to an empty text, which means that the fields passed.
  return lines.join(QStringLiteral("\n"));
}

QString DirEdit::validateDir(DirEdit *field) {
  return validateDirs(QList<DirEdit *>{field});
}
