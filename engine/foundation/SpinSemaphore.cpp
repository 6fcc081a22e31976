// SpinSemaphore.cpp: to be written.
