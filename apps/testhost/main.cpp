// zi-testhost's entry: parse the command line and run the host.
#include "apps/testhost/TestHost.h"

#include <cstdio>

int main(int argc, char **argv) {
  TestHostOptions options;
  options.plugin = ZI_DEFAULT_PLUGIN;
  std::string error;
  if (!parseTestHostArgs(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::printf("error: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(testHostUsage().c_str(), stdout);
    return 0;
  }
  return runTestHost(options);
}
