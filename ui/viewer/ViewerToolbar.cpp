/*
 * Turns choices on the zoom button, the mode menu and the brightness slider into signals, and
 * takes the page's values through the same public setters. The read-out is built in two stages: an
 * image or task change measures and fixes the label widths, then mouse reports fill the texts in,
 * so the strip does not shift while the numbers change. The current task is looked up afresh
 * through `editorForm` each time, so that pointer must be set before `connectToEditorForm`, whose
 * connections bring in the image, task and editor mode changes.
 */
#include "ui/viewer/ViewerToolbar.h"

#include "engine/profiles/ExifDescriptions.h"
#include "host/core/StringConversion.h"
#include "imageio/ImageIO.h"
#include "task/OutputImage.h"
#include "task/ZITask.h"
#include "ui/viewer/QForceToolTipEvent.h"
#include "ui/viewer/ViewerModes.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CommonToolbar.h"
#include "ui/widgets/Lines.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/WindowUtilities.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLayout>
#include <QTextDocument>

#include <cmath>

namespace {

// The middle of the slider's 0 to 100 range; the reset button returns to it and the icon shows
// whether the level differs from it.
constexpr int kNeutralLevel = 50;
// Every kind of menu child (titles, entries, item views) gets the fixed 11-pixel font.
constexpr unsigned kMenuFontKinds = 767;

// Menu text of one viewer mode, with the index of its section title in `kModeTitles`. Modes of one
// section must be neighbours, because the constructor adds a title wherever the index changes from
// one entry to the next.
struct ModeEntry {
  int title;
  const char *menuText;
};
const ModeEntry kModeEntries[kViewerModeCount] = {
    {0, QT_TRANSLATE_NOOP("ViewerToolbar", "Normal")},
    {0, QT_TRANSLATE_NOOP("ViewerToolbar", "Profile Assist (default)")},
    {1, QT_TRANSLATE_NOOP("ViewerToolbar", "RGB - Red, Green, Blue")},
    {1, QT_TRANSLATE_NOOP("ViewerToolbar", "YCrCb - Luminance, Chrominance")},
    {2, QT_TRANSLATE_NOOP("ViewerToolbar", "Y Channel Frequencies")},
    {2, QT_TRANSLATE_NOOP("ViewerToolbar", "Cr Channel Frequencies")},
    {2, QT_TRANSLATE_NOOP("ViewerToolbar", "Cb Channel Frequencies")},
};
const char *const kModeTitles[] = {
    QT_TRANSLATE_NOOP("ViewerToolbar", "Primary Modes"),
    QT_TRANSLATE_NOOP("ViewerToolbar", "Channel Components"),
    QT_TRANSLATE_NOOP("ViewerToolbar", "Frequency Components"),
};
// Indexed by layout number. These menu texts go through `tr`, unlike the names from
// `viewerLayoutCaption`.
const char *const kLayoutMenuTexts[kViewerLayoutCount] = {
    QT_TRANSLATE_NOOP("ViewerToolbar", "2 x 2"),
    QT_TRANSLATE_NOOP("ViewerToolbar", "1+3 Bottom"),
    QT_TRANSLATE_NOOP("ViewerToolbar", "1+3 Right"),
};

// Stands in for a number of the same length when a width is measured: "1280" becomes "8888", so
// the label does not change its width with the digits shown.
QString eights(const QString &digits) { return QString(digits.size(), QLatin1Char('8')); }

// floor(v x 100) / 100, the product in single precision; a non-number stays one, with no integer step.
QString pixelValueText(float value) {
  // 12.349 becomes 1234.9, then 1234, then "12.34". Rounding goes down for negative values too, so
  // -0.001 shows as "-0.01". The 'g' format drops trailing zeros, so 255 shows without decimals.
  const float scaled = value * 100.0f;
  return QString::number(std::floor(static_cast<double>(scaled)) / 100.0, 'g', 6);
}

} // namespace

