// The update offer's release-notes view: rich text from the update server that loads nothing.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QTextBrowser>
#include <QThread>
#include <QVariant>

/// A text browser whose documents fetch no resource: the notes come from the network and may name local
/// files or other addresses as images or style sheets. Links are handed on by the owner, never followed here.
class ReleaseNotesBrowser : public QTextBrowser {
public:
  explicit ReleaseNotesBrowser(QWidget *parent = nullptr) : QTextBrowser(parent) {}

  /// One fixed answer for every resource: an empty picture, never a null value and never bytes that fail to
  /// load as an image, on either of which the document or its image handler reads the named file itself. The
  /// document caches answers by address whatever their kind, so a style sheet gets the picture too (and no
  /// style from it). A pixmap on the toolkit thread, an image elsewhere: the kinds the handler takes there.
  QVariant loadResource(int, const QUrl &) override {
    QImage empty(1, 1, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    if (QCoreApplication::instance() != nullptr && QCoreApplication::instance()->thread() == QThread::currentThread())
      return QPixmap::fromImage(empty);
    return empty;
  }
};
