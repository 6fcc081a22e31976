// Shared pieces of the profiling tools' tests: tasks with engine-built profiles, the look, fake screens.
#pragma once

#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/ScreenUtilities.h"

#include <QRect>
#include <QVector>

#include <memory>

class ZITask;

namespace toolstests {

/// A task whose working profile the engine built from a flat noisy patch (so it holds its noise sample),
/// with the task tests' camera EXIF block ("Maker", "Cam 5", ISO 400).
std::unique_ptr<ZITask> makeProfiledTask();

/// An options record in `globalOptions` and the look it names (system or dark) for its lifetime; the
/// system look and the previous options come back afterwards.
class LookScope {
public:
  explicit LookScope(bool dark);
  ~LookScope();
  LookScope(const LookScope &) = delete;
  LookScope &operator=(const LookScope &) = delete;

private:
  ZoltImageOptions m_options{nullptr};
  BaseOptions *m_previous;
};

/// Screens given by their geometries (the available areas equal them), the first one primary; installed
/// in the screen seam for the object's lifetime.
class FakeScreens final : public ScreenSeam {
public:
  explicit FakeScreens(QVector<QRect> geometries);
  ~FakeScreens() override;
  QVector<ScreenArea> screens() const override;
  int primaryIndex() const override { return 0; }

private:
  QVector<QRect> m_geometries;
};

/// Runs posted events a few times.
void runPostedEvents();

} // namespace toolstests
