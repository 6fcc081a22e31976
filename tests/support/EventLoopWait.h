// Waiting on the toolkit thread for something that other threads or queued calls bring about.
#pragma once

#include "tests/support/HangGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

/// Runs the event loop until `done` holds; false only after the hang guard.
template <typename Predicate> bool spinUntil(Predicate done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > kHangGuardMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
