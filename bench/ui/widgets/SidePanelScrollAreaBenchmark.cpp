// Building a long side panel, and one slider step with its reset-button walk at two nesting depths (it runs at
// every step of a drag, so it must stay proportional to the depth).
#include "bench/support/UiBenchmarkApp.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/Sliders.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <vector>

namespace {

constexpr int kGroupOptions = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                              SidePanelScrollArea::ShowIcon | SidePanelScrollArea::WithGroupReset;

/// A panel of `rows` slider rows in groups of ten, each group nested `depth` - 1 times below a top-level one.
struct BenchPanel {
  BenchPanel(int rows, int depth) : values(size_t(rows), 0.5f) {
    content = new QWidget;
    content->setFixedWidth(SidePanelScrollArea::kContentWidth);
    area.setContentWidget(content);
    QWidget *parent = content;
    for (int row = 0; row < rows; ++row) {
      if (row % 10 == 0) {
        parent = content;
        for (int d = 0; d < depth; ++d) {
          CollapsibleGroupBox *group = nullptr;
          area.addCollapsibleGroupBox(parent, &group, "Group", "", kGroupOptions, nullptr, 0);
          parent = group;
        }
      }
      FixedPosSlider *s = nullptr;
      area.addIconSlider(parent, nullptr, "Row", nullptr, 0, 1, "", "", &s, "", 0, 100, 1, 10, &values[size_t(row)],
                         "Row", nullptr, "", 0, 0, false);
      sliders.push_back(s);
    }
  }
  std::vector<float> values;
  SidePanelScrollArea area;
  QWidget *content;
  std::vector<FixedPosSlider *> sliders;
};

void BM_SidePanel_Build150Rows(benchmark::State &state) {
  benchsupport::ensureApplication();
  for (auto _ : state) {
    BenchPanel panel(150, 1);
    benchmark::DoNotOptimize(panel.content->height());
  }
}
BENCHMARK(BM_SidePanel_Build150Rows)->Unit(benchmark::kMillisecond);

void BM_SidePanel_SliderStep(benchmark::State &state) {
  benchsupport::ensureApplication();
  BenchPanel panel(20, int(state.range(0)));
  FixedPosSlider *slider = panel.sliders.back();
  int value = 50;
  for (auto _ : state) {
    value = value == 50 ? 51 : 50;
    slider->setPreciseValue(value);
  }
}
BENCHMARK(BM_SidePanel_SliderStep)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
