/* A stand-in CUDA driver library whose initialisation succeeds (CUDA_FIXTURE_NO_INIT: without cuInit). */
#ifndef CUDA_FIXTURE_NO_INIT
int cuInit(unsigned int flags) { return (int)flags; }
#else
int cuDriverGetVersion(int *version) {
  *version = 0;
  return 0;
}
#endif
