// The motion module's kernel entries in kernel-set order, shared by both back ends; the build
// checks this list against the entries of the module's PTX. Empty until the mirror and block
// search kernels arrive.
#pragma once

#define ZI_MOTION_KERNELS(X)