ViewerToolbar::ViewerToolbar(QWidget *parent) : QWidget(parent), DPICapable(this) {
  // Creates the child widgets, so it has to run before anything below touches them.
  setupUi(this);

  toolbarFont = zoomButton->font();
  toolbarFont.setPixelSize(11);
  zoomButton->setFont(toolbarFont);

  zoomButton->actionsMenu->addGroup(0, true);
  zoomButton->actionsMenu->addTitle(0, 0, QString());
  zoomButton->wheelGroup = 0;
  buttonWidget->setFixedWidth(buttonWidget->minimumWidth() + 4);
  zoomButton->setFixedWidth(zoomButton->minimumWidth() + 4);
  zoomButton->setTextSuffix(QStringLiteral(" "));

  for (QWidget *widget : {static_cast<QWidget *>(viewerModeButton), static_cast<QWidget *>(wLabel),
                          static_cast<QWidget *>(hLabel), static_cast<QWidget *>(rLabel),
                          static_cast<QWidget *>(gLabel), static_cast<QWidget *>(bLabel),
                          static_cast<QWidget *>(sizeLabel), static_cast<QWidget *>(isoLabel)})
    widget->setFont(toolbarFont);

  zoomButton->actionsMenu->addGroup(1, false);
  zoomButton->actionsMenu->addTitle(1, 0, QString());
  // Made before any zoom step exists, because `addZoomItem` places the steps relative to this
  // action. It sits in group 1, apart from the steps in group 0.
  zoomToFitAction = zoomButton->addAction(nullptr, 0, tr("Zoom to fit"), QString(), true, false, QString(), 1, 0,
                                          QString(), QKeySequence());

  viewerModeButton->reverseWheel = true;

  updateLinesForLook();

  viewerModeButton->wheelGroup = 0;
  ActionsMenu *modeMenu = viewerModeButton->actionsMenu;
  // Group 0 holds the modes and group 1 the split layouts. The action codes are the mode and
  // layout numbers themselves, so the current actions of both groups can be emitted without
  // translation.
  modeMenu->addGroup(0, true);
  // A title row is appended where it is added: each one goes in just before its section's entries.
  for (int mode = 0; mode < kViewerModeCount; ++mode) {
    // With the titles 0, 0, 1, 1, 2, 2, 2 a new section starts at modes 0, 2 and 4. The test for
    // mode 0 comes first, so that the entry before it is not read.
    const int title = kModeEntries[mode].title;
    if (mode == 0 || kModeEntries[mode - 1].title != title)
      modeMenu->addTitle(0, title, tr(kModeTitles[title]));
    viewerModeButton->addAction(nullptr, mode, tr(kModeEntries[mode].menuText), QString(), false, false,
                                viewerModeIconKey(mode) + QStringLiteral(".png"), 0, kModeEntries[mode].title,
                                viewerModeCaption(mode), QKeySequence());
  }
  modeMenu->addGroup(1, true);
  modeMenu->addTitle(1, 0, tr("Viewer Split"));
  for (int layout = 0; layout < kViewerLayoutCount; ++layout)
    viewerModeButton->addAction(nullptr, layout, tr(kLayoutMenuTexts[layout]), QString(), false, false,
                                viewerLayoutIconFileName(viewerLayoutKey(layout)), 1, 0, QString(), QKeySequence());
  modeMenu->setIconsVisibleInMenu(true);
  fixChildWidgetFonts(modeMenu, kMenuFontKinds, nullptr);

  // "Zoom to fit" is group 1 of the same menu: its first choice reports a change there, which is no zoom
  // step and must not move the button.
  connect(zoomButton, &MenuButton::currentChanged, this, [this](int actionCode, int groupIndex) {
    if (groupIndex == 0)
      setZoomIndex(actionCode);
  });
  // Hands the keyboard focus back to the viewer after the button was used, so that keys reach the
  // view again.
  connect(zoomButton, &MenuButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
  connect(zoomToFitAction, &QAction::triggered, this, &ViewerToolbar::zoomToFitTriggered);
  connect(imageInfoButton, &QToolButton::clicked, this, &ViewerToolbar::onImageInfoButtonClicked);
  connect(viewerModeButton, &MenuButton::currentChanged, this, &ViewerToolbar::onViewerModeCurrentChanged);
  connect(viewerModeButton, &MenuButton::released, this, &ViewerToolbar::needToSetFocusOnViewerArea);
  // The form sets the plain slider range; the precise range takes it over before the step applies.
  levelAdjustmentSlider->setPreciseMaximum(levelAdjustmentSlider->maximum());
  levelAdjustmentSlider->setPreciseMinimum(levelAdjustmentSlider->minimum());
  levelAdjustmentSlider->setPreciseStep(5);
  // Connected after the range and step are set, so the set-up above cannot reach
  // `setLevelAdjustment` and announce a level.
  connect(levelAdjustmentSlider, &PreciseSlider::preciseValueChanged, this, &ViewerToolbar::setLevelAdjustment);
  connect(resetLevelAdjustmentButton, &QToolButton::clicked, this,
          &ViewerToolbar::onResetLevelAdjustmentButtonClicked);
  // Without a stylist the lines keep the state that `updateLinesForLook` gave them above.
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ViewerToolbar::onStylistStyleChanged);
}

