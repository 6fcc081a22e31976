// The profile viewer.
#include "ui/tools/ProfileViewerDialog.h"

#include "engine/foundation/Image.h"
#include "engine/operations/FlatAreaSearch.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/ExifDescriptions.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/HostUi.h"
#include "host/ui/WindowRecords.h"
#include "imageio/ExifInfo.h"
#include "task/ZITask.h"
#include "ui/viewer/ZoomView.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/NoiseLevelIndicators.h"
#include "ui/widgets/ScreenUtilities.h"
#include "ui/widgets/WindowUtilities.h"

#include <QGraphicsTextItem>
#include <QList>
#include <QPalette>
#include <QShortcut>
#include <QStringList>

#include <cmath>
#include <cstdint>

namespace {

constexpr char kPositionKey[] = "ProfileViewWin";
// The sample is shown at 100 %, in a square view.
constexpr int kSampleZoomStep = 8;
constexpr int kSampleViewSide = 326;
// Every kind but tab bars.
constexpr unsigned kFixedFontKinds = 767;
// The profile rows' colour (0x00BBGGRR of 0, 128, 128).
constexpr int kProfileRowColor = 0x808000;

/// The names, colours (0x00BBGGRR) of one profile kind's channels; the kind name is not shown here.
struct ProfileKindRow {
  char kindName[31];
  char channelNames[3][16];
  uint32_t channelColors[3];
};

const ProfileKindRow kKindRows[3] = {
    {"RGB", {"Red", "Green", "Blue"}, {0x0000FF, 0x00FF00, 0xFF0000}},
    {"YCrCb", {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}},
    {"YCrCb Symmetric", {"Luminance", "Cr", "Cb"}, {0xFFFFFF, 0x8080FF, 0xFF8080}},
};
/// `noiseLevelScore`'s luminance flag per kind and channel.
const uint8_t kKindScoreFlags[3][3] = {{1, 1, 1}, {1, 0, 0}, {1, 0, 0}};

/// Kinds outside the table are shown as kind 1, the kind every build makes.
int kindIndex(int32_t colorMode) {
  return colorMode >= 0 && colorMode <= 2 ? static_cast<int>(colorMode) : 1;
}

const char *const kClippingLetters[3] = {"R", "G", "B"};

} // namespace

// Rounded in floating point: a NaN or infinite score must not reach an integer conversion.
QString profilePercentText(double percent) {
  return QString::number(std::floor(percent + 0.5), 'f', 0) + QLatin1Char('%');
}

