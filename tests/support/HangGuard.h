// The ceiling of the tests' waits for an event.
#pragma once

/// A wait ends on its event; this bound only ends a hang. Ten minutes: a loaded two-core machine
/// or a sanitizer tree runs many times slower than an idle one, and only a hang lasts this long.
constexpr int kHangGuardMs = 10 * 60 * 1000;
