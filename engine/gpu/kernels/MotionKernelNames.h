// The motion module's kernel entries in kernel-set order, shared by both back ends; the build
// checks this list against the entries of the module's PTX.
#pragma once

// The MotionKernel enum is generated from this list, and its closing kMotionKernelCount sizes both
// the name array and the kernel array of each thread's set, so adding an entry here grows them
// together. The numbers in the names are not indices, as the numbering has gaps: motionOp9 has
// index 8, but motionOp11 follows at 9 and motionOp23 is 17, which makes the count 18. Use the
// kMotion_ enumerators to pick a kernel, never the digits in its name. Renaming an entry changes
// its enumerator too, so code that uses the old one stops compiling.
#define ZI_MOTION_KERNELS(X)                                                                                           \
  X(mirrorStage1)                                                                                                      \
  X(mirrorStage2)                                                                                                      \
  X(mirrorByteStrideStage1)                                                                                            \
  X(mirrorByteStrideStage2)                                                                                            \
  X(motionOp5)                                                                                                         \
  X(motionOp6)                                                                                                         \
  X(motionOp7)                                                                                                         \
  X(motionOp8)                                                                                                         \
  X(motionOp9)                                                                                                         \
  X(motionOp11)                                                                                                        \
  X(motionOp13)                                                                                                        \
  X(motionOp14)                                                                                                        \
  X(motionOp15)                                                                                                        \
  X(motionOp16)                                                                                                        \
  X(motionOp17)                                                                                                        \
  X(motionOp19)                                                                                                        \
  X(motionOp22)                                                                                                        \
  X(motionOp23)
