// RecordingAlertSink.h: to be written.
#pragma once
