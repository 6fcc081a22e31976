// SAD-filter module kernels: the block-matching steps over padded planes and half-overlapping
// blocks. Buffers come as (base, offset in the kernel's unit) pairs. The two constant tables (the
// pattern offsets and the sector sizes) live in the thread's kernel set and are passed to the
// kernels that read them like any other buffer.

// Table 0: 3 channel sets x 5 levels x 8 iterations of 32 x offsets, then as many y offsets.
#define ZI_SAD_PATTERN_SLOTS (3 * 5 * 8 * 32)
// Table 1: the 8 sector sizes of scale 1 from entry 0, the 16 of scale 2 from entry 16.
#define ZI_SAD_SECTOR_ENTRIES 32
// Costs kept per block: the longest offset list of the configurations.
#define ZI_SAD_COSTS_PER_BLOCK 896
