// A small copy of the source image fitted into the editor window's thumbnail box.
#include "task/Thumbnail.h"

#include <QMutexLocker>

#include <algorithm>

Thumbnail::Thumbnail(QObject *parent) : QObject(parent) {}

Thumbnail::~Thumbnail() = default;

// The stamp is stored before the update because update() compares it with the stamp of the
// existing copy.
void Thumbnail::setSource(const FileStamp &stamp, const Image &image, bool markDirty) {
  QMutexLocker lock(&m_mutex);
  m_requestedStamp = stamp;
  update(image, markDirty);
}

// Needs a non-zero source width. A 3000 x 2000 source gives 190 x 126, limited by width; 2000 x
// 3000 gives 93 x 140, limited by height.
void Thumbnail::fitSize(int64_t sourceWidth, int64_t sourceHeight, int64_t &width, int64_t &height) {
  const double ratio = static_cast<double>(sourceHeight) / static_cast<double>(sourceWidth);
  if (static_cast<double>(kMaxHeight) > static_cast<double>(kMaxWidth) * ratio) {
    width = kMaxWidth;
    height = static_cast<int64_t>(static_cast<double>(kMaxWidth) * ratio);
  } else {
    width = static_cast<int64_t>(static_cast<double>(kMaxHeight) / ratio);
    height = kMaxHeight;
  }
  // Extreme aspect ratios truncate one side to 0, which the box filter cannot take.
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
}

void Thumbnail::update(const Image &image, bool markDirty) {
  const bool sourceHasPixels = image.hasPixels && image.width > 0 && image.height > 0;
  // Dirty only while a caller that asked for marking has supplied no pixels; any usable source
  // clears it.
  m_dirty = markDirty && !sourceHasPixels;
  if (sourceHasPixels) {
    if (m_image.hasPixels && m_requestedStamp == m_madeFromStamp)
      return;
    int64_t w = 0;
    int64_t h = 0;
    fitSize(image.width, image.height, w, h);
    image.resampleTo(m_image, w, h);
    m_madeFromStamp = m_requestedStamp;
  } else if (m_image.hasPixels) {
    // The stamp is cleared along with the pixels so that it never names a copy that is gone.
    m_image.release();
    m_madeFromStamp.clear();
  }
}