ViewerToolbar::~ViewerToolbar() = default;

QWidget *ViewerToolbar::editorWindow() const { return editorForm != nullptr ? editorForm->editorWindow() : nullptr; }

// The window is checked first, so the page is asked for its task only when it has a window.
// Callers must expect null.
ZITask *ViewerToolbar::currentTask() const {
  return editorWindow() != nullptr ? editorForm->currentTask() : nullptr;
}

void ViewerToolbar::addZoomItem(int zoomIndex, bool isDefault, double zoomFactor) {
  // Rounds to a tenth of a percent: a factor of 0.125 gives "12.5%", 1/3 gives "33.3%" and 2 gives
  // "200%", as `%g` leaves out a trailing zero.
  const QString text = QString::asprintf("%g%%", qRound(zoomFactor * 1000) / 10.0);
  // Before the separator that precedes "Zoom to fit", so that successive calls keep their order.
  const QList<QAction *> actions = zoomButton->actionsMenu->actions();
  // An index of -1 (not found) or 0 leaves no entry in front to insert before, so the action
  // itself then serves as the position.
  const int fitIndex = actions.indexOf(zoomToFitAction);
  QAction *before = fitIndex > 0 ? actions.at(fitIndex - 1) : zoomToFitAction;
  zoomButton->addAction(before, zoomIndex, text, QString(), isDefault, isDefault, QString(), 0, 0, QString(),
                        QKeySequence());
}

void ViewerToolbar::setViewerModesVisible(const QList<QPair<int, int>> &actions, bool visible) {
  viewerModeButton->setActionsVisible(actions, visible);
}

void ViewerToolbar::setViewerModeText(QPair<int, int> action, const QString &text) {
  viewerModeButton->setActionText(action, text);
}

// Group 1 holds the split layouts; the modes in group 0 stay selectable.
void ViewerToolbar::setViewerSplitEnabled(bool enabled) { viewerModeButton->setGroupEnabled(1, enabled); }

void ViewerToolbar::setViewerModeButtonEnabled(bool enabled) { viewerModeButton->setEnabled(enabled); }

// The window is known here just as a QWidget, so the signals are matched by their text at run time
// and a wrong signature shows up solely in the result. Call it once per window: a second call
// would connect every signal again. It does not refresh anything itself; the read-out waits for
// the next signal.
bool ViewerToolbar::connectToEditorForm() {
  QWidget *window = editorWindow();
  if (window == nullptr)
    return false;
  // `&=` rather than `&&`, so that the remaining connections are still made after one has failed.
  bool connected = true;
  connected &= bool(connect(window, SIGNAL(srcImageChanged(bool)), this, SLOT(onImageChanged())));
  connected &= bool(connect(window, SIGNAL(taskChanged(ZITask*,ZITask*)), this,
                            SLOT(onTaskChanged(ZITask*,ZITask*))));
  connected &= bool(connect(window, SIGNAL(afterTaskChanged()), this, SLOT(onAfterTaskChanged())));
  connected &= bool(connect(window, SIGNAL(editorModeChanged()), this, SLOT(onEditorModeChanged())));
  return connected;
}

