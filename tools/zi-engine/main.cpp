// zi-engine: diagnostic command over the engine's entries.
#include <cstdio>

int main() {
  std::printf("zi-engine: not built yet\n");
  return 0;
}
