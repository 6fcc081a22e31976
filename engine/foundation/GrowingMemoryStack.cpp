// GrowingMemoryStack.cpp: to be written.
