// The environment switch of unattended runs; compiled to read nothing without test hooks.
#include "ui/widgets/ModalHooks.h"

#include <cstdlib>
#include <cstring>

bool autoAnswerRequested() {
#ifdef ZI_TEST_HOOKS
  const char *value = std::getenv("ZI_TEST_AUTO_ANSWER");
  return value != nullptr && std::strcmp(value, "1") == 0;
#else
  return false;
#endif
}
