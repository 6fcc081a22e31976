// Set-ups of the side-panel tests: tasks with a built profile made in code, the panels of the fixture's page.
#pragma once

#include "engine/profiles/DeviceNoiseProfile.h"
#include "task/ZITask.h"
#include "tests/profiles/ProfileMatcherFixtures.h"
#include "tests/ui/profilepage/ProfilePageFixtures.h"
#include "ui/profilepage/ProfilePage.h"
#include "ui/profilepage/ProfilePageAdvancedSidePanel.h"
#include "ui/profilepage/ProfilePageSimpleSidePanel.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace sidepaneltests {

using matcher_fixtures::Shot;

inline const Shot kCanon400{"Canon", "Canon EOS 5D", 400};
inline const Shot kCanon800{"Canon", "Canon EOS 5D", 800};

/// A source of seeded noise with the shot's EXIF (none for an empty maker); grey on request.
inline std::unique_ptr<ZITask> makeSourceTask(const Shot &shot, bool gray = false, int64_t side = 96) {
  std::unique_ptr<ZITask> task = profilepagetests::makeNoiseTask(side, side);
  if (gray) {
    std::vector<uint8_t> plane(task->source->planes[0], task->source->planes[0] + side * side);
    task->source->allocate(side, side, kSampleUInt8, true, false, false);
    std::memcpy(task->source->planes[0], plane.data(), plane.size());
    task->source->updateChecksum();
  }
  const uint32_t stamp = task->source->contentStamp;
  matcher_fixtures::makeImage(*task->source, shot, stamp);
  return task;
}

/// Marks the task's working profile built with neutral levels, the shot's EXIF and the given source stamp,
/// as a built profile would stand; no notification.
inline void makeBuiltProfile(ZITask &task, const Shot &shot, uint32_t imageStamp) {
  DeviceNoiseProfile &profile = *task.profile;
  profile.built = 1;
  profile.areaLevel = 5;
  profile.imageStamp = imageStamp;
  resetEqualizerFactors(profile.levels);
  if (!shot.make.empty()) {
    const std::string block = matcher_fixtures::exifBlock(shot);
    profile.exifBlock.assign(block.data(), block.size());
  }
  task.profileFileName = QStringLiteral("Canon 400.dnp");
}

inline ProfilePageSimpleSidePanel *simplePanel(ProfilePage *page) {
  return static_cast<ProfilePageSimpleSidePanel *>(page->simpleSidePanel);
}

inline ProfilePageAdvancedSidePanel *advancedPanel(ProfilePage *page) {
  return static_cast<ProfilePageAdvancedSidePanel *>(page->advancedSidePanel);
}

} // namespace sidepaneltests
