// zi-engine run as a process by the command tests; the test target defines ZI_ENGINE_PATH.
#pragma once

#include "tests/support/CommandRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>

/// Runs zi-engine with the arguments (paths without spaces or quotes) and collects its stdout.
inline CommandRun runZiEngine(const std::string &arguments) {
  return runCommandLine(std::string(ZI_ENGINE_PATH) + " " + arguments + " 2>/dev/null");
}

/// A value as the tool prints it: line breaks escaped.
inline std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text)
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

inline std::string hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

/// The float values no writer stores and every reader refuses.
constexpr float kNonFiniteFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity()};

/// Each command fails with the readers' read error.
inline void expectEachEndsAsReadError(std::initializer_list<std::string> commands) {
  for (const std::string &command : commands) {
    SCOPED_TRACE(command);
    const CommandRun run = runZiEngine(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("result: 2\nresult_name: read_error\nmessage: ", 0), 0u) << run.out;
  }
}
