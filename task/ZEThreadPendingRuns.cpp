// The engine thread's runs whose engine operations are not in this tree yet: each ends unsuccessful.
#include "task/SmartProfiler.h"
#include "task/ZEThread.h"

void ZEThread::runFineTune() {
  success = false;
}
void ZEThread::runBuildProfile() {
  success = false;
}
void ZEThread::runAutoFineTune() {
  success = false;
}
void ZEThread::runBuildProfileOnArea() {
  success = false;
}
void ZEThread::runFindBuildAndTune() {
  success = false;
}
void ZEThread::runSmartProfile() {
  success = false;
}

bool SmartProfiler::run() {
  setWorkTotals(0);
  return false;
}
