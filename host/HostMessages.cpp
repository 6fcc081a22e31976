// Information boxes of the host bridge and the parent choice of dialogs.
#include "host/HostMessages.h"

#include "host/StringConversion.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {

// Takes information texts to one output and picks the parent window for dialogs. The overloads for
// C strings and std::string convert their text and end in the QString one, which calls the sink
// when one is set and otherwise writes to standard error. The sink and the editor window are plain
// process-wide pointers, neither locked nor owned here, so whoever sets one must clear it before
// its target goes away.
InformationSink g_informationSink = nullptr;
QWidget *g_editorWindow = nullptr;

} // namespace

void showInformation(const QString &message) {
  if (g_informationSink != nullptr) {
    g_informationSink(message);
    return;
  }
  std::fprintf(stderr, "Information: %s\n", message.toUtf8().constData());
  std::fflush(stderr);
}

void showInformation(const char *message) {
  // Null becomes an empty text, because building a std::string from a null pointer is undefined.
  showInformation(fromStdString(message != nullptr ? std::string(message) : std::string()));
}

void showInformation(const std::string &message) {
  showInformation(fromStdString(message));
}

QString imageTooSmallText(int width, int height) {
  return QStringLiteral("Image is too small. It should be at least %1x%2 pixels large.").arg(width).arg(height);
}

void showImageTooSmall(int width, int height) {
  showInformation(imageTooSmallText(width, height));
}

void setInformationSinkForTesting(InformationSink sink) {
  g_informationSink = sink;
}

void setDialogEditorWindow(QWidget *window) {
  g_editorWindow = window;
}

QWidget *dialogEditorWindow() {
  return g_editorWindow;
}

QWidget *dialogParent(QWidget *widget, bool allowNull) {
  if (widget != nullptr || allowNull) {
    return widget;
  }
  // Without an application, or with a bare QCoreApplication, the cast gives null and the toolkit
  // is not asked for an active window.
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr) {
    if (QWidget *active = QApplication::activeWindow()) {
      return active;
    }
  }
  return g_editorWindow;
}
