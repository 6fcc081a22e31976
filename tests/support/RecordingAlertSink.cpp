// RecordingAlertSink.cpp: to be written.
