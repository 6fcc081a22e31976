// AlertSink.cpp: to be written.
