// The motion module's kernel entries in kernel-set order, shared by both back ends; the build
// checks this list against the entries of the module's PTX.
#pragma once

#define ZI_MOTION_KERNELS(X)                                                                                           \
  X(mirrorStage1)                                                                                                      \
  X(mirrorStage2)                                                                                                      \
  X(mirrorByteStrideStage1)                                                                                            \
  X(mirrorByteStrideStage2)
