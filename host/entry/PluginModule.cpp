// The plug-in module's exported entry. It lives outside the static libraries, whose symbols the
// module's link keeps local.
#include "host/entry/PluginState.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void *parameterBlock,
                                                                  intptr_t *data, int16_t *result) {
  pluginMainEntry(selector, parameterBlock, data, result);
}
