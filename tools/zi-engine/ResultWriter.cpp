// Text and JSON forms of a subcommand's results.
#include "tools/zi-engine/ResultWriter.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Collects a subcommand's results and prints them as text lines or one JSON object. The typed add
// calls turn their value into a string and go through the private add, which checks the key's form
// and uniqueness before appending an entry. The printing methods can therefore write keys without
// escaping them. Entries keep the order of the calls, and each entry's string flag decides whether
// its value is escaped and, in JSON, quoted.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// snake_case words joined by '.', each optionally indexed by "[digits]": "area", "output[1].checksums".
bool isKey(const std::string &key) {
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    while (i < key.size() && isWordChar(key[i])) {
      ++i;
    }
    // An empty word ends the check. This covers an empty key, a leading dot, "a..b" and a trailing
    // dot: after "area." the index equals the size and no word character follows.
    if (i == start) {
      return false;
    }
    if (i < key.size() && key[i] == '[') {
      const size_t digits = ++i;
      while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
        ++i;
      }
      // Rejects "a[]", "a[1" and "a[1x]". The size is tested before key[i] is read.
      if (i == digits || i == key.size() || key[i] != ']') {
        return false;
      }
      ++i;
    }
    if (i == key.size()) {
      return true;
    }
    if (key[i] != '.') {
      return false;
    }
    ++i;
  }
}

// JSON string escapes; the text form keeps quotes and backslashes as they are.
std::string escaped(const std::string &value, bool forJson) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (forJson && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // The escape takes six characters and the terminator one, so eight bytes are enough.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace

void ResultWriter::add(const std::string &key, std::string value, bool isString) {
  if (!isKey(key)) {
    throw std::logic_error("result key '" + key + "' is not snake_case");
  }
  for (const Entry &entry : m_entries) {
    if (entry.key == key) {
      throw std::logic_error("result key '" + key + "' added twice");
    }
  }
  m_entries.push_back({key, std::move(value), isString});
}

void ResultWriter::addString(const std::string &key, const std::string &value) {
  add(key, value, true);
}

void ResultWriter::addInteger(const std::string &key, int64_t value) {
  add(key, std::to_string(value), false);
}

void ResultWriter::addBoolean(const std::string &key, bool value) {
  add(key, value ? "true" : "false", false);
}

void ResultWriter::addResult(int code, const std::string &name) {
  addInteger("result", code);
  addString("result_name", name);
}

std::string ResultWriter::text() const {
  std::string out;
  for (const Entry &entry : m_entries) {
    out += entry.key + ": " + (entry.isString ? escaped(entry.value, false) : entry.value) + "\n";
  }
  return out;
}

std::string ResultWriter::json() const {
  std::string out = "{";
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry &entry = m_entries[i];
    out += i == 0 ? "\"" : ", \"";
    out += entry.key + "\": ";
    out += entry.isString ? "\"" + escaped(entry.value, true) + "\"" : entry.value;
  }
  return out + "}\n";
}
