// A GPU manager that only holds one thread record, for front-end launch tests over recording
// modules.
#pragma once

#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUThreadRecord.h"

/// Every thread gets `record`, which the test fills with the limits it wants; the rest of the
/// interface keeps its defaults. Test thread only.
class RecordOnlyGpuManager final : public GPUManager {
public:
  GPUThreadRecord record{};
  GPUThreadRecord *threadRecord() override { return &record; }
};
