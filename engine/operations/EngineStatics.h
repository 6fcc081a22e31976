// The engine operations' process-wide objects and their start-up.
#pragma once

#include "engine/foundation/ZICommonCriticalSection.h"
#include "engine/foundation/ZIStatic.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/NoiseParameters.h"

/// A noise set that starts cleared (every value the not-measured mark).
struct ClearedNoiseParameters : NoiseParameters {
  ClearedNoiseParameters() { clear(); }
};

/// Reference noise tolerances (zeroed on creation), reference noise set (cleared on creation) and
/// the lock under which profile building fills both once per process. Created on first use.
extern ZIStatic<AFT_NoiseParams> engineReferenceTolerances;
extern ZIStatic<ClearedNoiseParameters> engineReferenceNoise;
extern ZIStatic<ZICommonCriticalSection> engineReferenceLock;

/// Start-up of the engine operations, before the first engine: connects the foundation's GPU
/// lookup to the GPU manager. Idempotent and thread-safe; every `NoiseEngine` calls it.
void initEngineOperations();
