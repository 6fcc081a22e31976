// The engine operations' process-wide objects and their start-up.
#include "engine/operations/EngineStatics.h"

#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUManager.h"

#include <mutex>

// Constant-initialised records: present from load on, their objects made on first use.
ZIStatic<AFT_NoiseParams> engineReferenceTolerances(kStaticDoriDidaZavoNoiseParams);
ZIStatic<ClearedNoiseParameters> engineReferenceNoise(kStaticSharedNoiseParameters);
ZIStatic<ZICommonCriticalSection> engineReferenceLock(kStaticEngineParametersLock);

void initEngineOperations() {
  static std::once_flag once;
  std::call_once(once, [] { setApiIndexOfThreadHook(&gpuManagerApiIndexOfThread); });
}
