// The dialog shown when the system cannot open an address or a file.
#include "ui/widgets/UnableToOpenURLDialog.h"

#include "ui/widgets/WindowUtilities.h"

#include <QApplication>
#include <QClipboard>
#include <QLayout>

UnableToOpenURLDialog::UnableToOpenURLDialog(QWidget *parent, const QString &text)
    : QDialog(parent, Qt::WindowTitleHint) {
  setupUi(this);
  // The layout keeps the dialog at its size hint, so it grows with the label texts set below and
  // the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Needs the children made by setupUi(). Of the kinds fixFont() knows, the mask 0x2FF leaves out
  // just 0x100, the tab bars.
  fixChildWidgetFonts(this, 0x2FF, nullptr);

  m_text = text;
  // The texts may carry markup from outside (an update server's address): always shown literally.
  textLabel->setTextFormat(Qt::PlainText);
  // The prefixes are case-sensitive; an address coming through openUrl() matches because QUrl
  // turns the scheme to lower case.
  if (text.startsWith(QLatin1String("http:")) || text.startsWith(QLatin1String("https:"))) {
    m_mode = WebAddress;
    textLabel->setText(QStringLiteral("Zolt Image cannot open default web browser to display\n%1.\n"
                                      "Please use this URL to display the content manually.")
                           .arg(text));
  } else if (text.startsWith(QLatin1String("mailto:"))) {
    m_mode = MailAddress;
    // Takes the piece after the colon, so "mailto:name@host" is shown and copied as "name@host".
    // The prefix test ensures that a second piece exists.
    m_text = text.split(QLatin1Char(':')).value(1);
    textLabel->setText(QStringLiteral("Zolt Image cannot open default email client to create message to %1.\n"
                                      "Please use this address to send message manually.")
                           .arg(m_text));
  } else {
    m_mode = LocalFile;
    textLabel->setText(QStringLiteral("Zolt Image cannot open default application to display\n%1.\n"
                                      "Please navigate to this location to open the file manually.")
                           .arg(text));
  }
  copyToClipboardButton->setText(m_mode == LocalFile ? tr(" Copy location to clipboard ")
                                                     : tr(" Copy address to clipboard "));
  // Closing gives the result Rejected; showUnableToOpen() in WebLinks.cpp does not look at it.
  connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(copyToClipboardButton, &QPushButton::clicked, this, &UnableToOpenURLDialog::copyToClipboard);
}

void UnableToOpenURLDialog::copyToClipboard() {
  QApplication::clipboard()->setText(m_text);
}
