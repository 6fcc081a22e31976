// The alert sink of the windowed program.
#include "ui/widgets/AlertBox.h"

#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"

#include <QApplication>

#include <memory>

namespace {

// Only the toolkit thread installs and removes it.
std::unique_ptr<WindowedAlertSink> g_windowedSink;

} // namespace

WindowedAlertSink::WindowedAlertSink(AlertSink *fallback)
    : m_fallback(fallback), m_toolkitThread(std::this_thread::get_id()) {}

bool WindowedAlertSink::onToolkitThreadWithApplication() const {
  // Decided by the thread first, so a worker never reads the toolkit's application pointer.
  return std::this_thread::get_id() == m_toolkitThread &&
         qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void WindowedAlertSink::showAlert(const char *title, const char *text) {
  if (!onToolkitThreadWithApplication()) {
    m_fallback->showAlert(title, text);
    return;
  }
  OSXMessageBox box(dialogParent(nullptr, false), QString::fromUtf8(title != nullptr ? title : ""),
                    QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::Critical);
  box.setStandardButtons(QMessageBox::Ok);
  runMessageBox(box);
}

bool WindowedAlertSink::isInteractive() const {
  return onToolkitThreadWithApplication() && !hasMessageBoxHook();
}

void installWindowedAlertSink() {
  if (g_windowedSink != nullptr)
    return;
  g_windowedSink = std::make_unique<WindowedAlertSink>(&currentAlertSink());
  installAlertSink(g_windowedSink.get());
}

void removeWindowedAlertSink() {
  if (g_windowedSink == nullptr)
    return;
  installAlertSink(g_windowedSink->fallback());
  g_windowedSink.reset();
}
