// The choice of CUDA image.
#include "engine/gpu/CudaImages.h"

// Looks for an exact match, then for a capability above the last entry, then keeps the last lower
// entry with minor 0 or 5.
int chooseCudaImage(int cc, const CudaImageEntry *table, int count) {
  if (count <= 0)
    return -1;
  for (int i = 0; i < count; ++i)
    if (table[i].capability == cc)
      return i;
  if (cc > table[count - 1].capability)
    return count - 1;
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    const int minor = (table[i].capability % 100) / 10;
    if (table[i].capability < cc && (minor == 0 || minor == 5))
      chosen = i;
  }
  return chosen;
}
