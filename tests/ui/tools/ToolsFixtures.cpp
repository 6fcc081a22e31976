// Shared pieces of the profiling tools' tests.
#include "tests/ui/tools/ToolsFixtures.h"

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/task/ZITaskFixtures.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QCoreApplication>
#include <QEvent>

#include <string>

namespace toolstests {

// Sets up the profiled tasks, look and screens that the tools' tests start from. LookScope and
// FakeScreens change process-wide state in their constructors and undo it in their destructors, so
// a test keeps them as locals that outlive the dialogs they affect.
std::unique_ptr<ZITask> makeProfiledTask() {
  auto task = std::make_unique<ZITask>();
  makeBuiltProfile(*task->profile);
  const std::string exif = cameraExifBlock();
  task->profile->exifBlock.assign(exif.data(), exif.size());
  return task;
}

LookScope::LookScope(bool dark) : m_previous(globalOptions) {
  m_options.m_colorTheme = dark ? 1 : 0;
  globalOptions = &m_options;
  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    if (dark)
      stylist->applyDarkStyle(nullptr, 0.2f);
    else
      stylist->applySystemStyle();
  }
}

LookScope::~LookScope() {
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applySystemStyle();
  globalOptions = m_previous;
}

FakeScreens::FakeScreens(QVector<QRect> geometries) : m_geometries(std::move(geometries)) {
  setScreenSeamForTesting(this);
}

FakeScreens::~FakeScreens() {
  // Clears the seam instead of putting an earlier one back, so two FakeScreens must not overlap.
  setScreenSeamForTesting(nullptr);
}

QVector<ScreenArea> FakeScreens::screens() const {
  QVector<ScreenArea> out;
  for (const QRect &geometry : m_geometries)
    out.push_back({geometry, geometry});
  return out;
}

void runPostedEvents() {
  for (int i = 0; i < 3; ++i) {
    // Named explicitly because processEvents() alone can leave deleteLater() objects alive outside
    // a running event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

} // namespace toolstests
