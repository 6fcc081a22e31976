// Small utilities every dialog and page shares.
#include "ui/widgets/WindowUtilities.h"

#include "host/core/PluginEnvironment.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/ModalHooks.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

// Every fixed font of a dialog child.
constexpr int kDialogFontPixels = 11;
// Text padding of a push button, and the extra room of a styled (non-square) one.
constexpr int kButtonTextPadding = 12;
constexpr int kButtonIconPadding = 16;
// Added after every button in a row, the last one included.
constexpr int kButtonGap = 4;

// Works on a copy and changes the size alone, so family, weight and style survive.
QFont elevenPixels(QFont font) {
  font.setPixelSize(kDialogFontPixels);
  return font;
}

/// True when `object` matched a row of the kinds table and got its font.
bool fixFont(QObject *object, unsigned kinds) {
  // Actions are no widgets, so they are settled here, before the cast below.
  if (auto *action = qobject_cast<QAction *>(object)) {
    if ((kinds & 0x80) == 0)
      return false;
    action->setFont(elevenPixels(action->font()));
    return true;
  }
  auto *widget = qobject_cast<QWidget *>(object);
  if ((kinds & 0x8) != 0) {
    // QTextEdit and QPlainTextEdit share bit 0x8 but not a base with a common font setter for
    // text. The rich editor gets its current character font changed, the plain one its widget font
    // in the table below.
    if (auto *edit = qobject_cast<QTextEdit *>(widget)) {
      edit->setCurrentFont(elevenPixels(edit->currentFont()));
      return true;
    }
  }
  // Each bit switches one class on, derived classes included: kinds 0x11 reaches labels and line
  // edits and leaves the rest alone.
  const bool widgetRow = ((kinds & 0x1) != 0 && qobject_cast<QLabel *>(widget) != nullptr) ||
                         ((kinds & 0x2) != 0 && qobject_cast<QCheckBox *>(widget) != nullptr) ||
                         ((kinds & 0x4) != 0 && qobject_cast<FlatGroupBox *>(widget) != nullptr) ||
                         ((kinds & 0x8) != 0 && qobject_cast<QPlainTextEdit *>(widget) != nullptr) ||
                         ((kinds & 0x10) != 0 && qobject_cast<QLineEdit *>(widget) != nullptr) ||
                         ((kinds & 0x20) != 0 && qobject_cast<QComboBox *>(widget) != nullptr) ||
                         ((kinds & 0x40) != 0 && qobject_cast<QRadioButton *>(widget) != nullptr) ||
                         ((kinds & 0x100) != 0 && qobject_cast<QTabBar *>(widget) != nullptr) ||
                         ((kinds & 0x200) != 0 && qobject_cast<QAbstractItemView *>(widget) != nullptr);
  if (widgetRow)
    widget->setFont(elevenPixels(widget->font()));
  return widgetRow;
}

void fixChildFonts(QObject *parent, unsigned kinds, const QList<QWidget *> *excluded) {
  for (QObject *child : parent->children()) {
    auto *widget = qobject_cast<QWidget *>(child);
    // Layouts and other helper objects are passed over together with whatever they own.
    if (widget == nullptr && qobject_cast<QAction *>(child) == nullptr)
      continue;
    // An excluded widget shields its whole subtree, because the recursion below is skipped as
    // well.
    if (widget != nullptr && excluded != nullptr && excluded->contains(widget))
      continue;
    fixFont(child, kinds);
    // Goes deeper whether or not the child matched, so the line edit inside an editable combo box
    // is reached too.
    fixChildFonts(child, kinds, excluded);
  }
}

QList<QPushButton *> visibleChildButtons(QWidget *parent) {
  QList<QPushButton *> buttons;
  for (QPushButton *button : parent->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
    // Before the dialog is shown its buttons are not visible yet, but they are not hidden either.
    // Testing isHidden() therefore drops just those switched off, and measuring works ahead of the
    // first show.
    if (!button->isHidden())
      buttons.push_back(button);
  }
  return buttons;
}

} // namespace

void fixChildWidgetFonts(QWidget *widget, unsigned kinds, const QList<QWidget *> *excluded) {
  if (widget != nullptr)
    fixChildFonts(widget, kinds, excluded);
}

void addTopContentsMargin(QWidget *widget, int pixels) {
  QMargins margins = widget->contentsMargins();
  // Adds to the present margin, so repeated calls add up.
  margins.setTop(margins.top() + pixels);
  widget->setContentsMargins(margins);
}

int preferredButtonWidth(QAbstractButton *button) {
  const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
  // For 40 pixels of text an ordinary button without an icon needs 40 + 12 + 12 = 64. With a 16
  // pixel icon it needs 40 + 16 + 16 + 12 = 84. A SquareButton goes without the last 12.
  int width = button->icon().isNull() ? textWidth + kButtonTextPadding
                                      : textWidth + button->iconSize().width() + kButtonIconPadding;
  if (qobject_cast<SquareButton *>(button) == nullptr)
    width += kButtonTextPadding;
  return width;
}

void maxChildButtonWidth(QWidget *parent, int *width) {
  // Only ever raises the caller's value, which must be initialised. Passing the same variable for
  // several parents gives one common width.
  for (QPushButton *button : visibleChildButtons(parent))
    *width = std::max(*width, preferredButtonWidth(button));
}

