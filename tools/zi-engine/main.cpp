// zi-engine: diagnostic command over the engine's entries, one subcommand per entry.
#include <iostream>
#include <string>
#include <vector>

#include "tools/zi-engine/Command.h"

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runCommandLine(args, std::cout, std::cerr);
}
