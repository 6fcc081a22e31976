// LogWindow.cpp: to be written.
