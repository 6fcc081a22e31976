// The SAD-filter module's kernel entries in kernel-set order, shared by both back ends; the build
// checks this list against the entries of the module's PTX. `sadOp1` and `sadOp2` are one kernel
// under the CUDA and the OpenCL name.
#pragma once

#define ZI_SAD_FILTER_KERNELS(X)                                                                                       \
  X(sadOp0)                                                                                                            \
  X(sadOp1)                                                                                                            \
  X(sadOp2)                                                                                                            \
  X(sadOp3)                                                                                                            \
  X(sadOp4)                                                                                                            \
  X(sadOp5)                                                                                                            \
  X(sadOp6)                                                                                                            \
  X(sadOp7)
