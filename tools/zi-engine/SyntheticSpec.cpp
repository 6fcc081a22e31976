// Parser of the synthetic-input grammar.
#include "tools/zi-engine/SyntheticSpec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "tools/zi-engine/CommandLine.h"

namespace {

// Parses the description of a synthetic image into a SyntheticSpec. The text is split at ':'; the
// first part must be the size, and the others are flags or key=value options in any order that
// replace the struct's defaults. The helpers report bad syntax by returning false, and the parser
// turns that into a UsageError that quotes the whole description. A caller thus gets a complete
// spec or an exception.
std::vector<std::string> splitAt(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty
    // piece. The result therefore has at least one element, and parts[0] can be read without a
    // test.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool isKindName(const std::string &name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

// Finite, non-negative, in plain decimal or exponent notation; strtod alone would take "inf", hex and spaces.
bool parseSigma(const std::string &text, double &out) {
  if (text.empty() || text[0] == '-' || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return false;
  }
  errno = 0;
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1e" and "1.2.3" fail although strtod reads a number from
  // their start. errno catches values out of range, such as 1e999.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0.0) {
    return false;
  }
  out = value;
  return true;
}

} // namespace

SyntheticSpec parseSyntheticSpec(const std::string &text) {
  const std::string where = "--synthetic '" + text + "': ";
  const std::vector<std::string> parts = splitAt(text, ':');
  SyntheticSpec parsed;

  const std::vector<std::string> size = splitAt(parts[0], 'x');
  int64_t width = 0;
  int64_t height = 0;
  constexpr int64_t kMaxSide = std::numeric_limits<int>::max();
  // The count is tested first, so size[1] is not read for "640". Zero is let through here to get
  // its own message below, and the upper limit makes the casts to int lossless.
  if (size.size() != 2 || !parseInteger(size[0], 0, kMaxSide, width) || !parseInteger(size[1], 0, kMaxSide, height)) {
    throw UsageError(where + "the size must be WxH with whole numbers");
  }
  if (width == 0 || height == 0) {
    throw UsageError(where + "width and height must be positive");
  }
  parsed.width = static_cast<int>(width);
  parsed.height = static_cast<int>(height);

  std::set<std::string> seen;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string &part = parts[i];
    const size_t equals = part.find('=');
    // Without '=' the position is npos and substr takes the whole part as the key. Only the first
    // '=' separates, so "kind=a=b" has the value "a=b", which isKindName refuses.
    const std::string key = part.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string value = hasValue ? part.substr(equals + 1) : std::string();
    if (key.empty()) {
      throw UsageError(where + "empty option");
    }
    // Repeats are refused even when both values agree, and flags count too: "grey:grey" fails.
    if (!seen.insert(key).second) {
      throw UsageError(where + "'" + key + "' given twice");
    }
    // The conditional chain below picks the field to set, with nopatch as its last alternative. A
    // new flag needs a place in both this test and the chain, or it would set nopatch.
    if (key == "grey" || key == "alpha" || key == "clipped" || key == "nopatch") {
      if (hasValue) {
        throw UsageError(where + "'" + key + "' takes no value");
      }
      (key == "grey" ? parsed.grey : key == "alpha" ? parsed.alpha : key == "clipped" ? parsed.clipped : parsed.nopatch) =
          true;
      continue;
    }
    // Keys are checked before their values, so a misspelt key without '=' is reported as unknown.
    // This also lets the last branches below handle kind without comparing the key.
    if (key != "bits" && key != "seed" && key != "noise" && key != "kind" && key != "mean" &&
        key != "patch") {
      throw UsageError(where + "unknown key '" + key + "'");
    }
    if (!hasValue) {
      throw UsageError(where + "'" + key + "' needs a value");
    }
    if (key == "bits") {
      if (value != "8" && value != "16" && value != "32") {
        throw UsageError(where + "bits must be 8, 16 or 32");
      }
      parsed.bits = std::atoi(value.c_str());
    } else if (key == "seed") {
      int64_t seed = 0;
      if (!parseInteger(value, 0, std::numeric_limits<int64_t>::max(), seed)) {
        throw UsageError(where + "seed must be a whole number");
      }
      parsed.seed = static_cast<uint64_t>(seed);
    } else if (key == "noise") {
      if (!parseSigma(value, parsed.noise)) {
        throw UsageError(where + "noise must be a finite number >= 0");
      }
    } else if (key == "patch") {
      int64_t side = 0;
      if (!parseInteger(value, 1, kMaxSide, side)) {
        throw UsageError(where + "patch must be a whole number from 1");
      }
      parsed.patch = static_cast<int>(side);
    } else if (key == "mean") {
      // parseSigma has already refused negative and non-finite numbers, so only the upper bound is
      // left to test.
      if (!parseSigma(value, parsed.mean) || parsed.mean > 255.0) {
        throw UsageError(where + "mean must be a number from 0 to 255");
      }
    } else if (!isKindName(value)) {
      throw UsageError(where + "kind must be a name of lower-case letters, digits, '_' or '-'");
    } else {
      parsed.kind = value;
    }
  }
  return parsed;
}
