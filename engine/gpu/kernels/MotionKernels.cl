// Motion module kernels: the mirror steps of padded planes and the block search steps of the
// multi-frame filter. Buffers come as (base, offset in the kernel's unit) pairs.

// The rows of one work group of the column mirror stage.
#define ZI_MIRROR_TILE_HEIGHT 16
