// MemStackFrame.cpp: to be written.