void ViewerToolbar::updateDPI() {
  DPICapable::updateDPI();
  onImageChanged();
}

// `sendEvent` returns after delivery, so the event may live on the stack. The text comes from the
// last `onImageChanged`, which also disables the button when there is no EXIF data.
void ViewerToolbar::onImageInfoButtonClicked() {
  QForceToolTipEvent event(QPoint(0, 0), imageInfoButton->mapToGlobal(QPoint(0, 0)));
  QCoreApplication::sendEvent(imageInfoButton, &event);
}

// Hides the strip's parts first, so that leaving early without a task or pixels shows no stale
// values. Otherwise the order is measure, lay out, fill in and show, which keeps half-updated
// labels off the screen.
void ViewerToolbar::onImageChanged() {
  ZITask *task = currentTask();
  setControlsVisible(false, false, false);
  if (task == nullptr || task->source == nullptr || !task->source->hasPixels)
    return;
  const ImageIO &source = *task->source;
  // Samples other than 8-bit can have fractional values on the 0 to 255 scale, so their labels get
  // room for two decimals.
  const bool deep = source.sampleType != kSampleUInt8;
  const int decimals = deep ? 2 : 0;
  // The sample only supplies the number of digits: 1280 makes room for four. The last label of a
  // group gets no margin.
  fitLabelWidth(wLabel, tr("W:"), 1280, 0, true);
  fitLabelWidth(hLabel, tr("H:"), 1280, 0, false);
  fitLabelWidth(rLabel, tr("R:"), 255, decimals, true);
  fitLabelWidth(gLabel, tr("G:"), 255, decimals, true);
  fitLabelWidth(bLabel, tr("B:"), 255, decimals, false);
  // The first argument is the text without the size, such as ", 8-bit RGB"; the width and height
  // are passed separately to be replaced by eights.
  fitSizeLabelWidth(imageSizeText(source.sampleType, false), source.width, source.height);

  const bool hasExif = source.exifInfo.valid != 0;
  // An image can have valid EXIF data without an ISO value, so both flags are tested before the
  // number is used.
  const QString isoValue = hasExif && source.exifInfo.hasIso != 0 ? QString::number(source.exifInfo.iso)
                                                                   : tr("?", "unknown ISO");
  const QString isoText = tr("ISO") + QStringLiteral(": ") + isoValue;
  isoLabel->setFixedWidth(QFontMetrics(toolbarFont).horizontalAdvance(isoText));

  // Applies the new fixed widths at once instead of at the next pass of the event loop, before the
  // texts go in and the widgets are shown.
  whWidget->layout()->activate();
  rgbWidget->layout()->activate();
  sizeWidget->layout()->activate();

  sizeLabel->setText(imageSizeText(source.sampleType, true));
  isoLabel->setText(isoText);

  if (hasExif) {
    // EXIF texts come from the image file: shown as plain text, never as markup.
    imageInfoButton->setToolTip(Qt::convertFromPlainText(toQString(describeExif(source.exifInfo, 0)),
                                                         Qt::WhiteSpacePre));
    imageInfoButton->setEnabled(true);
  } else {
    // Removes the text of the image shown before.
    imageInfoButton->setToolTip(QString());
    imageInfoButton->setEnabled(false);
  }
  setControlsVisible(true, true, true);
}

void ViewerToolbar::onResetLevelAdjustmentButtonClicked() { setLevelAdjustment(kNeutralLevel); }

// Moves the image connection from the old task to the new one, so that a task no longer shown
// cannot trigger a refresh. The read-out itself is renewed by `onAfterTaskChanged`. Either pointer
// may be null.
void ViewerToolbar::onTaskChanged(ZITask *oldTask, ZITask *newTask) {
  if (oldTask != nullptr)
    disconnect(&oldTask->output, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged);
  if (newTask != nullptr)
    connect(&newTask->output, &OutputImage::imageChanged, this, &ViewerToolbar::onImageChanged,
            Qt::UniqueConnection); // one refresh per change, however the switches were paired
}

