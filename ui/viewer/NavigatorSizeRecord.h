// The navigator panel's saved size: its 4-byte settings record and the rules that admit a stored size.
#pragma once

#include <QSize>

/// The record holds the width and the height as little-endian signed 16-bit values.
constexpr int kNavigatorSizeRecordBytes = 4;

/// The size restored from `bytesRead` bytes of a stored record in `record` (a buffer of at least
/// kNavigatorSizeRecordBytes bytes, or null with a count of 0 or less): 160 x 120 unless exactly 4 bytes
/// were read, both sides are at least 0 and the truncated diagonal is at least 200; a diagonal above 600
/// gives 480 x 360. Pure; any bytes are safe.
QSize navigatorSizeFromRecord(const unsigned char *record, int bytesRead);

/// The record of `size`, each side cut to the 16-bit range.
void navigatorSizeToRecord(const QSize &size, unsigned char record[kNavigatorSizeRecordBytes]);
