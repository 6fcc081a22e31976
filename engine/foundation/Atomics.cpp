// Atomics.cpp: to be written.
