// Microsecond stopwatch on the monotonic clock.
#pragma once

#include <cstdint>

/// Microseconds of a clock that never steps back.
using PreciseClockSource = int64_t (*)();

/// CLOCK_MONOTONIC in microseconds: the timer's default clock.
int64_t monotonicMicroseconds();

/// Stopwatch for timed lock waits, progress and benchmark passes. Differences are signed and taken on
/// a monotonic clock, so a change of the time of day never makes a wait end early. Tests pass their own
/// clock. Not thread-safe; one owner.
class PreciseTimer {
public:
  explicit PreciseTimer(PreciseClockSource clock = monotonicMicroseconds) : m_clock(clock) { start(); }

  void start() { m_startUs = m_clock(); }
  int64_t elapsedUs() const { return m_clock() - m_startUs; }
  /// Whole milliseconds, truncated toward zero.
  int64_t elapsedMs() const { return elapsedUs() / 1000; }

private:
  PreciseClockSource m_clock;
  int64_t m_startUs = 0;
};
