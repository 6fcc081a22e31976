// The preferences dialog's performance page: CPU, GPU or both, the thread count, the devices and their
// memory shares, the speed check and the take-over of a detected best combination.
#include "ui/preferences/BaseOptionsDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUDeviceManager.h"
#include "engine/gpu/GPULayer.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "task/PresetVariant.h"
#include "task/ZITask.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkCombination.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/EditorWindowLink.h"
#include "ui/preferences/GPUDetectionLogDialog.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/Sliders.h"
#include "ui/widgets/WindowUtilities.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kButtonMinimumHeight = 22;
// Room for the buttons' frames beyond their text.
constexpr int kButtonWidthExtra = 10;
constexpr int kOptimizeRightMargin = 15;
constexpr int kGridLeftMargin = 16;
// The sliders stand right of the check boxes by this much.
constexpr int kSliderIndent = 16;
constexpr int kSliderWidth = 250;
constexpr int kSliderMinimumHeight = 24;
// Fixed, so that the grid's columns don't shift when a row's text grows from "5%" to "100%".
constexpr int kPercentLabelWidth = 35;
constexpr int kSpeedLabelMinimumHeight = 17;
constexpr int kProgressIconSide = 16;
constexpr int kFrameMargin = 4;
constexpr int kGpuGroupTopExtra = 4;
// The cores label needs a little more than its text against clipping.
constexpr int kCoresLabelExtra = 4;
// The slider runs from 5 to 100 in steps of 5, which gives 20 choices. A share of 0 can't be
// picked; leaving a device out is done with its check box.
constexpr int kMemoryPercentMinimum = 5;
constexpr int kMemoryPercentMaximum = 100;
constexpr int kMemoryPercentStep = 5;

// The parent owns the button. No width is set here, because `createPerformancePage` fixes the
// widths once the buttons it compares exist.
QToolButton *makeToolButton(QWidget *parent, const char *name, const QString &text, const QString &toolTip) {
  auto *button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setToolTip(toolTip);
  button->setMinimumHeight(kButtonMinimumHeight);
  return button;
}

// With 16 logical and 8 physical cores the text is "(total 16 cores found: 8 physical, 8
// virtual)". With equal counts the split is left out, as in "(total 8 cores found)".
QString coresText(int64_t logical, int64_t physical) {
  QString text = QStringLiteral("(total %1 cores found").arg(logical);
  if (logical != physical)
    text += QStringLiteral(": %1 physical, %2 virtual").arg(physical).arg(logical - physical);
  return text + QLatin1Char(')');
}

// The text of a device's check box. It is made once, when the rows are built, so the memory
// figures are those of that moment and don't follow later changes.
QString deviceText(GPUDeviceManager &manager, int device) {
  const QString name = toQString(GPUDeviceManager::deviceDisplayName(device));
  int64_t total = 0;
  int64_t free = 0;
  bool freeKnown = false;
  try {
    manager.getDeviceMemory(device, total, free, freeKnown);
  } catch (const GPUError &) {
    // A failed memory query costs only the figure: the device still gets its row and can be
    // chosen.
    return name + QStringLiteral(" with ? MB currently available");
  }
  // Megabytes of 2^20 bytes.
  if (freeKnown)
    return QStringLiteral("%1 with %2 MB currently available (%3 MB total)").arg(name).arg(free >> 20).arg(total >> 20);
  // With the free amount unknown, the total is the one figure there is to show. The shift turns
  // 8589934592 bytes into 8192 MB.
  return QStringLiteral("%1 with %2 MB currently available").arg(name).arg(total >> 20);
}

} // namespace

