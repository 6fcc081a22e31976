// GPUApiTable.cpp: to be written.