void ViewerToolbar::onAfterTaskChanged() { onImageChanged(); }

// A change concerns one group, but the page needs mode and layout together, so both are read back
// from the button and sent as one signal.
void ViewerToolbar::onViewerModeCurrentChanged() {
  const int mode = viewerModeButton->currentAction(0);
  const int layout = viewerModeButton->currentAction(1);
  // Raised around both calls and lowered before the emit, so the button's own signal does not lead
  // back into this slot. It is a count, so every raise needs its matching decrement.
  ++viewerModeButton->signalBlockCount;
  viewerModeButton->setCurrentAction(mode, 0);
  viewerModeButton->setCurrentAction(layout, 1);
  --viewerModeButton->signalBlockCount;
  emit viewerModeChanged(mode, layout);
}

// Uses the same condition as `onImageChanged`, so changing the editor mode cannot bring up the
// mode button without an image.
void ViewerToolbar::onEditorModeChanged() {
  ZITask *task = currentTask();
  viewerModeWidget->setVisible(task != nullptr && task->source != nullptr && task->source->hasPixels);
}

void ViewerToolbar::onStylistStyleChanged() { updateLinesForLook(); }

void ViewerToolbar::setZoomIndex(int zoomIndex) {
  // On a changed index the button reports group 0 and the constructor's connection calls this
  // method again. The nested call finds the index already current and goes no deeper, so receivers
  // must accept the same index twice.
  zoomButton->setCurrentAction(zoomIndex, 0);
  emit zoomIndexChanged(zoomIndex);
}

void ViewerToolbar::setViewerMode(int viewerMode, int viewerLayout) {
  // Both groups change under one block, so receivers get a single signal with the final pair and
  // never a new mode with the old layout.
  ++viewerModeButton->signalBlockCount;
  viewerModeButton->setCurrentAction(viewerMode, 0);
  viewerModeButton->setCurrentAction(viewerLayout, 1);
  --viewerModeButton->signalBlockCount;
  emit viewerModeChanged(viewerMode, viewerLayout);
}

// The icon and the signal use the argument itself, not the slider's value, so pass a level within
// the slider's range. A changed value comes back through the slider's signal and enters this
// method once more.
void ViewerToolbar::setLevelAdjustment(int levelAdjustment) {
  levelAdjustmentSlider->setPreciseValue(levelAdjustment);
  resetLevelAdjustmentButton->setIcon(loadIcon(levelAdjustment == kNeutralLevel
                                                   ? QStringLiteral("Brightness.png")
                                                   : QStringLiteral("BrightnessAdjusted.png")));
  emit levelAdjustmentChanged(levelAdjustment);
}

void ViewerToolbar::updateCoordsOrSize(Bool, QPoint coords, QSize size, float r, float g, float b, float a, QSize,
                                       int bitDepth) {
  // (-1, -1) means that no pixel is under the mouse, and an alpha of 0 means that the pixel has no
  // colour to show. The captions stay in both cases.
  if (coords != QPoint(-1, -1) && a != 0.0f) {
    rLabel->setText(tr("R:") + pixelValueText(r));
    gLabel->setText(tr("G:") + pixelValueText(g));
    bLabel->setText(tr("B:") + pixelValueText(b));
  } else {
    rLabel->setText(tr("R:"));
    gLabel->setText(tr("G:"));
    bLabel->setText(tr("B:"));
  }
  // A default QRect also has the size 0 x 0, so a view without a selection rectangle clears the
  // numbers here.
  if (size != QSize(0, 0)) {
    wLabel->setText(tr("W:") + QString::number(size.width()));
    hLabel->setText(tr("H:") + QString::number(size.height()));
  } else {
    wLabel->setText(tr("W:"));
    hLabel->setText(tr("H:"));
  }
  ZITask *task = currentTask();
  if (task == nullptr || task->source == nullptr)
    return;
  // `bitDepth` is matched against the `kSample` codes, not read as a number of bits. The text
  // rarely differs between two mouse moves, so the label is set only on a change.
  const QString text = imageSizeText(bitDepth, true);
  if (sizeLabel->text() != text)
    sizeLabel->setText(text);
}

