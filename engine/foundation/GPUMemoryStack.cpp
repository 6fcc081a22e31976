// GPUMemoryStack.cpp: to be written.
