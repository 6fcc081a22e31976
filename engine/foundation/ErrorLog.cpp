// ErrorLog.cpp: to be written.
