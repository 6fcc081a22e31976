// Shared pieces of the profiling tools' tests.
#include "tests/ui/tools/ToolsFixtures.h"

#include "engine/foundation/Image.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/UserFilterParameters.h"
#include "task/ZITask.h"
#include "tests/support/ExifBlockBuilder.h"
#include "tests/support/ProfileFixtures.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QCoreApplication>
#include <QEvent>

#include <string>

namespace toolstests {

std::unique_ptr<ZITask> makeProfiledTask() {
  auto task = std::make_unique<ZITask>();
  NoiseEngine engine;
  UserFilterParameters preset = builtInFilterParameters;
  engine.setProfile(task->profile.get());
  engine.setFilterParameters(&preset);
  engine.setBaseTable(&baseChannelSettings);
  Image patch;
  makeFlatPatchImage(patch, 64, 64, kSampleUInt8, 120.0f, 5.0f);
  engine.buildProfile(patch, true);
  ExifBlockBuilder exif(false);
  exif.rootAscii(271, "Maker");
  exif.rootAscii(272, "Cam 5");
  exif.exifShort(34855, 400);
  const std::string bytes = exif.bytes();
  task->profile->exifBlock.assign(bytes.data(), bytes.size());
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

} // namespace toolstests
