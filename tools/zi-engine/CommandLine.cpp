// Argument parsing of zi-engine subcommands.
#include "tools/zi-engine/CommandLine.h"

#include <algorithm>
#include <limits>

namespace {

bool contains(const std::vector<std::string> &list, const std::string &item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A lone "-" counts as a subject. Option values are taken without this test, so "--threads -5"
// reaches the range check instead of being rejected as an unknown option.
bool looksLikeOption(const std::string &arg) {
  return arg.size() > 1 && arg[0] == '-';
}

} // namespace

std::string ParsedArguments::value(const std::string &option, const std::string &fallback) const {
  auto found = values.find(option);
  return found == values.end() ? fallback : found->second;
}

std::vector<std::string> ParsedArguments::repeated(const std::string &option) const {
  auto found = repeatedValues.find(option);
  return found == repeatedValues.end() ? std::vector<std::string>{} : found->second;
}

// The range applies to a given value; the fallback is returned unchecked, so callers must pass one
// they can use.
int64_t ParsedArguments::integer(const std::string &option, int64_t fallback, int64_t minimum, int64_t maximum) const {
  auto found = values.find(option);
  if (found == values.end()) {
    return fallback;
  }
  int64_t result = 0;
  if (!parseInteger(found->second, minimum, maximum, result)) {
    throw UsageError(option + " takes a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not '" + found->second + "'");
  }
  return result;
}

// Writes to out on success alone, so a caller's default survives a failure. Empty text, a lone "-"
// and a leading "+" are refused, while leading zeros are accepted: "007" gives 7.
bool parseInteger(const std::string &text, int64_t minimum, int64_t maximum, int64_t &out) {
  size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) {
    pos = 1;
  }
  if (pos == text.size()) {
    return false;
  }
  // Accumulate as a negative number so that INT64_MIN parses too.
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') {
      return false;
    }
    const int digit = c - '0';
    // Tests before multiplying, because signed overflow is undefined. With value at
    // -922337203685477580, digit 8 gives a limit of -922337203685477580 and passes, reaching
    // INT64_MIN; digit 9 gives -922337203685477579 and fails.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      return false;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    // Without a minus sign, 9223372036854775808 has been accumulated as INT64_MIN, which has no
    // positive counterpart in 64 bits.
    if (value == std::numeric_limits<int64_t>::min()) {
      return false;
    }
    value = -value;
  }
  if (value < minimum || value > maximum) {
    return false;
  }
  out = value;
  return true;
}

ParsedArguments parseArguments(const std::vector<std::string> &args, const ArgumentRules &rules) {
  ParsedArguments parsed;
  // The synthetic description is checked before anything else so that its fault is the one reported.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    // The loop stops one short of the end so that args[i + 1] exists; a trailing --synthetic
    // without a value is left to the main loop.
    if (args[i] == "--synthetic") {
      parsed.synthetic = parseSyntheticSpec(args[i + 1]);
      break;
    }
  }
  bool sawSynthetic = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (!looksLikeOption(arg)) {
      if (static_cast<int>(parsed.subjects.size()) >= rules.maxSubjects) {
        throw UsageError("unexpected argument '" + arg + "'");
      }
      parsed.subjects.push_back(arg);
      continue;
    }
    // Handled ahead of the duplicate test below, which would reject a second use because has()
    // also looks at repeatedValues.
    if (contains(rules.repeatableOptions, arg)) {
      if (i + 1 == args.size()) {
        throw UsageError("option '" + arg + "' needs a value");
      }
      parsed.repeatedValues[arg].push_back(args[++i]);
      continue;
    }
    const bool isValueOption = arg == "--synthetic" || contains(rules.valueOptions, arg);
    if (!isValueOption && arg != "--json" && arg != "--opencl-cpu" && !contains(rules.flagOptions, arg)) {
      throw UsageError("unknown option '" + arg + "'");
    }
    // has() does not cover --json, --opencl-cpu and --synthetic, which are stored outside its
    // maps, so each needs its own test.
    if (parsed.has(arg) || (arg == "--json" && parsed.json) || (arg == "--opencl-cpu" && parsed.openCLCpu) ||
        (arg == "--synthetic" && sawSynthetic)) {
      throw UsageError("option '" + arg + "' given twice");
    }
    if (arg == "--json") {
      parsed.json = true;
    } else if (arg == "--opencl-cpu") {
      parsed.openCLCpu = true;
    } else if (!isValueOption) {
      parsed.flags.insert(arg);
    } else if (i + 1 == args.size()) {
      // Flags were dealt with in the branches above, so just options that need a value get here.
      throw UsageError("option '" + arg + "' needs a value");
    } else if (arg == "--synthetic") {
      sawSynthetic = true;
      // Skips the description, which the first loop has already parsed.
      ++i;
    } else {
      parsed.values[arg] = args[++i];
    }
  }
  if (sawSynthetic && !rules.acceptsSynthetic) {
    throw UsageError("this subcommand takes no --synthetic input");
  }
  return parsed;
}
