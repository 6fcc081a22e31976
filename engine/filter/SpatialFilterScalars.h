// The host-side numbers of one spatial filter level, shared by the processor and GPU passes.
#pragma once

#include "engine/filter/ChannelFilterParameters.h"
#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/profiles/NoiseParameters.h"

#include <cstdint>

/// Everything one level of the spatial filter decides on the host: the thresholds (in the units of
/// the normalised detail), the scales of the directional energies and which steps run. Both twins
/// take their numbers from `spatialLevelScalars`, so they branch alike and scale by identical
/// floats. A plain value record.
struct SpatialLevelScalars {
  const DirectionSet *set;
  int mode;        ///< `qualityMode`, the direction set
  float sigma;     ///< |level noise| of the noise set
  float a;         ///< threshold multiplier, `noiseLevel` + 0.000001
  float reduction; ///< A, `reductionAmount`

  bool directional;    ///< the direction analysis runs (else the non-directional estimate)
  bool runsB;          ///< scale B runs
  bool runsC;          ///< scale C runs
  bool detailRecovery; ///< the set measures patterns and the level asks for recovery (scale C must run)
  bool runsResidual;
  bool runsTemporal;
  bool runsLines; ///< lines removal at every scale that runs

  float flatThreshold;       ///< non-directional estimate: 1.1 sigma a
  float clipThreshold;       ///< step 1: 4.95 sigma a
  float directionThreshold;  ///< step 2: 0.825 sigma a with the refined residual, else 1.1 sigma a
  float carryThreshold;      ///< step 4: 1.05 a
  float structureThreshold;  ///< step 7: 1.05 a g
  float smoothingThreshold;  ///< step 12: 1.1 |smoothing residual noise| a
  float secondThreshold;     ///< step 16: 1.8375 a
  float structureThresholdB; ///< scale B's weight: 1.05 a g'
  float structureThresholdC; ///< scale C's weight and attenuation: 1.05 a
  float linesThreshold[3];   ///< lines removal per scale A, B, C
  float energyScaleA[16];    ///< 1 / |direction noise| per direction and scale
  float energyScaleB[16];
  float energyScaleC[16];
  float dots;                 ///< G, `dotsRemoval`; > 0 runs dots removal
  float dotsLow;              ///< 1 - 0.1 G
  float dotsHigh;             ///< 1 - 0.05 G
  float edge;                 ///< `edgeSmoothing`
  float detailAmount;         ///< `detailRecoverySensitivity`
  float detailStrength;       ///< `detailRecoveryStrength`
  float residualAttThreshold; ///< step 22: 1.375 sigma a
  float residualThreshold;    ///< step 22: |residual noise| a
  float temporalScale;        ///< step 24: (1 - A) x temporal factor
  float sharpening;           ///< s; != 0 runs sharpening
  float overSharpenLimit;     ///< 1.33 / (s + 1)
};

/// The numbers of level `level` of a width x height level plane.
SpatialLevelScalars spatialLevelScalars(const ChannelFilterParameters &params, const NoiseParameters &noise, int level,
                                        int64_t width, int64_t height);

/// Whether a channel pass filters at all: its filtered levels are asked for (`levelsOut`), the
/// temporal factor is on, or one of its `levelCount` levels reduces or sharpens; otherwise it
/// copies its source. The twins and the GPU progress plan decide alike through it.
bool spatialChannelRuns(const ChannelFilterParameters &params, bool levelsOut);

/// What one channel pass decides before its levels: the pyramid's layout and size and which carries
/// between levels exist. Both twins take it from `spatialChannelPlan`, so they hold the same planes.
struct SpatialChannelPlan {
  int levelCount;
  const DirectionSet *set;
  PyramidLayout layout;
  int64_t coarsest;      ///< index of the coarsest level
  int64_t pyramidFloats; ///< the detail pyramid, at least two full planes
  bool hasGuide;         ///< the set refines the residual: a guide carries between levels
  bool hasPattern;       ///< the set measures patterns and some level asks for detail recovery
  bool hasStructure;     ///< the set weighs by spatial structure: a direction index carries
};

/// The plan of a pass over a width x height plane with 1 to `kMaxLevelCount` levels.
SpatialChannelPlan spatialChannelPlan(const ChannelFilterParameters &params, int64_t width, int64_t height);
