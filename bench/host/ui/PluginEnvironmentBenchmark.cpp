// The first-call set-up after an installation (100 presets, 20 profiles to copy), the check of a store
// file, and one toolkit pair.
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsStoreFile.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/HostUi.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

void writeFile(const QString &path, int bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly))
    file.write(QByteArray(bytes, 'p'));
}

// Private scopes under a temporary folder; the real home is never touched.
struct Installation {
  QTemporaryDir dir;
  QString root;
  Installation() {
    QStandardPaths::setTestModeEnabled(true);
    root = dir.path();
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    qunsetenv("ZI8PS_PATH");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root + "/system");
    const QString program = root + "/program";
    for (int i = 0; i < 100; ++i)
      writeFile(program + QString("/Presets/Group %1/Preset %2.zpr").arg(i % 5).arg(i), 2048);
    for (int i = 0; i < 20; ++i)
      writeFile(program + QString("/Profiles/Camera %1/Profile %2.dnp").arg(i % 4).arg(i), 16384);
    QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Tarnwick", "ZoltImage8-PS");
    system.setValue("InstallID", 7);
    system.setValue("InitDir", program);
  }
  // Every round is the first start after the installation.
  void forgetUser() {
    QFile::remove(root + "/user/Tarnwick/ZoltImage8-PS.conf");
    QDir(root + "/home").removeRecursively();
  }
};

void BM_FirstCallSetUpAfterInstallation(benchmark::State &state) {
  Installation installation;
  for (auto _ : state) {
    state.PauseTiming();
    installation.forgetUser();
    globalOptions = new ZoltImageOptions(nullptr);
    state.ResumeTiming();
    initPluginEnvironment();
    shutdownPluginEnvironment(true);
    state.PauseTiming();
    delete globalOptions;
    globalOptions = nullptr;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstCallSetUpAfterInstallation)->Unit(benchmark::kMillisecond);

// The check of a store's bytes before the toolkit reads it, once per store at the first call: a store
// as the plug-in writes it after a first start.
void BM_SettingsFileCheck(benchmark::State &state) {
  Installation installation;
  installation.forgetUser();
  globalOptions = new ZoltImageOptions(nullptr);
  initPluginEnvironment();
  shutdownPluginEnvironment(true);
  delete globalOptions;
  globalOptions = nullptr;
  const QString store = installation.root + "/user/Tarnwick/ZoltImage8-PS.conf";
  for (auto _ : state)
    benchmark::DoNotOptimize(settingsFileFault(store));
  state.counters["store_bytes"] = static_cast<double>(QFileInfo(store).size());
}
BENCHMARK(BM_SettingsFileCheck)->Unit(benchmark::kMicrosecond);

// Paid at every About and Start.
void BM_HostUiPair(benchmark::State &state) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  for (auto _ : state) {
    initHostUi(nullptr, 0);
    shutdownHostUi();
  }
}
BENCHMARK(BM_HostUiPair)->Unit(benchmark::kMillisecond);

} // namespace
