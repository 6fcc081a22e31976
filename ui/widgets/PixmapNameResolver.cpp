// The checksum table of the small icon files.
#include "ui/widgets/PixmapNameResolver.h"

#include "engine/foundation/Checksums.h"
#include "engine/foundation/StaticIds.h"
#include "engine/foundation/ZIStatic.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

namespace {

ZIStatic<PixmapNameResolver> g_resolver(kStaticPixmapNameResolver);

} // namespace

PixmapNameResolver *pixmapNameResolver() {
  return g_resolver.get();
}

uint32_t PixmapNameResolver::pixelChecksum(const QImage &image) {
  // The bytes are taken as stored, so the pixel format and row padding count too. Both callers
  // pass the result of QPixmap::toImage().
  return blockChecksum(image.constBits(), static_cast<uint64_t>(image.sizeInBytes()));
}

void PixmapNameResolver::buildTable() {
  // Set before the scan, so an empty folder is not read again on each lookup.
  m_built = true;
  const QDir folder(QStringLiteral(":/icons/small"));
  for (const QString &entry : folder.entryList(QDir::NoFilter, QDir::Unsorted)) {
    const QPixmap pixmap(folder.absoluteFilePath(entry));
    // An entry that does not load as an image gets no name.
    if (!pixmap.isNull())
      m_names.insert(pixelChecksum(pixmap.toImage()), entry);
  }
}

QString PixmapNameResolver::fileNameOf(const QPixmap &pixmap) {
  if (!m_built)
    buildTable();
  return m_names.value(pixelChecksum(pixmap.toImage()));
}
