// SystemInfo.cpp: to be written.
