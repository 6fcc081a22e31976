// The zi-engine subcommand registry and dispatch.
#include "tools/zi-engine/Command.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

// Constructed on first use: registrations run during static initialisation, in no fixed order.
std::vector<Command> &registry() {
  static std::vector<Command> commands;
  return commands;
}

// The pointer leads into the registry's vector, so a later registration may invalidate it.
// Registrations at namespace scope are finished before a command line is dispatched.
const Command *findCommand(const std::string &name) {
  for (const Command &command : registry()) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

} // namespace

// Runs during static initialisation for namespace-scope registrations, where a thrown exception
// ends the program before main. A duplicate name or null function therefore shows up at the first
// start.
CommandRegistration::CommandRegistration(Command command) {
  if (command.run == nullptr || findCommand(command.name) != nullptr) {
    throw std::logic_error("zi-engine: subcommand '" + command.name + "' registered twice or without a function");
  }
  registry().push_back(std::move(command));
}

std::vector<Command> registeredCommands() {
  // Sorting a copy leaves the registry in registration order and makes the usage text independent
  // of the order in which source files were initialised.
  std::vector<Command> commands = registry();
  std::sort(commands.begin(), commands.end(), [](const Command &a, const Command &b) { return a.name < b.name; });
  return commands;
}

std::string usageText() {
  std::string text = "usage: zi-engine <subcommand> [arguments] [--json] [--opencl-cpu]\n\nsubcommands:\n";
  for (const Command &command : registeredCommands()) {
    text += "  " + command.name + (command.synopsis.empty() ? "" : " " + command.synopsis) + "\n";
  }
  text += "\nSubject files are positional, outputs are named by --out. Synthetic input:\n"
          "  --synthetic WxH[:bits=8|16|32][:grey][:alpha][:seed=N][:noise=SIGMA][:kind=NAME][:mean=M]\n"
          "    [:clipped][:nopatch][:patch=SIDE] (kind=scene)\n"
          "filter and params take the built-in default preset (High quality, Luminance 60 %), as the plug-in\n"
          "starts with, unless --preset names a file; --preset base takes the base record (amounts 0).\n"
          "Results print as 'key: value' lines, or one JSON object with --json.\n"
          "--opencl-cpu admits OpenCL CPU devices (such as PoCL's) to the GPU layer.\n"
          "Exit status: 0 success, 1 failure, 2 usage error.\n";
  return text;
}

// Finds the command, parses its arguments, runs it and prints its results. The outer try turns
// usage errors into status 2; the inner one turns other exceptions from the command into status 1.
int runCommandLine(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
    out << usageText();
    return 0;
  }
  // An empty list must not be indexed. Both failures, no name and unknown name, are thrown inside
  // the try below so that they print the usage like other usage errors.
  const Command *command = args.empty() ? nullptr : findCommand(args[0]);
  ResultWriter results;
  bool succeeded = false;
  try {
    if (args.empty()) {
      throw UsageError("no subcommand given");
    }
    if (command == nullptr) {
      throw UsageError("unknown subcommand '" + args[0] + "'");
    }
    const ParsedArguments parsed =
        parseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->rules);
    try {
      succeeded = command->run(parsed, results);
    } catch (const UsageError &) {
      // UsageError derives from std::runtime_error, so without this clause the next one would
      // catch it and report status 1 instead of 2.
      throw;
    } catch (const std::exception &error) {
      err << "zi-engine " << command->name << ": " << error.what() << "\n";
      succeeded = false;
    } catch (...) {
      // Engine errors such as GPUError need not derive from std::exception.
      err << "zi-engine " << command->name << ": failed with an exception\n";
      succeeded = false;
    }
    // Reached after a failed run too, so results added before the failure are printed. A usage
    // error skips this line and leaves the results out.
    out << (parsed.json ? results.json() : results.text());
  } catch (const UsageError &error) {
    err << "zi-engine: " << error.what() << "\n\n" << usageText();
    return 2;
  }
  out.flush();
  return succeeded ? 0 : 1;
}