// The order of the steps matters. `createModeRow` makes the radio buttons that `createGpuGroup`
// connects, and `createGpuGroup` settles `m_gpuPresent`, which the visibility and enabling further
// down read. The widths come after all the buttons exist. The mode row enters the layout inside
// its own method; the two groups and the speed row are added here, below it.
void BaseOptionsDialog::createPerformancePage(QWidget *page, QBoxLayout *layout) {
  m_benchmarkRunner = new BenchmarkRunner(this, m_benchmark);
  // Without a task the benchmark keeps its built-in preset.
  ZITask *task = editorWindowTask();
  if (m_benchmark != nullptr && task != nullptr && task->currentVariant != nullptr)
    m_benchmark->setFilterParams(task->currentVariant->params());

  createModeRow(page, layout);
  createCpuGroup(page);
  createGpuGroup(page);
  QBoxLayout *measureRow = createMeasureRow(page);

  // The troubleshooting and the optimize button share one width, measured on the troubleshooting
  // button's text. A longer text on the optimize button would not widen it.
  const int toolWidth = preferredButtonWidth(gpuLogButton) + kButtonWidthExtra;
  measureButton->setFixedWidth(preferredButtonWidth(measureButton) + kButtonWidthExtra);
  gpuLogButton->setFixedWidth(toolWidth);
  optimizeButton->setFixedWidth(toolWidth);

  const int64_t logical = logicalProcessorCount();
  totalCoresLabel->setText(coresText(logical, physicalCoreCount()));
  // The width is taken from the finished text, so a change to the text must come before this line
  // or set the width again.
  totalCoresLabel->setFixedWidth(totalCoresLabel->fontMetrics().horizontalAdvance(totalCoresLabel->text()) +
                                 kCoresLabelExtra);
  // Entry 0 stands for one thread, so index and thread count differ by one. `shownCombination`
  // adds the one and `takeOverBestCombination` subtracts it; an entry placed in front would shift
  // both.
  for (int64_t count = 1; count <= logical; ++count)
    threadsCombo->addItem(QString::number(count));
  // With a single logical processor there is nothing to choose. The hidden combo still holds the
  // entry "1", so `shownCombination` reads one thread from it.
  cpuGroupBox->setVisible(logical > 1);

  connect(gpuLogButton, &QToolButton::clicked, this, &BaseOptionsDialog::gpuLogButtonClicked);
  measureButton->show();
  // A search needs a benchmark and at least two combinations to compare: either a GPU beside the
  // CPU or more than one thread count.
  optimizeButton->setVisible(m_benchmark != nullptr && (m_gpuPresent || logical > 1));

  layout->addWidget(cpuGroupBox);
  layout->addWidget(gpuGroupBox);
  layout->addLayout(measureRow);
  layout->addStretch(1);
  // Without a device, CPU only is the one mode left. The radio buttons' click slots were not
  // connected in this case, as `createGpuGroup` returned before that.
  if (!m_gpuPresent) {
    cpuOnlyRB->setChecked(true);
    gpuOnlyRB->setEnabled(false);
    cpuAndGpuRB->setEnabled(false);
  }

  connect(optimizeButton, &QToolButton::clicked, this, &BaseOptionsDialog::detectBestCombinationButtonClick);
  connect(measureButton, &QToolButton::clicked, this, &BaseOptionsDialog::measureButtonClick);
  // The runner reports back through two signals: `measured` brings the outcome to show, `stopped`
  // ends the progress display and refreshes the controls.
  connect(m_benchmarkRunner, &BenchmarkRunner::measured, this, &BaseOptionsDialog::onBenchmarkMeasured);
  connect(m_benchmarkRunner, &BenchmarkRunner::stopped, this, &BaseOptionsDialog::onBenchmarkStopped);
}

// Fills the topmost row: the modes at the left, the optimize button at the right.
void BaseOptionsDialog::createModeRow(QWidget *page, QBoxLayout *layout) {
  auto *radios = new QVBoxLayout;
  cpuOnlyRB = new QRadioButton(tr("Use CPU only"), page);
  cpuOnlyRB->setToolTip(tr("Use only CPU for processing"));
  gpuOnlyRB = new QRadioButton(tr("Use GPU only"), page);
  gpuOnlyRB->setToolTip(tr("Use only GPU for processing"));
  cpuAndGpuRB = new QRadioButton(tr("Use CPU and GPU"), page);
  cpuAndGpuRB->setToolTip(tr("Use both CPU and GPU for processing"));
  cpuOnlyRB->setObjectName(QStringLiteral("cpuOnlyRB"));
  gpuOnlyRB->setObjectName(QStringLiteral("gpuOnlyRB"));
  cpuAndGpuRB->setObjectName(QStringLiteral("cpuAndGpuRB"));
  // The three buttons exclude one another without a button group because they share the parent
  // `page`. Giving one of them another parent would let two modes be checked at once.
  for (QRadioButton *radio : {cpuOnlyRB, gpuOnlyRB, cpuAndGpuRB})
    radios->addWidget(radio);

  optimizeButton = makeToolButton(page, "optimizeButton", tr("Optimize Settings..."),
                                  tr("Press to detect best combination of CPU core(s) and GPU(s)"));
  auto *optimizeBox = new QVBoxLayout;
  optimizeBox->setAlignment(Qt::AlignTop);
  optimizeBox->setContentsMargins(0, 0, kOptimizeRightMargin, 0);
  optimizeBox->addWidget(optimizeButton);

  auto *row = new QHBoxLayout;
  row->addLayout(radios);
  row->addStretch(1);
  row->addLayout(optimizeBox);
  layout->addLayout(row);
}

