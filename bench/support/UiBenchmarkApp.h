// What the user-interface benchmarks share: the product's application and the full-size switch.
#pragma once

#include "bench/support/FullSize.h"
#include "host/ui/HostUi.h"

namespace benchsupport {

/// The product's application, made once for the whole run (the benchmark library owns main).
inline void ensureApplication() {
  static const bool made = [] {
    initHostUi(nullptr, 0);
    return true;
  }();
  (void)made;
}

} // namespace benchsupport
