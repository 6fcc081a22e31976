// The uninstaller's window.
#include "UninstallWindow.h"

#include "ui_UninstallWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

// Passes the delegate's view calls on to the widgets of the generated form, and the main button's
// clicks back to the delegate. The delegate is attached through setDelegate after construction, so
// a click before that does nothing. Cancel ends the program without asking the delegate.
UninstallWindow::UninstallWindow(QWidget *parent) : QWidget(parent), m_ui(std::make_unique<Ui::UninstallWindow>()) {
  m_ui->setupUi(this);
  connect(m_ui->continueButton, &QPushButton::clicked, this, [this] {
    if (m_delegate) {
      m_delegate->continueButtonClick();
    }
  });
  connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { quit(); });
}

UninstallWindow::~UninstallWindow() = default;

void UninstallWindow::setDescription(const QString &text) {
  m_ui->descriptionLabel->setText(text);
}

void UninstallWindow::showReport(const QString &text) {
  m_ui->reportLabel->setPlainText(text);
  // The maximum is read after the text is set, because the new text changes the scroll range.
  QScrollBar *bar = m_ui->reportLabel->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void UninstallWindow::setContinueTitle(const QString &title) {
  m_ui->continueButton->setText(title);
}

void UninstallWindow::setContinueEnabled(bool enabled) {
  m_ui->continueButton->setEnabled(enabled);
}

void UninstallWindow::setCancelEnabled(bool enabled) {
  m_ui->cancelButton->setEnabled(enabled);
}

void UninstallWindow::centre() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (!screen) {
    return;
  }
  // The frame includes the title bar, so the window is centred with it, within the part of the
  // screen left free by system bars.
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void UninstallWindow::quit() {
  QApplication::quit();
}
