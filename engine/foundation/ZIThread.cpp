// ZIThread.cpp: to be written.
