// Showing and hiding entries of a large sectioned menu, and setting its current entry: what the viewer
// toolbar and the main menu do on every mode change.
#include "bench/support/UiBenchmarkApp.h"
#include "ui/widgets/ActionMenus.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QPair>

namespace {

constexpr int kSections = 30;
constexpr int kEntriesPerSection = 10;

/// 300 entries of group 0 in 30 titled sections.
void fill(ActionsMenu &menu) {
  menu.addGroup(0, true);
  for (int section = 0; section < kSections; ++section) {
    menu.addTitle(0, section, QStringLiteral("Section %1").arg(section));
    for (int entry = 0; entry < kEntriesPerSection; ++entry) {
      const int code = section * kEntriesPerSection + entry;
      menu.addAction(nullptr, code, QStringLiteral("Entry %1").arg(code), false, false, QString(), 0, section, {});
    }
  }
}

void BM_ActionsMenu_SetActionsVisible(benchmark::State &state) {
  benchsupport::ensureApplication();
  ActionsMenu menu;
  fill(menu);
  // Twenty entries spread over the sections, as a mode change shows or hides them.
  QList<QPair<int, int>> entries;
  for (int i = 0; i < 20; ++i)
    entries.append({i * 15, 0});
  bool visible = false;
  for (auto _ : state) {
    menu.setActionsVisible(entries, visible);
    visible = !visible;
  }
}
BENCHMARK(BM_ActionsMenu_SetActionsVisible)->Unit(benchmark::kMicrosecond);

void BM_ActionsMenu_SetCurrentAction(benchmark::State &state) {
  benchsupport::ensureApplication();
  ActionsMenu menu;
  fill(menu);
  int code = 0;
  for (auto _ : state) {
    menu.setCurrentAction(code);
    code = (code + 37) % (kSections * kEntriesPerSection);
  }
}
BENCHMARK(BM_ActionsMenu_SetCurrentAction)->Unit(benchmark::kMicrosecond);

} // namespace
