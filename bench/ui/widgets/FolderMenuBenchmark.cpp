// Building the preset menu over 1,000 presets in 20 folders with the preset order and sections: it runs
// at every click of the preset field.
#include "bench/support/UiBenchmarkApp.h"
#include "ui/widgets/ActionMenus.h"
#include "ui/widgets/FolderMenuManager.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int kFolders = 20;
constexpr int kPresetsPerFolder = 50;

void BM_FolderMenu_BuildPresetMenu1000(benchmark::State &state) {
  benchsupport::ensureApplication();
  QTemporaryDir temp;
  const QString folders[] = {QStringLiteral("General"), QStringLiteral("Advanced")};
  for (int f = 0; f < kFolders; ++f) {
    const QString name = f < 2 ? folders[f] : QStringLiteral("Folder %1").arg(f);
    QDir(temp.path()).mkpath(name);
    for (int p = 0; p < kPresetsPerFolder; ++p)
      QFile(temp.filePath(name + QStringLiteral("/Preset %1.zpr").arg(p))).open(QIODevice::WriteOnly);
  }
  FolderMenuManager manager(QStringLiteral("*.zpr"), temp.path());
  for (auto _ : state) {
    ActionsMenu menu;
    manager.buildMenu(&menu, true, presetFolderEntryLessThan, QStringLiteral("Preset Folder"));
    benchmark::DoNotOptimize(menu.actions().size());
  }
}
BENCHMARK(BM_FolderMenu_BuildPresetMenu1000)->Unit(benchmark::kMillisecond);

} // namespace