// Can be called repeatedly as the style changes. Taking the line out of the layout leaves it a
// child of its parent, so it can be put back later, and the `indexOf` test keeps it from being
// inserted twice.
void ViewerToolbar::updateLinesForLook() {
  ApplicationStylist *stylist = ApplicationStylist::instance();
  const bool systemLook = stylist == nullptr || stylist->isSystemStyle();
  hLineWidget->setVisible(systemLook);
  if (!systemLook)
    viewerToolbarWidgetLayout->removeWidget(hLineWidget);
  else if (viewerToolbarWidgetLayout->indexOf(hLineWidget) < 0)
    viewerToolbarWidgetLayout->insertWidget(0, hLineWidget, 0, Qt::Alignment());
  // 22 is the separator length without a stylist.
  const int length = stylist != nullptr ? stylist->toolbarSeparatorLength() : 22;
  for (VerticalLine *line : viewerControlsWidget->findChildren<VerticalLine *>()) {
    // `length` is a plain field, so each line has to be told to repaint.
    line->length = length;
    line->update();
  }
}

// The mode button, the general controls and the image information are switched separately. The
// separator lines go with the parts they divide, so no line is left standing beside a hidden part.
void ViewerToolbar::setControlsVisible(bool controls, bool viewerMode, bool imageInformation) {
  viewerModeWidget->setVisible(viewerMode);
  for (QWidget *widget : {static_cast<QWidget *>(buttonsLine), static_cast<QWidget *>(levelsPresetLine),
                          static_cast<QWidget *>(whLine), static_cast<QWidget *>(sizeLeftLine), whWidget, rgbWidget,
                          levelAdjustmentWidget, sizeWidget})
    widget->setVisible(controls);
  for (QWidget *widget : {static_cast<QWidget *>(sizeLine), static_cast<QWidget *>(isoLine), isoWidget,
                          infoButtonWidget})
    widget->setVisible(imageInformation);
}

// For R with two decimals and a sample of 255 the measured text is "R:888.88", plus 4 pixels when
// a margin is asked for.
void ViewerToolbar::fitLabelWidth(QLabel *label, const QString &caption, int sample, int decimals, bool margin) {
  QString digits = eights(QString::number(sample));
  if (decimals > 0)
    digits += QLatin1Char('.') + QString(decimals, QLatin1Char('8'));
  label->setFixedWidth(QFontMetrics(toolbarFont).horizontalAdvance(caption + digits) + (margin ? 4 : 0));
}

// A 4000 x 3000 image is measured as "8888x8888" followed by the suffix, in the same font that the
// label uses.
void ViewerToolbar::fitSizeLabelWidth(const QString &suffix, int64_t width, int64_t height) {
  const QString text = eights(QString::number(width)) + QLatin1Char('x') + eights(QString::number(height)) + suffix;
  sizeLabel->setFixedWidth(QFontMetrics(toolbarFont).horizontalAdvance(text));
}

// Gives for example "4000x3000, 16-bit RGB", or ", 16-bit RGB" without the size; the leading comma
// lets the caller put its own digits in front. An unknown sample type shows as 0 bits.
QString ViewerToolbar::imageSizeText(int sampleType, bool withSize) const {
  ZITask *task = currentTask();
  if (task == nullptr || task->source == nullptr)
    return QString();
  const ImageIO &source = *task->source;
  int bits = 0;
  switch (sampleType) {
  case kSampleUInt8: bits = 8; break;
  case kSampleUInt16: bits = 16; break;
  case kSampleFloat: bits = 32; break;
  default: break;
  }
  QString text;
  if (withSize)
    text = QString::number(source.width) + QLatin1Char('x') + QString::number(source.height);
  return text + QStringLiteral(", ") + QString::number(bits) + tr("-bit") + QLatin1Char(' ') +
         (source.gray ? tr("Grayscale") : tr("RGB"));
}
