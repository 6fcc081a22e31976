// Waiting on the toolkit thread for something that other threads or queued calls bring about.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

/// Runs the event loop until `done` holds; false after a minute, a bound far above what the scripted and
/// small runs of the tests take even in the sanitizer trees.
template <typename Predicate> bool spinUntil(Predicate done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
