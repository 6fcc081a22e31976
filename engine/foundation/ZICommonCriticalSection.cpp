// ZICommonCriticalSection.cpp: to be written.
