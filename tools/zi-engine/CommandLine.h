// Argument parsing of zi-engine subcommands: options, subject files, --synthetic, usage errors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/zi-engine/SyntheticSpec.h"

/// A malformed command line; zi-engine prints the message and the usage on stderr and exits 2.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// What one subcommand accepts; `--json` and `--opencl-cpu` are accepted by every subcommand.
struct ArgumentRules {
  std::vector<std::string> valueOptions; ///< e.g. "--threads", "--out": each takes the next argument.
  std::vector<std::string> flagOptions;  ///< e.g. "--force".
  int maxSubjects = 0;                   ///< Positional subject files.
  bool acceptsSynthetic = false;         ///< `--synthetic SPEC` in place of a subject file.
  /// e.g. "--set": each takes the next argument and may be given any number of times.
  std::vector<std::string> repeatableOptions = {};
};

/// The parsed arguments of one subcommand.
struct ParsedArguments {
  bool json = false;
  /// `--opencl-cpu`: the GPU layer admits OpenCL CPU devices (`setOpenCLCpuDevicesAllowed`, which
  /// the commands call before the layer starts; in any build, with or without the test hooks).
  bool openCLCpu = false;
  std::vector<std::string> subjects;
  std::map<std::string, std::string> values;
  /// The values of each repeatable option, in the order given.
  std::map<std::string, std::vector<std::string>> repeatedValues;
  std::set<std::string> flags;
  std::optional<SyntheticSpec> synthetic;

  bool has(const std::string &option) const {
    return values.count(option) != 0 || flags.count(option) != 0 || repeatedValues.count(option) != 0;
  }
  /// The option's value, or `fallback` when it was not given.
  std::string value(const std::string &option, const std::string &fallback = "") const;
  /// Every value of a repeatable option, empty when it was not given.
  std::vector<std::string> repeated(const std::string &option) const;
  /// The option's value as an integer in [minimum, maximum], or `fallback`; throws UsageError.
  int64_t integer(const std::string &option, int64_t fallback, int64_t minimum, int64_t maximum) const;
};

/// Parses the arguments after the subcommand's name. Throws UsageError on an unknown or repeated
/// option, a missing value, a surplus subject or a malformed --synthetic description (checked first, by
/// every subcommand, so the fault named is the description's).
ParsedArguments parseArguments(const std::vector<std::string> &args, const ArgumentRules &rules);

/// Strict decimal integer (digits with an optional '-', nothing else) in [minimum, maximum]; false otherwise.
bool parseInteger(const std::string &text, int64_t minimum, int64_t maximum, int64_t &out);