void BaseOptionsDialog::createCpuGroup(QWidget *page) {
  cpuGroupBox = new QGroupBox(tr("CPU"), page);
  cpuGroupBox->setObjectName(QStringLiteral("cpuGroupBox"));
  cpuGroupBox->setToolTip(tr("Adjust CPU parameters"));
  auto *row = new QHBoxLayout(cpuGroupBox);
  row->addWidget(new QLabel(tr("Number of used cores:"), cpuGroupBox));
  threadsCombo = new QComboBox(cpuGroupBox);
  threadsCombo->setObjectName(QStringLiteral("threadsCombo"));
  threadsCombo->setToolTip(tr("Select number of CPU cores used for processing"));
  row->addWidget(threadsCombo);
  totalCoresLabel = new QLabel(cpuGroupBox);
  totalCoresLabel->setObjectName(QStringLiteral("totalCoresLabel"));
  row->addWidget(totalCoresLabel);
  row->addStretch(1);
}

// Builds the GPU group and decides `m_gpuPresent` for the rest of the page. The rows are made only
// when there is a device manager and the live settings count at least one device.
void BaseOptionsDialog::createGpuGroup(QWidget *page) {
  gpuGroupBox = new QGroupBox(tr("GPU"), page);
  gpuGroupBox->setObjectName(QStringLiteral("gpuGroupBox"));
  gpuGroupBox->setToolTip(tr("Adjust GPU parameters"));
  auto *column = new QVBoxLayout(gpuGroupBox);
  auto *header = new QHBoxLayout;
  gpuHeaderLabel = new QLabel(tr("Available devices and maximum allowed GPU memory usage:"), gpuGroupBox);
  gpuHeaderLabel->setObjectName(QStringLiteral("gpuHeaderLabel"));
  gpuLogButton = makeToolButton(gpuGroupBox, "gpuLogButton", tr("GPU Troubleshooting..."),
                                tr("Press for diagnosing GPU related problems"));
  header->addWidget(gpuHeaderLabel);
  header->addWidget(gpuLogButton);
  column->addLayout(header);
  auto *grid = new QGridLayout;
  grid->setContentsMargins(kGridLeftMargin, 0, 0, 0);
  column->addLayout(grid);

  GPUDeviceManager *manager = gpuDeviceManager();
  // The group stays visible with a changed header and its troubleshooting button, so the detection
  // log can still be opened. The row arrays stay null, which is why the methods reading them check
  // each entry.
  if (manager == nullptr || liveGPUSettings.deviceCount == 0) {
    m_gpuPresent = false;
    gpuHeaderLabel->setText(tr("No computation-capable GPU devices found."));
    return;
  }
  createGpuRows(grid);
  grid->setColumnMinimumWidth(0, kSliderIndent);
  addTopContentsMargin(gpuGroupBox, kGpuGroupTopExtra);
  m_gpuPresent = true;
  // Index 1 lies between the header label and the troubleshooting button, so the stretch pushes
  // the button to the right edge.
  header->insertStretch(1, 1);
  // `clicked` comes from the user's click and not from `setChecked`. Code that sets a mode, such
  // as `takeOverBestCombination`, therefore doesn't start these slots and their changes to the
  // device boxes.
  connect(cpuOnlyRB, &QRadioButton::clicked, this, &BaseOptionsDialog::cpuRBClick);
  connect(gpuOnlyRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
  connect(cpuAndGpuRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
}

// Each device takes two grid rows: the check box in row 2i across columns 0 to 3, and below it the
// slider, the percentage and the trailing text in columns 1 to 3. Device 1 thus uses rows 2 and 3.
// Column 0 stays empty in the lower row and makes the indent.
void BaseOptionsDialog::createGpuRows(QGridLayout *grid) {
  GPUDeviceManager &manager = *gpuDeviceManager();
  const bool dark = globalOptions != nullptr && globalOptions->m_colorTheme == 1;
  const Qt::Alignment vertical = dark ? Qt::AlignVCenter : Qt::AlignTop;
  // The row arrays hold `kMaxGpuRows` entries, so with 20 devices only the first 16 get a row.
  const int rows = std::min<int>(liveGPUSettings.deviceCount, kMaxGpuRows);
  for (int i = 0; i < rows; ++i) {
    auto *box = new QCheckBox(deviceText(manager, i), gpuGroupBox);
    box->setObjectName(QStringLiteral("gpuDeviceCheckBox%1").arg(i));
    box->setToolTip(tr("Toggle using of GPU device for processing"));
    grid->addWidget(box, 2 * i, 0, 1, 4);
    // `stateChanged` also fires when code changes the box. `cpuRBClick` and `gpuHybridRBClick`
    // count on that, while `takeOverBestCombination` raises `m_updateGuard` against it.
    connect(box, &QCheckBox::stateChanged, this, &BaseOptionsDialog::gpuCheckboxClick);
    gpuDeviceCheckBox[i] = box;

    auto *slider = new PreciseSlider(gpuGroupBox);
    slider->setObjectName(QStringLiteral("gpuMemorySlider%1").arg(i));
    slider->setOrientation(Qt::Horizontal);
    // The precise range starts at the plain slider's; each setter keeps the range a multiple of the step.
    slider->setPreciseMaximum(kMemoryPercentMaximum);
    slider->setPreciseMinimum(kMemoryPercentMinimum);
    slider->setPreciseStep(kMemoryPercentStep);
    slider->setPreciseValue(kMemoryPercentMaximum);
    slider->setPageStep(1);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setFixedWidth(kSliderWidth);
    slider->setMinimumHeight(kSliderMinimumHeight);
    slider->setToolTip(tr("Select percentage of GPU device memory available for processing"));
    grid->addWidget(slider, 2 * i + 1, 1);
    // Connected after the range and value are set, so the setup doesn't call the slot before the
    // slider and its label are in the arrays. The label therefore gets its first text directly
    // below.
    connect(slider, &QSlider::valueChanged, this, &BaseOptionsDialog::gpuMemUsageSliderChange);
    gpuMemorySlider[i] = slider;

    auto *percent = new QLabel(QStringLiteral("%1%").arg(slider->preciseValue()), gpuGroupBox);
    percent->setObjectName(QStringLiteral("gpuMemoryPercentLabel%1").arg(i));
    percent->setFixedWidth(kPercentLabelWidth);
    grid->addWidget(percent, 2 * i + 1, 2, Qt::AlignRight | vertical);
    gpuMemoryPercentLabel[i] = percent;
    auto *of = new QLabel(tr("of available GPU memory"), gpuGroupBox);
    of->setObjectName(QStringLiteral("gpuMemoryOfLabel%1").arg(i));
    grid->addWidget(of, 2 * i + 1, 3, Qt::AlignLeft | vertical);
    gpuMemoryOfLabel[i] = of;

    if (i == 0) {
      // Keeps the rows at the left.
      grid->addWidget(new QWidget(gpuGroupBox), 0, 4);
      // One stretching column serves the whole grid, so this is done for the first row only.
      grid->setColumnStretch(4, 1);
    }
  }
}

// Returns the row without adding it to a layout; `createPerformancePage` places it below the
// groups.
QBoxLayout *BaseOptionsDialog::createMeasureRow(QWidget *page) {
  measureButton = makeToolButton(page, "measureButton", tr("Check Speed"),
                                 tr("Check speed of current combination of CPU core(s) and GPU(s)"));
  measureFrame = new QFrame(page);
  measureFrame->setObjectName(QStringLiteral("measureFrame"));
  measureFrame->setFrameShape(QFrame::Panel);
  measureFrame->setFrameShadow(QFrame::Sunken);
  measureFrame->setAutoFillBackground(true);
  auto *inner = new QHBoxLayout(measureFrame);
  inner->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  speedResultLabel = new QLabel(measureFrame);
  speedResultLabel->setObjectName(QStringLiteral("speedResultLabel"));
  speedResultLabel->setMinimumHeight(kSpeedLabelMinimumHeight);
  speedProgressIcon = new QLabel(measureFrame);
  speedProgressIcon->setObjectName(QStringLiteral("speedProgressIcon"));
  speedProgressIcon->setFixedSize(kProgressIconSide, kProgressIconSide);
  // Hidden until `measureButtonClick` shows it; `onBenchmarkStopped` hides it again.
  speedProgressIcon->hide();
  inner->addWidget(speedResultLabel);
  inner->addStretch(1);
  inner->addWidget(speedProgressIcon);

  auto *row = new QHBoxLayout;
  row->addWidget(measureButton);
  row->addWidget(measureFrame);
  return row;
}

bool BaseOptionsDialog::anyGpuDeviceChecked() const {
  for (const QCheckBox *box : gpuDeviceCheckBox)
    if (box != nullptr && box->isChecked())
      return true;
  return false;
}

// Starts from a copy of the live settings, so whatever has no control on the page keeps its live
// value. The live settings themselves are not changed.
GPUSettings BaseOptionsDialog::shownGpuSettings() const {
  GPUSettings settings = liveGPUSettings;
  int enabled = 0;
  const int rows = std::min<int>(settings.deviceCount, kMaxGpuRows);
  for (int i = 0; i < rows; ++i) {
    const bool on = gpuDeviceCheckBox[i] != nullptr && gpuDeviceCheckBox[i]->isChecked();
    // With three devices and boxes 0 and 2 checked, the flags become 1, 0, 1 and the count 2. The
    // memory share is taken from the slider for unchecked devices too.
    settings.deviceEnabled[i] = on ? 1 : 0;
    if (gpuMemorySlider[i] != nullptr)
      settings.memoryPercent[i] = static_cast<uint64_t>(gpuMemorySlider[i]->preciseValue());
    enabled += on ? 1 : 0;
  }
  settings.enabledDeviceCount = static_cast<uint8_t>(enabled);
  settings.useOnlyGPU = gpuOnlyRB != nullptr && gpuOnlyRB->isChecked() ? 1 : 0;
  return settings;
}

BenchmarkCombination BaseOptionsDialog::shownCombination() const {
  BenchmarkCombination combination;
  if (threadsCombo != nullptr)
    combination.threadCount = threadsCombo->currentIndex() + 1;
  // Without a GPU the thread count is all the page can tell; the GPU settings and the kind keep
  // the defaults of `BenchmarkCombination`.
  if (!m_gpuPresent)
    return combination;
  combination.gpuSettings = shownGpuSettings();
  // The kind names the combination in the texts and seeds the detection's enumeration.
  if (combination.gpuSettings.enabledDeviceCount == 0)
    combination.kind = BenchmarkCombination::kCpuOnly;
  else if (combination.gpuSettings.useOnlyGPU != 0)
    combination.kind = BenchmarkCombination::kGpuOnly;
  else
    combination.kind = BenchmarkCombination::kCpuAndGpu;
  return combination;
}

// Sets the controls only; the choice reaches the options with the others at OK.
void BaseOptionsDialog::takeOverBestCombination(const BenchmarkCombination &best) {
  if (threadsCombo != nullptr && threadsCombo->count() > 0)
    threadsCombo->setCurrentIndex(
        static_cast<int>(std::clamp<int64_t>(best.threadCount - 1, 0, threadsCombo->count() - 1)));
  // Each `setChecked` on a device box ends in `gpuCheckboxClick`. The raised guard keeps it from
  // refreshing the page while only some of the boxes are set; one refresh follows at the end. As
  // the guard is a counter, each increment needs its decrement.
  ++m_updateGuard;
  if (best.gpuSettings.enabledDeviceCount == 0)
    cpuOnlyRB->setChecked(true);
  else if (best.gpuSettings.useOnlyGPU != 0)
    gpuOnlyRB->setChecked(true);
  else
    cpuAndGpuRB->setChecked(true);
  if (m_gpuPresent)
    for (int i = 0; i < kMaxGpuRows; ++i)
      if (gpuDeviceCheckBox[i] != nullptr)
        gpuDeviceCheckBox[i]->setChecked(best.gpuSettings.deviceEnabled[i] != 0);
  --m_updateGuard;
  setControlsActive();
}

// ---- Slots ----

void BaseOptionsDialog::gpuCheckboxClick() {
  if (m_updateGuard == 0)
    setControlsActive();
}

// `sender()` tells which row moved, so this works only as a slot called by a slider's signal. The
// guard is not asked, so the percentage also follows a slider that code moves.
void BaseOptionsDialog::gpuMemUsageSliderChange() {
  for (int i = 0; i < kMaxGpuRows; ++i)
    if (gpuMemorySlider[i] != nullptr && gpuMemorySlider[i] == sender() && gpuMemoryPercentLabel[i] != nullptr)
      gpuMemoryPercentLabel[i]->setText(QStringLiteral("%1%").arg(gpuMemorySlider[i]->preciseValue()));
}

// CPU only means no device checked, so the slot clears the boxes. That has to hold because
// `shownCombination` tells the CPU-only case by the enabled device count, not by this radio
// button.
void BaseOptionsDialog::cpuRBClick() {
  if (m_updateGuard != 0 || !m_gpuPresent)
    return;
  bool anyUnchecked = false;
  for (QCheckBox *box : gpuDeviceCheckBox) {
    if (box != nullptr && box->isChecked()) {
      // Each change updates the page through `gpuCheckboxClick`.
      box->setChecked(false);
      anyUnchecked = true;
    }
  }
  // With no box to clear, no change handler ran, and the page must be refreshed here.
  if (!anyUnchecked)
    setControlsActive();
}

void BaseOptionsDialog::gpuHybridRBClick() {
  if (m_updateGuard != 0 || !m_gpuPresent)
    return;
  // A GPU mode needs a device. Coming from CPU only, where the boxes are clear, the first device
  // is checked; devices already checked are left as they are.
  if (!cpuOnlyRB->isChecked() && !anyGpuDeviceChecked() && gpuDeviceCheckBox[0] != nullptr) {
    // The box's change handler updates the page.
    gpuDeviceCheckBox[0]->setChecked(true);
    return;
  }
  setControlsActive();
}

void BaseOptionsDialog::gpuLogButtonClicked() {
  GPUDetectionLogDialog dialog(this);
  execModalDialog(dialog);
}

// Starts a speed check of the combination shown. A click during a run is ignored, so the
// combination isn't exchanged under a running measurement.
void BaseOptionsDialog::measureButtonClick() {
  if (m_benchmark == nullptr || m_benchmarkRunner == nullptr || m_benchmarkRunner->isRunning())
    return;
  m_benchmark->setCombination(shownCombination());
  progressTimer.start();
  speedProgressIcon->show();
  m_benchmarkRunner->measure();
  setControlsActive();
}

void BaseOptionsDialog::detectBestCombinationButtonClick() {
  if (m_benchmark == nullptr || m_benchmarkRunner == nullptr || m_benchmarkRunner->isRunning())
    return;
  // The detection starts out from the combination shown, so it has to be set before the dialog
  // opens.
  m_benchmark->setCombination(shownCombination());
  bool accepted = false;
  {
    // The dialog starts the detection itself; its end stops the runner and waits for it.
    DetectBestParametersDialog dialog(this, m_benchmarkRunner);
    accepted = execModalDialog(dialog) == QDialog::Accepted;
  }
  // Read after the block, when the dialog is gone and the runner has ended, so the result no
  // longer changes. Otherwise the page's controls stay as they were.
  if (accepted)
    takeOverBestCombination(m_benchmark->bestCombination);
}

// Turns the benchmark's progress into the icon of the matching level at each tick of
// `progressTimer`.
void BaseOptionsDialog::onProgressTimerTimeout() {
  if (m_benchmark != nullptr && speedProgressIcon != nullptr)
    speedProgressIcon->setPixmap(DPICapable::loadPixmap(levelIconName(QStringLiteral("y"), m_benchmark->totalProgress())));
}

void BaseOptionsDialog::onBenchmarkMeasured(bool gpuErrorOccurred) {
  if (m_benchmark == nullptr)
    return;
  if (gpuErrorOccurred) {
    speedResultLabel->setText(tr("GPU error occurred"));
    speedResultLabel->setToolTip(tr("GPU error occurred"));
  } else {
    const std::string speed = m_benchmark->speedText(m_benchmark->resultSpeed.load());
    speedResultLabel->setText(toQString(m_benchmark->resultText(
        speed, m_benchmark->frameWidth, m_benchmark->frameHeight, m_benchmark->interlaced, m_benchmark->imageType,
        m_benchmark->filterParameters().temporalFrameIndex)));
    // The tool tip is plain text.
    const bool rich = m_benchmark->richText;
    // The flag is lowered only for the description and then put back, as the benchmark is used
    // again for later texts. The result text above is made with the flag as it was.
    m_benchmark->richText = false;
    const std::string settings = m_benchmark->settingsDescription(true, !editorWindowIsAdvancedMode());
    m_benchmark->richText = rich;
    speedResultLabel->setToolTip(tr("Measured with following settings:\n") + toQString(settings));
  }
  // Drops the last level's icon, so the next check doesn't open with it before the first timer
  // tick.
  speedProgressIcon->setPixmap(QPixmap());
}

// The counterpart of `measureButtonClick`: it stops the timer, hides the icon and refreshes the
// controls. It doesn't touch the result text, so what `onBenchmarkMeasured` wrote stays readable.
void BaseOptionsDialog::onBenchmarkStopped() {
  progressTimer.stop();
  if (speedProgressIcon != nullptr)
    speedProgressIcon->hide();
  setControlsActive();
}
