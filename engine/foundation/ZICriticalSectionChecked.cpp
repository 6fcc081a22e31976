// ZICriticalSectionChecked.cpp: to be written.
