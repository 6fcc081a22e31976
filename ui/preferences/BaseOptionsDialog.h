// The base of the preferences dialog: the form, the page to open on, the default profile and preset
// choice, the update area and the options it owns.
#pragma once

#include "ui/preferences/OptionsDialogForm.h"
#include "ui/widgets/DPICapable.h"

#include <QDialog>
#include <QString>
#include <QTimer>

class BaseOptions;
struct BenchmarkCombination;
struct GPUSettings;
class Benchmark;
class BenchmarkRunner;
class PreciseSlider;
class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QShortcut;
class QToolButton;

/// The preferences dialog without its concrete pages' handling. Built, run modally and destroyed by its
/// caller; toolkit thread only. The options reach the record only through `controlsToOptions`, which the
/// concrete dialog calls at OK, so Cancel discards every choice.
class BaseOptionsDialog : public QDialog, public Zolt8Space::Ui::OptionsDialog, public DPIReady {
  Q_OBJECT
public:
  /// `startCode`: 0 General page, 1 Defaults, 2 Performance and then the best-combination search,
  /// 3 Performance.
  BaseOptionsDialog(QWidget *parent, int startCode);
  ~BaseOptionsDialog() override;

  /// Unless `keep`, removes the page that holds `page` from `optionsPageControl`.
  void removePage(QWidget *page, bool keep);

  void updateDPI() override;
  virtual void controlsToOptions(BaseOptions &options);
  virtual void optionsToControls(const BaseOptions &options);

  /// Builds the performance page into `page` and its `layout`; once, after the benchmark was handed over.
  void createPerformancePage(QWidget *page, QBoxLayout *layout);
  /// The combination of threads and devices the page's controls show.
  BenchmarkCombination shownCombination() const;
  /// Takes over an accepted best combination: threads, mode and device checks; the memory shares stay.
  void takeOverBestCombination(const BenchmarkCombination &best);

signals:
  void performanceParamsChanged();

public slots:
  void profileLoadBtnClick();
  void selectProfile(const QString &fileName);
  void profileEditBeforeShowMenu(QString &rootFolder);
  void gpuCheckboxClick();
  void gpuMemUsageSliderChange();
  void gpuHybridRBClick();
  void gpuLogButtonClicked();
  void cpuRBClick();
  void measureButtonClick();
  void detectBestCombinationButtonClick();
  void onProgressTimerTimeout();
  void onBenchmarkMeasured(bool gpuErrorOccurred);
  void onBenchmarkStopped();
  void presetLoadBtnClick();
  void selectPreset(const QString &fileName);
  void presetEditBeforeShowMenu(QString &rootFolder);
  void checkForUpdatesButtonClick();
  void onUpdateCurrentVerUpToDate();
  void onUpdateNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL);
  void onUpdateConnectionError(QString error);
  void onUpdateServerError();
  virtual void setControlsActive();
  virtual void onHelpShortcutActivated() = 0;
  virtual void okButtonClick();

protected:
  void showEvent(QShowEvent *event) override;

  QShortcut *helpShortcut = nullptr;

  // The performance page's widgets; null until that page is built.
  QRadioButton *cpuOnlyRB = nullptr;
  QRadioButton *gpuOnlyRB = nullptr;
  QRadioButton *cpuAndGpuRB = nullptr;
  QToolButton *optimizeButton = nullptr;
  QGroupBox *cpuGroupBox = nullptr;
  QComboBox *threadsCombo = nullptr;
  QLabel *totalCoresLabel = nullptr;
  QGroupBox *gpuGroupBox = nullptr;
  QLabel *gpuHeaderLabel = nullptr;
  QToolButton *gpuLogButton = nullptr;
  QToolButton *measureButton = nullptr;
  QFrame *measureFrame = nullptr;
  QLabel *speedResultLabel = nullptr;
  QLabel *speedProgressIcon = nullptr;

  int startCode;
  QTimer progressTimer;

  static constexpr int kMaxGpuRows = 16;
  QCheckBox *gpuDeviceCheckBox[kMaxGpuRows] = {};
  PreciseSlider *gpuMemorySlider[kMaxGpuRows] = {};
  QLabel *gpuMemoryPercentLabel[kMaxGpuRows] = {};
  QLabel *gpuMemoryOfLabel[kMaxGpuRows] = {};
  int m_updateGuard = 0;
  bool m_gpuPresent = false;
  Benchmark *m_benchmark = nullptr;
  BenchmarkRunner *m_benchmarkRunner = nullptr;

  QString profileFileName;
  QString presetFileName;

private:
  void setupFileFields();
  /// The GPU rows from the stored settings, with the update guard raised.
  void gpuSettingsToControls(const GPUSettings &stored);
  /// The stored settings from the live ones and the rows; true when they changed.
  bool controlsToGpuSettings(GPUSettings &stored);
  /// The live settings with the rows' choices and the GPU-only flag.
  GPUSettings shownGpuSettings() const;
  void showStoredUpdateResult();
  void takeBenchmarkTestFrame();
  void createModeRow(QWidget *page, QBoxLayout *layout);
  void createCpuGroup(QWidget *page);
  void createGpuGroup(QWidget *page);
  void createGpuRows(QGridLayout *grid);
  QBoxLayout *createMeasureRow(QWidget *page);
  bool anyGpuDeviceChecked() const;
};
