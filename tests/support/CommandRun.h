// Runs a command line from a test and collects what it writes to standard output.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

/// Exit status (-1 when the command could not start or did not exit normally) and standard output.
struct CommandRun {
  int status = -1;
  std::string out;

  /// How often `needle` occurs in the output.
  int count(const std::string &needle) const {
    int n = 0;
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
      ++n;
    return n;
  }
};

/// Runs `commandLine` through the shell; stderr goes wherever the command line redirects it.
inline CommandRun runCommandLine(const std::string &commandLine) {
  CommandRun run;
  FILE *pipe = ::popen(commandLine.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