void setChildButtonsWidth(QWidget *parent, int width) {
  QList<QPushButton *> buttons = visibleChildButtons(parent);
  // Slots follow the buttons' present left-to-right order. The stable sort keeps the child order
  // for equal positions, such as buttons that all still stand at 0.
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const QPushButton *a, const QPushButton *b) { return a->x() < b->x(); });
  for (int i = 0; i < buttons.size(); ++i) {
    QPushButton *button = buttons[i];
    // With a width of 80, three buttons go to x = 0, 84 and 168, and the parent becomes 252 wide.
    // Each keeps its own y and height, and hidden buttons take no slot.
    button->setGeometry(i * (width + kButtonGap), button->y(), width, button->height());
    // Comes after setGeometry(), because the padding is worked out from the new width.
    centerButtonText(button);
  }
  parent->setFixedWidth(buttons.size() * (width + kButtonGap));
}

void centerButtonText(QAbstractButton *button) {
  const QFontMetrics metrics = button->fontMetrics();
  // At least 1, since it divides the room below.
  const int blank = std::max(1, metrics.horizontalAdvance(QLatin1Char(' ')));
  const int room = button->width() - kButtonIconPadding - button->iconSize().width() -
                   metrics.horizontalAdvance(button->text());
  // A button 120 wide with a 16 pixel icon, 40 pixels of text and blanks of 4 has 120 - 16 - 16 -
  // 40 = 48 to spare, so 12 blanks. An odd count puts the extra one behind the text. The blanks
  // become part of the text and count as text width in a later call, and a narrower button does
  // not lose them again.
  const int n = room / blank;
  if (n <= 0)
    return;
  button->setText(QString(n / 2, QLatin1Char(' ')) + button->text() + QString(n / 2 + n % 2, QLatin1Char(' ')));
}

bool isCommandKeyDown() {
  if (isCommandKeyPressed())
    return true;
  // The keyboard query needs a GUI application; with none, or just a core application, the key
  // counts as not pressed.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return false;
  // Asks for the keyboard's present state, while keyboardModifiers() would tell that of the last
  // event. On macOS Qt reports the Command key as ControlModifier.
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}

namespace {
bool (*g_mouseButtonHeldQuery)() = nullptr;
} // namespace

bool isMouseButtonHeld() {
  // An installed query wins before the application check, so it also answers without a GUI
  // application. Setting it to null brings back Qt's own button state.
  if (g_mouseButtonHeldQuery != nullptr)
    return g_mouseButtonHeldQuery();
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
    return false;
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

void setMouseButtonHeldQuery(bool (*query)()) {
  g_mouseButtonHeldQuery = query;
}

namespace {

QString askFile(FileDialogRequest::Kind kind, QWidget *parent, const QString &caption, const QString &folder,
                const QString &filter, QFileDialog::Options options) {
  FileDialogRequest request;
  request.kind = kind;
  request.parent = parent;
  request.caption = caption;
  request.folder = folder;
  request.filter = filter;
  request.options = options;
  // Blanks at either end of the path are dropped, so an answer of blanks alone comes back empty.
  return runFileDialog(request).trimmed();
}

} // namespace

QString askOpenFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString * /*selectedFilter*/, QFileDialog::Options options) {
  return askFile(FileDialogRequest::Open, parent, caption, folder, filter, options);
}

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                        QString * /*selectedFilter*/, QFileDialog::Options options) {
  return askFile(FileDialogRequest::Save, parent, caption, folder, filter, options);
}

QString askExistingFolder(QWidget *parent, const QString &caption, const QString &folder,
                          QFileDialog::Options options) {
  return askFile(FileDialogRequest::Folder, parent, caption, folder, QString(), options);
}

QString existingFolderOrEmpty(const QString &folder, bool check) {
  // Without the check the folder comes back as given, even if it is empty or missing.
  if (!check)
    return folder;
  // An empty path must not stand for the working folder.
  if (folder.isEmpty() || !QFileInfo::exists(folder))
    return QString();
  return folder;
}

QString levelIconName(const QString &base, float level) {
  const QString extension = QStringLiteral(".png");
  // The special levels are tested first, because the clamping below would turn any negative level
  // into 0. They are whole numbers, which a float holds exactly, so comparing with == works.
  if (level == -3.0f)
    return QString();
  if (level == -1.0f)
    return base + QStringLiteral("_hole") + extension;
  if (level == -2.0f)
    return base + QStringLiteral("_hole_start") + extension;
  if (level == 1.0f)
    return base + QStringLiteral("00") + extension;
  // NaN fails both comparisons and counts as 0; infinities clamp like any level.
  const float clamped = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
  // Rounds to one of 16 steps and counts them backwards: 0.5 gives floor(8.0) = 8 and the suffix
  // "07", 0 gives "15". A level just under 1 rounds to step 15 and so to the same "00" as 1
  // itself.
  const int step = static_cast<int>(std::floor(clamped * 15.0f + 0.5f));
  return base + QStringLiteral("%1").arg(15 - step, 2, 10, QLatin1Char('0')) + extension;
}

void hideRedundantSeparators(QWidget *menu) {
  // True while no visible action has been seen since the menu's start or the last separator; a
  // separator met in that state is redundant.
  bool atStart = true;
  QAction *lastSeparator = nullptr;
  bool visibleAfterSeparator = false;
  for (QAction *action : menu->actions()) {
    if (action->isSeparator()) {
      // Sets the state both ways, so a separator hidden by an earlier call returns once actions
      // before it are visible again.
      action->setVisible(!atStart);
      if (!atStart) {
        lastSeparator = action;
        visibleAfterSeparator = false;
      }
      atStart = true;
    } else if (action->isVisible()) {
      // Hidden actions do not count, so two separators with just hidden entries between them
      // shrink to one.
      atStart = false;
      visibleAfterSeparator = true;
    }
  }
  // The loop cannot know that a separator will be the last visible thing. For separator, A,
  // separator, separator it hides the first and the third, and this step then hides the second.
  if (lastSeparator != nullptr && !visibleAfterSeparator)
    lastSeparator->setVisible(false);
}
