// A small copy of the source image fitted into the editor window's thumbnail box.
#pragma once

#include "engine/foundation/Image.h"
#include "task/FileStamp.h"

#include <QMutex>
#include <QObject>

#include <cstdint>

/// Box-filtered copy of the source inside `kMaxWidth` x `kMaxHeight`, remade only when the source's
/// stamp changes. Owned by the task. `setSource` holds the mutex while it updates; a reader on another
/// thread takes `mutex()` before reading `image()`.
class Thumbnail : public QObject {
  Q_OBJECT
public:
  static constexpr int64_t kMaxWidth = 190;
  static constexpr int64_t kMaxHeight = 140;

  explicit Thumbnail(QObject *parent = nullptr);
  ~Thumbnail() override;

  /// Under the mutex: takes `stamp` as the requested stamp and updates from `image`.
  void setSource(const FileStamp &stamp, const Image &image, bool markDirty);
  /// Called with the mutex held.
  void update(const Image &image, bool markDirty);

  /// The largest size inside the box with the source's aspect ratio; each side at least 1.
  static void fitSize(int64_t sourceWidth, int64_t sourceHeight, int64_t &width, int64_t &height);

  const Image &image() const { return m_image; }
  const FileStamp &requestedStamp() const { return m_requestedStamp; }
  const FileStamp &madeFromStamp() const { return m_madeFromStamp; }
  bool isDirty() const { return m_dirty; }
  QMutex &mutex() { return m_mutex; }

signals:
  void becameDirty();

private:
  Image m_image;
  FileStamp m_requestedStamp;
  FileStamp m_madeFromStamp;
  QMutex m_mutex;
  bool m_dirty = false;
};
