// Meta-type registration of the task core's signal types.
#include "task/TaskTypes.h"

#include <mutex>

void registerTaskMetaTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<Bool>("Bool");
    qRegisterMetaType<Uint32>("Uint32");
  });
}
