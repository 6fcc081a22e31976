// Recognition of an icon's small resource file by a checksum of its pixels.
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

class QImage;
class QPixmap;

/// Table from the pixel checksum of every file under ":/icons/small" to its file name, built on the first
/// lookup (an equal checksum listed later replaces the earlier name). Held by a lazily created static;
/// toolkit thread only.
class PixmapNameResolver {
public:
  /// The name (without folder) of the small file whose pixels have this pixmap's checksum, or empty.
  QString fileNameOf(const QPixmap &pixmap);

  /// The checksum over the pixel bytes of the pixmap's image.
  static uint32_t pixelChecksum(const QImage &image);

private:
  void buildTable();

  bool m_built = false;
  QHash<uint32_t, QString> m_names;
};

/// The process-wide resolver (created on first use, freed with the other statics at exit).
PixmapNameResolver *pixmapNameResolver();
