// The program's message boxes and the parent choice of dialogs.
#include "ui/widgets/MessageBoxes.h"

#include "host/core/StringConversion.h"
#include "ui/widgets/MessageBoxLook.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cstdio>

QWidget *currentEditorWindow = nullptr;

namespace {

// The labels, check boxes and flat group boxes of a box.
constexpr unsigned kMessageBoxFontKinds = 0x7;
// Neither Yes nor No is ever narrower than this.
constexpr int kMinimumYesNoWidth = 40;
// The informative label is never wider than this many capital H.
constexpr int kLabelLimitLetters = 60;
// Keeps the last glyph of the widest line clear of the label's edge.
constexpr int kLabelSlack = 4;

int showBox(const QString &title, const QString &message, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton, bool equalYesNo, QMessageBox::Icon kind) {
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) {
    // No box can exist without the toolkit's application: the text still reaches standard error and
    // the answer is the cautious one.
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
    std::fflush(stderr);
    if (defaultButton != QMessageBox::NoButton)
      return defaultButton;
    return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
  }
  OSXMessageBox box(dialogParent(nullptr, false), title, message, kind);
  // The toolkit would add its OK button only when shown; a hook must see the box as it will be.
  box.setStandardButtons(buttons != QMessageBox::NoButton ? buttons : QMessageBox::Ok);
  if (defaultButton != QMessageBox::NoButton)
    box.setDefaultButton(defaultButton);
  if (equalYesNo) {
    // Before the box is laid out a button's width is the toolkit's placeholder, not its own.
    for (QAbstractButton *button : box.buttons())
      button->resize(button->sizeHint());
    box.equalizeYesNoButtonWidths();
  }
  return runMessageBox(box);
}

} // namespace

OSXMessageBox::OSXMessageBox(QWidget *parent, const QString &text, const QString &informativeText,
                             QMessageBox::Icon kind)
    : QMessageBox(parent) {
  // The box shows its picture at 64 x 64 logical pixels.
  constexpr int kIconSide = 64;
  QStyle::StandardPixmap picture = QStyle::SP_MessageBoxInformation;
  if (kind == QMessageBox::Warning)
    picture = QStyle::SP_MessageBoxWarning;
  else if (kind == QMessageBox::Critical)
    picture = QStyle::SP_MessageBoxCritical;
  else if (kind == QMessageBox::Question)
    picture = QStyle::SP_MessageBoxQuestion;
  // The style's largest picture, scaled to the box's size when the style has none that large.
  const QIcon icon = style()->standardIcon(picture, nullptr, this);
  QSize largest(kIconSide, kIconSide);
  for (const QSize &size : icon.availableSizes())
    largest = size.width() > largest.width() ? size : largest;
  QPixmap pixmap = icon.pixmap(largest);
  if (pixmap.size() != QSize(kIconSide, kIconSide))
    pixmap = pixmap.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  setIconPixmap(pixmap);
  // Messages carry file paths and EXIF names: never read as markup.
  setTextFormat(Qt::PlainText);
  setText(text);
  setInformativeText(informativeText);
  applyMessageBoxLook(*this);
  fixChildWidgetFonts(this, kMessageBoxFontKinds, nullptr);

  auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
  if (label == nullptr)
    return;
  label->setTextFormat(Qt::PlainText);
  setFont(label->font());
  const QFontMetrics metrics(label->font());
  const int limit = metrics.boundingRect(QString(kLabelLimitLetters, QLatin1Char('H'))).width();
  int widest = 0;
  for (const QString &line : informativeText.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.boundingRect(line).width());
  const QMargins margins = label->contentsMargins();
  const int width = widest >= limit ? limit : widest + margins.left() + margins.right() + kLabelSlack;
  label->setWordWrap(true);
  label->setFixedWidth(width);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
}

OSXMessageBox::~OSXMessageBox() = default;

void OSXMessageBox::equalizeYesNoButtonWidths() {
  QAbstractButton *yes = button(QMessageBox::Yes);
  QAbstractButton *no = button(QMessageBox::No);
  int width = kMinimumYesNoWidth;
  if (yes != nullptr)
    width = std::max(yes->width(), kMinimumYesNoWidth);
  if (no != nullptr && no->width() > width)
    width = no->width();
  if (yes != nullptr)
    yes->setFixedWidth(width);
  if (no != nullptr)
    no->setFixedWidth(width);
}

int showInformation(const QString &message) {
  return showBox(QMessageBox::tr("Information"), message, QMessageBox::NoButton, QMessageBox::NoButton, false,
                 QMessageBox::Information);
}

int showInformation(const char *message) {
  return showInformation(fromStdString(message != nullptr ? std::string(message) : std::string()));
}

int showInformation(const std::string &message) {
  return showInformation(fromStdString(message));
}

int showError(const QString &message) {
  return showBox(QMessageBox::tr("Error"), message, QMessageBox::NoButton, QMessageBox::NoButton, false,
                 QMessageBox::Critical);
}

int askConfirmation(const QString &message) {
  return showBox(QMessageBox::tr("Confirm"), message, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, true,
                 QMessageBox::Question);
}

int askConfirmationWithButtons(const char *message, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton) {
  return showBox(QMessageBox::tr("Confirm"), QString::fromUtf8(message != nullptr ? message : ""), buttons,
                 defaultButton, true, QMessageBox::Question);
}

QString imageTooSmallText(int width, int height) {
  return QStringLiteral("Image is too small. It should be at least %1x%2 pixels large.").arg(width).arg(height);
}

int showImageTooSmall(int width, int height) {
  return showInformation(imageTooSmallText(width, height));
}

QWidget *dialogParent(QWidget *widget, bool allowNull) {
  if (widget != nullptr || allowNull)
    return widget;
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr) {
    if (QWidget *active = QApplication::activeWindow())
      return active;
  }
  return currentEditorWindow;
}