ProfileViewerDialog::ProfileViewerDialog(QWidget *parent, ZITask *task)
    : QDialog(dialogParent(parent, false)), DPICapable(this), m_task(task) {
  setupUi(this);
  restoreWindowPos(userSettings, kPositionKey, this, isCommandKeyDown());
  const DeviceNoiseProfile &profile = *m_task->profile;

  const QList<QWidget *> excluded = {profileQualityLabel};
  fixChildWidgetFonts(this, kFixedFontKinds, &excluded);

  float total = 0, base = 0, perFrequency[5] = {0, 0, 0, 0, 0}, channels[3] = {0, 0, 0};
  // A profile never built holds only the not-measured markers, whose summary reads as levels of millions:
  // it has no levels to show.
  if (profile.built != 0)
    profile.noiseLevelSummary(total, base, perFrequency, channels[0], channels[1], channels[2]);
  // One scale for every bar, so the three groups compare directly; a NaN never raises it.
  const float all[10] = {
      total,           base,        perFrequency[0], perFrequency[1], perFrequency[2], perFrequency[3],
      perFrequency[4], channels[0], channels[1],     channels[2]};
  float maximum = 0;
  for (float value : all) {
    if (value > maximum)
      maximum = value;
  }

  const ApplicationStylist *stylist = ApplicationStylist::instance();
  auto dimmed = [stylist](int color) { return stylist != nullptr ? stylist->dimColorForDarkStyle(color) : color; };
  showNoiseLevelBar(allLevelHist, allLevelLabel, allLevelValueLabel, QString(), dimmed(kProfileRowColor), maximum,
                    total);
  showNoiseLevelBar(sampleLevelHist, sampleLevelLabel, sampleLevelValueLabel, QString(), dimmed(kProfileRowColor),
                    maximum, base);

  const int kind = kindIndex(profile.colorMode);
  const ProfileKindRow &row = kKindRows[kind];
  HistogramWidget *const channelBars[3] = {xLevelHist, yLevelHist, zLevelHist};
  QLabel *const channelNames[3] = {xLevelLabel, yLevelLabel, zLevelLabel};
  QLabel *const channelValues[3] = {xLevelValueLabel, yLevelValueLabel, zLevelValueLabel};
  for (int k = 0; k < 3; ++k)
    showNoiseLevelBar(channelBars[k], channelNames[k], channelValues[k], QLatin1String(row.channelNames[k]),
                      dimmed(static_cast<int>(row.channelColors[k])), maximum, channels[k]);

  HistogramWidget *const frequencyBars[5] = {hfHist, mfHist, lfHist, vlfHist, ulfHist};
  QLabel *const frequencyValues[5] = {hfValueLabel, mfValueLabel, lfValueLabel, vlfValueLabel, ulfValueLabel};
  updateNoiseLevelIndicators(frequencyBars, frequencyValues, perFrequency, 5, maximum);

  // The stylist's sheet draws the border around a frame of this name.
  noiseSampleWrapperFrame->setObjectName(QStringLiteral("ProfileSampleViewFrame"));
  auto *view = new ZoomView(noiseSampleWrapperFrame, true);
  view->setObjectName(QStringLiteral("noiseSampleView"));
  view->setFixedSize(kSampleViewSide, kSampleViewSide);
  view->setFrameShape(QFrame::NoFrame);
  noiseSampleWrapperFrame->layout()->addWidget(view);
  if (profile.samplePresent != 0) {
    m_sampleImage = std::make_unique<Image>();
    profile.unpackSampleImage(*m_sampleImage);
    view->setSrcImage(m_sampleImage.get(), nullptr, QRect(), false);
    view->changeZoom(kSampleZoomStep);
    view->scrollToImagePoint(
        QPoint(static_cast<int>(m_sampleImage->width / 2), static_cast<int>(m_sampleImage->height / 2)));
  } else {
    QGraphicsTextItem *text = view->m_scene.addText(tr("Not saved in profile"));
    if (globalOptions != nullptr && globalOptions->m_colorTheme == 1)
      text->setDefaultTextColor(Qt::white);
  }

  ExifInfo exif;
  exif.clear();
  if (profile.exifBlock.size() > 0)
    exif.readFromExifData(profile.exifBlock.data(), static_cast<int64_t>(profile.exifBlock.size()));
  exifEdit->setPlainText(toQString(describeExif(exif, 0)));

  profileQualityLabel->setText(profilePercentText(static_cast<double>(profile.quality()) * 100.0));

  QStringList clipped;
  for (int k = 0; k < 3; ++k) {
    if (profile.problemFlags[k] != 0)
      clipped.push_back(QLatin1String(kClippingLetters[k]));
  }
  if (clipped.isEmpty()) {
    clippingLabel->setPalette(clippingCaptionLabel->palette());
    clippingLabel->setText(tr("not detected"));
  } else {
    QString text = tr("in ") + clipped.join(QStringLiteral(", ")) + tr(" channel");
    if (clipped.size() >= 2)
      text += QLatin1Char('s');
    clippingLabel->setText(text + QLatin1Char('!'));
    const ApplicationStylist *stylist = ApplicationStylist::instance();
    const QColor warning = stylist != nullptr ? stylist->warningTextColor() : QColor(255, 0, 0);
    QPalette palette = clippingLabel->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, QPalette::WindowText, warning);
    clippingLabel->setPalette(palette);
    // The dark look's sheet colours every label, over any palette; the label's own sheet comes first.
    clippingLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(ApplicationStylist::rgbString(warning)));
  }

  const uint8_t *flags = kKindScoreFlags[kind];
  QLabel *const uniformity[3] = {uniformityYLabel, uniformityCrLabel, uniformityCbLabel};
  for (int k = 0; k < 3; ++k)
    uniformity[k]->setText(
        profilePercentText(100.0 / static_cast<double>(noiseLevelScore(profile.noiseSets[3 + k], flags[k] != 0))));

  fineTuningLabel->setText(profilePercentText(static_cast<double>(profile.levels.coverage()) * 100.0));

  adjustSize();
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  m_helpShortcut = createHelpShortcut(this);
  if (m_helpShortcut != nullptr)
    connect(m_helpShortcut, &QShortcut::activated, this, &ProfileViewerDialog::onHelpShortcutActivated);
  setWindowIcon(loadIcon(QStringLiteral("Info.png")));
}

ProfileViewerDialog::~ProfileViewerDialog() {
  saveWindowPos(userSettings, kPositionKey, this);
}

// The help file opener takes no topic.
void ProfileViewerDialog::onHelpShortcutActivated() {
  openHelpFile();
}

void ProfileViewerDialog::showEvent(QShowEvent *event) {
  updateDPI();
  setFixedSize(sizeHint());
  // Centring wins over the restored position.
  centerOnScreen(this);
  QDialog::showEvent(event);
}
