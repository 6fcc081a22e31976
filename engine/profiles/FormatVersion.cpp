// The table of format versions that preset and profile files have had, oldest first.
#include "engine/profiles/FormatVersion.h"

#include <cstring>

const FormatVersion kFormatVersions[kFormatVersionCount] = {
    {"1.0 beta 3", "@ ."}, {"1.0 beta 4", "@ ;"}, {"1.0", "10h"},   {"1.1", "11h"}, {"2.0b", "20p"},
    {"2.0", "20q"},        {"2.1", "20r"},        {"4.0", "301"},   {"5.0", "502"}, {"8.0", "800"},
    {"kq4.1", "801"},      {"zi8.0", "802"},      {"zi8.1", "805"},
};

int findFormatVersion(const char *code) {
  for (int index = kFormatVersionCount - 1; index >= 0; --index) {
    if (std::memcmp(kFormatVersions[index].code, code, 3) == 0)
      return index;
  }
  return -1;
}
