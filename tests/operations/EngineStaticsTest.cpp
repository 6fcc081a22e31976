// The engine operations' statics: registered from load, created on first use only.
#include "engine/operations/EngineStatics.h"

#include "engine/operations/NoiseEngine.h"

#include <gtest/gtest.h>

#include <cstring>

// One test, so that a whole-binary run sees the statics before anything uses them.
TEST(EngineStatics, RegisteredAtLoadAndCreatedOnFirstUse) {
  EXPECT_EQ(engineReferenceTolerances.id(), 0x08F81943u);
  EXPECT_EQ(engineReferenceNoise.id(), 0xD838A933u);
  EXPECT_EQ(engineReferenceLock.id(), 0x61F4C9F6u);
  for (const BaseZIStatic *record : {static_cast<const BaseZIStatic *>(&engineReferenceTolerances),
                                     static_cast<const BaseZIStatic *>(&engineReferenceNoise),
                                     static_cast<const BaseZIStatic *>(&engineReferenceLock)}) {
    EXPECT_EQ(record->priority(), 50);
    EXPECT_EQ(record->state(), BaseZIStatic::kNotCreated);
  }

  // Neither start-up nor an engine creates them.
  initEngineOperations();
  { NoiseEngine engine; }
  EXPECT_EQ(engineReferenceNoise.state(), BaseZIStatic::kNotCreated);

  const AFT_NoiseParams *tolerances = engineReferenceTolerances.get();
  for (uint32_t word : tolerances->words)
    EXPECT_EQ(word, 0u);
  const NoiseParameters *noise = engineReferenceNoise.get();
  NoiseParameters cleared;
  std::memset(&cleared, 0, sizeof cleared);
  cleared.clear();
  EXPECT_EQ(std::memcmp(noise, &cleared, sizeof cleared), 0) << "created cleared";
  EXPECT_EQ(noise->values[0], -1000000.0f);
  engineReferenceLock->enter();
  engineReferenceLock->leave();
  EXPECT_EQ(engineReferenceTolerances.state(), BaseZIStatic::kCreated);
  EXPECT_EQ(engineReferenceNoise.state(), BaseZIStatic::kCreated);
  EXPECT_EQ(engineReferenceLock.state(), BaseZIStatic::kCreated);
}
