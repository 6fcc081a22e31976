// SystemValues.cpp: to be written.
