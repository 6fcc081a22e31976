// The zi-engine subcommand registry: one file per subcommand registers itself with a CommandRegistration.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/zi-engine/CommandLine.h"
#include "tools/zi-engine/ResultWriter.h"

/// Runs a subcommand on its parsed arguments, adding its results to `out`; true when the operation
/// succeeded (exit 0), false when it failed (exit 1). Throws UsageError for arguments that parse but
/// make no sense (exit 2); any other exception is a failure.
using CommandFunction = bool (*)(const ParsedArguments &args, ResultWriter &out);

/// One subcommand. `synopsis` is its usage line after the name, e.g. "IN --out OUT".
struct Command {
  std::string name;
  std::string synopsis;
  ArgumentRules rules;
  CommandFunction run = nullptr;
};

/// Registers a subcommand while the program starts. Define one at namespace scope in the
/// subcommand's own source file, which the zi-engine executable lists (an object file of a static
/// library would be dropped by the linker, and its registration with it):
///
///   const CommandRegistration kSysinfo({"sysinfo", "", {}, runSysinfo});
class CommandRegistration {
public:
  explicit CommandRegistration(Command command);
};

/// The registered subcommands, sorted by name.
std::vector<Command> registeredCommands();

/// The whole usage text: every subcommand's line and the shared conventions.
std::string usageText();

/// zi-engine's main: `args` without the program name; results to `out`, usage and messages to
/// `err`. Returns the exit status: 0 success, 1 failure, 2 usage error.
int runCommandLine(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
