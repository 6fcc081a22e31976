// The six hooks that the host environment installs around each GPU driver start.
#pragma once

#include <string>

/// Six hook slots the environment fills before the GPU layer starts; an empty slot is skipped. An
/// allowed hook may append lines to the text it is given, which goes to the detection log.
struct GPUDetectionHooks {
  bool (*cudaAllowed)(std::string *logText) = nullptr;
  void (*cudaStarting)() = nullptr;
  void (*cudaStarted)() = nullptr;
  bool (*openCLAllowed)(std::string *logText) = nullptr;
  void (*openCLStarting)() = nullptr;
  void (*openCLStarted)() = nullptr;
};
