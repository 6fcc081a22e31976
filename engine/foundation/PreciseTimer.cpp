// PreciseTimer.cpp: to be written.
