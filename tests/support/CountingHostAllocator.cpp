// CountingHostAllocator.cpp: to be written.
