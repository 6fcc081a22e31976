// The update offer's release-notes view: rich text from the update server that loads nothing.
#pragma once

#include <QByteArray>
#include <QTextBrowser>
#include <QVariant>

/// A text browser whose documents fetch no resource: the notes come from the network and may name local
/// files or other addresses as images or style sheets. Links are handed on by the owner, never followed here.
class ReleaseNotesBrowser : public QTextBrowser {
public:
  explicit ReleaseNotesBrowser(QWidget *parent = nullptr) : QTextBrowser(parent) {}

  /// Empty bytes, not a null value: on a null answer the document reads a local file itself.
  QVariant loadResource(int, const QUrl &) override { return QVariant(QByteArray("")); }
};
