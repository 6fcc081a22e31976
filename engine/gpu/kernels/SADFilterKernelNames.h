// The SAD-filter module's kernel entries in kernel-set order, shared by both back ends; the build
// checks this list against the entries of the module's PTX. Empty until the block-matching kernels
// arrive: the module's set then holds only its two constant tables.
#pragma once

#define ZI_SAD_FILTER_KERNELS(X)
