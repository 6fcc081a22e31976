// The value types that travel through the task core's signals, and their meta-type registration.
#pragma once

#include <QMetaType>

#include <cstdint>

/// A bool of its own type, so that signal signatures read `Bool` and queued connections carry it by
/// its registered name. Converts to and from bool implicitly.
struct Bool {
  constexpr Bool(bool v = false) : value(v) {}
  constexpr operator bool() const { return value; }
  bool value;
};

/// A 32-bit unsigned value of its own type, for the same reason as `Bool`.
struct Uint32 {
  constexpr Uint32(uint32_t v = 0) : value(v) {}
  constexpr operator uint32_t() const { return value; }
  uint32_t value;
};

Q_DECLARE_METATYPE(Bool)
Q_DECLARE_METATYPE(Uint32)

/// Registers `Bool` and `Uint32` with the meta-type system; only the first call does work.
/// Thread-safe.
void registerTaskMetaTypes();
