// The calibration target's instructions dialog.
#include "ui/tools/CalibrationTargetDialog.h"

#include "host/core/StringConversion.h"
#include "host/ui/HostUi.h"
#include "ui/tools/CalibrationTarget.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QImage>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QStringList>

namespace {

// The gap between the two buttons.
constexpr int kButtonSeparatorWidth = 20;
// The tab widget's smallest size on a high-density screen.
constexpr int kHighDensityTabWidth = 460;
constexpr int kHighDensityTabHeight = 175;

} // namespace

CalibrationTargetDialog::CalibrationTargetDialog(QWidget *parent)
    : QDialog(dialogParent(parent, false)), DPICapable(this) {
  // Creates the widgets that every later line here uses, so it has to come first.
  setupUi(this);
  buttonSeparatorWidget->setFixedWidth(kButtonSeparatorWidth);
  // Done before the first show, because setWindowFlags hides a window that is already visible.
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  connect(moreInfoLabel, &QLabel::linkActivated, this, &CalibrationTargetDialog::moreInfoLabelLinkActivated);
  connect(displayTargetButton, &QPushButton::clicked, this, &CalibrationTargetDialog::displayTargetButtonClicked);
  connect(saveTargetButton, &QPushButton::clicked, this, &CalibrationTargetDialog::saveTargetButtonClicked);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
  m_helpShortcut = createHelpShortcut(this);
  if (m_helpShortcut != nullptr)
    connect(m_helpShortcut, &QShortcut::activated, this, &CalibrationTargetDialog::onHelpShortcutActivated);
}

void CalibrationTargetDialog::moreInfoLabelLinkActivated() {
  openCalibrationTargetPage();
}

void CalibrationTargetDialog::displayTargetButtonClicked() {
  // The table uses this dialog only to choose the screen to cover, then drops it as parent in its
  // constructor; its lifetime is this scope.
  CalibrationTableDialog table(this);
  execModalDialog(table);
}

void CalibrationTargetDialog::saveTargetButtonClicked() {
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  const QString folder = pictures.isEmpty() ? QString() : pictures.first();
  const QString proposed = folder + QLatin1Char('/') +
                           fileNameWithExtension(QStringLiteral("Calibration Target.png"), QStringLiteral("png"));
  QString path = askSaveFileName(this, tr("Select file name to save the Calibration Target"), proposed,
                                 tr("PNG (*.png)"), nullptr, kFileDialogOptions);
  // An empty path means no file was chosen, so nothing is drawn or written.
  if (path.isEmpty())
    return;
  path = ensureExtension(path, QStringLiteral("png"));

  // Two 1920x1080 screens side by side make a 3840x1080 desktop; 960 exceeds 360, so the image
  // becomes 1440x1080.
  const QSize size = calibrationTargetImageSize();
  // The image is null when the size is empty or its memory can't be allocated; drawing is then
  // skipped and the save below counts as failed.
  QImage image(size, QImage::Format_RGB32);
  if (!image.isNull())
    drawCalibrationTarget(size.width(), size.height(), size.height(), &image);
  // Written beside the target and renamed over it, so a failed save leaves any old file as it was.
  QSaveFile file(path);
  // The order matters: a null image never opens the file, and commit runs only after the PNG was
  // written completely. Without commit, QSaveFile discards its temporary file.
  const bool saved = !image.isNull() && file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
  if (!saved)
    showError(tr("Zolt Image could not save the Calibration Target image to file:\n") + path);
}

void CalibrationTargetDialog::onHelpShortcutActivated() {
  openHelpFile();
}

void CalibrationTargetDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // Freezes the size the dialog is shown with; on a high-density screen the steps below replace
  // it.
  setFixedSize(size());
  if (isHighDensityScreen()) {
    updateDPI();
    tabs->setMinimumSize(kHighDensityTabWidth, kHighDensityTabHeight);
    tabs->updateGeometry();
    // Read last, so that the hint includes the tab widget's raised minimum; this sets both the
    // minimum and maximum size again.
    setFixedSize(sizeHint());
  }
}
