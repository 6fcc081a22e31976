// ZIStatic.cpp: to be written.
