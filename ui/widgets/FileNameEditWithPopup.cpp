// The file name field and its folder menu.
#include "ui/widgets/FileNameEditWithPopup.h"

#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

// Shows a file's name, or a placeholder when there is none, beside a button that pops up a menu of
// matching files. The setters store texts and refreshLabel() picks which pair the label gets, so
// the file texts survive while the placeholder shows. A click asks a receiver for the folder
// through beforeShowMenu, lets a FolderMenuManager fill a menu, and passes its choice on as
// fileSelected. A style change replaces the button, so a pointer taken from navigateButton() is
// good only until then.
constexpr int kButtonSize = 20;

bool systemLook() {
  const ApplicationStylist *stylist = ApplicationStylist::instance();
  return stylist == nullptr || stylist->isSystemStyle();
}

} // namespace

FileNameEditWithPopup::FileNameEditWithPopup(QWidget *parent) : QWidget(parent), DPIReady(this) {
  m_navigateToolTip = QCoreApplication::translate("fileNameEditWithPopup", "Click to see all available items");

  m_frame = new QFrame(this);
  m_frame->setObjectName(QStringLiteral("fileNameFrame"));
  m_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_frame->setAutoFillBackground(true);
  m_frame->setFrameShape(QFrame::Panel);
  m_frame->setFrameShadow(QFrame::Sunken);

  m_frameLayout = new QHBoxLayout(m_frame);
  m_frameLayout->setSpacing(0);
  m_frameLayout->setContentsMargins(4, 0, 0, 0);
  m_label = new QLabel(m_frame);
  m_label->setObjectName(QStringLiteral("fileNameLabel"));
  m_label->setTextFormat(Qt::PlainText); // file names with "<" show as they are
  m_frameLayout->addWidget(m_label);
  // Needs m_frame, m_frameLayout and m_navigateToolTip, so it comes after they are set; adding the
  // button last puts it after the label.
  makeNavigateButton();

  m_outerLayout = new QHBoxLayout(this);
  m_outerLayout->setObjectName(QStringLiteral("horizontalLayout"));
  m_outerLayout->setSpacing(0);
  m_outerLayout->setContentsMargins(0, 0, 0, 0);
  m_outerLayout->addWidget(m_frame);

  update();
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &FileNameEditWithPopup::onStylistStyleChanged);
  refreshLabel();
}

void FileNameEditWithPopup::makeNavigateButton() {
  // Deleting the old button also takes it out of the layout; on the first call the pointer is null
  // and delete does nothing.
  delete m_navigateButton;
  if (systemLook()) {
    auto *button = new QPushButton(m_frame);
    // Inside a dialog a push button is auto-default and could be pressed by the Enter key; this
    // one must not be.
    button->setDefault(false);
    button->setAutoDefault(false);
    button->setFlat(true);
    m_navigateButton = button;
  } else {
    m_navigateButton = new QToolButton(m_frame);
  }
  m_navigateButton->setObjectName(QStringLiteral("navigateButton"));
  m_navigateButton->setFixedSize(kButtonSize, kButtonSize);
  // Taken from the member, so a text set earlier carries over to the remade button.
  m_navigateButton->setToolTip(m_navigateToolTip);
  m_frameLayout->addWidget(m_navigateButton);
  connect(m_navigateButton, &QAbstractButton::clicked, this, &FileNameEditWithPopup::onNavigateButtonClicked);
}

void FileNameEditWithPopup::refreshLabel() {
  m_label->setText(m_placeholderShown ? m_placeholderText : m_fileText);
  m_label->setToolTip(m_placeholderShown ? m_placeholderToolTip : m_fileToolTip);
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyLabelTextColor(m_label, false, m_placeholderShown);
}

void FileNameEditWithPopup::setFileName(const QString &path, bool noFile, bool modified) {
  // With noFile the path is ignored and the stored file texts stay as they were.
  if (!noFile) {
    const QString suffix = QFileInfo(path).suffix();
    QString shown = path;
    // The suffix goes only when it matches: with extension "zpr", a modified "presets/Wide.ZPR"
    // gives the label "Wide *", while "Wide.txt" stays whole. The extra 1 removes the dot.
    if (!extension.isEmpty() && suffix.compare(extension, Qt::CaseInsensitive) == 0)
      shown.chop(suffix.size() + 1);
    const QString mark = modified ? QStringLiteral(" *") : QString();
    m_fileText = QFileInfo(shown).fileName() + mark;
    m_fileToolTip = QDir::toNativeSeparators(shown) + mark;
  }
  m_placeholderShown = noFile;
  refreshLabel();
}

void FileNameEditWithPopup::setPlaceholderText(const QString &text) {
  m_placeholderText = text;
  refreshLabel();
}

void FileNameEditWithPopup::setPlaceholderToolTip(const QString &text) {
  m_placeholderToolTip = text;
  refreshLabel();
}

void FileNameEditWithPopup::setNavigateButtonToolTip(const QString &text) {
  m_navigateToolTip = text;
  m_navigateButton->setToolTip(text);
}

void FileNameEditWithPopup::setNavigateButtonIcon(const QString &iconName) {
  m_navigateButton->setIcon(DPICapable::loadIcon(iconName));
  // The icon's own logical size at every density: a fixed size would fit a larger icon into it, shrunk.
  const QPixmap pixmap = DPICapable::loadPixmap(iconName);
  if (!pixmap.isNull())
    m_navigateButton->setIconSize(pixmap.size() / pixmap.devicePixelRatio());
}

void FileNameEditWithPopup::onStylistStyleChanged() {
  makeNavigateButton();
  refreshLabel();
}

void FileNameEditWithPopup::onNavigateButtonClicked() {
  // The button's bottom row, y = 19 at a height of 20, so the menu opens directly under it.
  const QPoint position = m_navigateButton->mapToGlobal(QPoint(0, m_navigateButton->height() - 1));
  // Receivers may delete this widget, so self is checked after the signal and again after the menu
  // has run.
  const QPointer<FileNameEditWithPopup> self(this);
  QString rootFolder = QStringLiteral(".");
  emit beforeShowMenu(rootFolder);
  if (self.isNull())
    return;
  const QString nameFilter = extension.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + extension;

  FolderMenuManager manager(nameFilter, rootFolder);
  // On the heap: a receiver of the choice may delete this widget, and the menu with it, during the run.
  QPointer<ActionsMenu> menu = new ActionsMenu(this);
  manager.buildMenu(menu, sectionsForSubfolders, sortFunction, menuTitle);
  if (!menu->actions().isEmpty()) {
    connect(&manager, &FolderMenuManager::fileSelected, this, &FileNameEditWithPopup::fileSelected);
    // The click that closes the menu on the button must not open it again.
    menu->setNoReplayFor(m_navigateButton);
    menu->exec(position);
    if (!self.isNull())
      m_navigateButton->setDown(false);
    // The menu must go before the manager on the stack does; data() is null if it went with the
    // widget, and deleting null does nothing.
    delete menu.data();
    return;
  }
  delete menu.data();
  if (emptyFolderMessage.isEmpty())
    return;
  QString message = emptyFolderMessage;
  m_navigateButton->setToolTip(message.replace(QStringLiteral("%1"), QDir::toNativeSeparators(rootFolder)));
  // Qt shows a tool tip in answer to a help event, so sending one brings the message up without a
  // hover.
  QHelpEvent tip(QEvent::ToolTip, QPoint(0, 0), m_navigateButton->mapToGlobal(QPoint(0, 0)));
  QCoreApplication::sendEvent(m_navigateButton, &tip); // sent, hence not spontaneous
  m_navigateButton->setToolTip(QString());
}
