// Allocator.cpp: to be written.
