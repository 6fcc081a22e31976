// The results of one zi-engine subcommand, printed as `key: value` lines or one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Collects a subcommand's results in the order they are added; keys are snake_case words, joined by
/// '.' and each optionally indexed by "[n]" ("auto_profile.result", "output[1].checksums"), and unique
/// (a repeated or malformed key is a programming error: std::logic_error). Not thread-safe.
class ResultWriter {
public:
  void addString(const std::string &key, const std::string &value);
  void addInteger(const std::string &key, int64_t value);
  void addBoolean(const std::string &key, bool value);
  /// `result: <code>` and `result_name: <name>`.
  void addResult(int code, const std::string &name);

  /// One `key: value` line per result; control characters in values are escaped as in JSON.
  std::string text() const;
  /// One JSON object on one line, keys in the order added, then a line feed.
  std::string json() const;

private:
  struct Entry {
    std::string key;
    std::string value; ///< Strings unescaped; numbers and booleans as their JSON text.
    bool isString;
  };
  void add(const std::string &key, std::string value, bool isString);

  std::vector<Entry> m_entries;
};
