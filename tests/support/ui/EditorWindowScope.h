// The editor window's test set-up, shared by the window's and the preferences' tests: options and a
// settings store of the test's own, fake update services with a settable clock, and small tasks.
#pragma once

#include "host/core/ZoltImageOptions.h"
#include "tests/support/ui/TaskFixtures.h"
#include "ui/editor/EditorDialogs.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

class ZITask;

namespace uitestsupport {

/// Counts what the window asks of the services; the clock is set by the test.
struct FakeUpdateServices : UpdateServices {
  void createChecker() override {
    ++creates;
    checker = true;
  }
  void deleteChecker() override {
    if (checker)
      ++deletes;
    checker = false;
  }
  bool hasChecker() const override { return checker; }
  void checkForUpdates(bool isManual) override {
    ++checks;
    lastManual = isManual;
  }
  int compareVersions(const QString &a, const QString &b, bool &error) override;
  bool runUpdateOffer(QWidget *, const QString &version, const QString &, const QString &) override {
    ++offers;
    offeredVersion = version;
    return skipAnswer;
  }
  void clearBenchmarkFrameFlag() override { ++benchmarkClears; }
  int64_t now() override { return clock; }

  bool checker = false;
  int creates = 0, deletes = 0, checks = 0, offers = 0, benchmarkClears = 0;
  bool lastManual = true;
  bool skipAnswer = false;
  QString offeredVersion;
  int64_t clock = 2000000000;
};

/// Options, a settings store in a temporary folder and the fake services for the fixture's life.
struct WindowScope {
  WindowScope();
  ~WindowScope();
  QTemporaryDir folder;
  ZoltImageOptions options{nullptr};
  std::unique_ptr<QSettings> store;
  FakeUpdateServices services;
  BaseOptions *previousOptions;
  QSettings *previousStore;
  UpdateServices *previousServices;
};

/// A task over an 8-bit colour source of seeded noise; `built` marks its working profile built.
std::unique_ptr<ZITask> makeTask(int width, int height, bool built);
} // namespace uitestsupport
