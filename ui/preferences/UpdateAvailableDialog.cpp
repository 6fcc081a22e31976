// The offer of a newer version.
#include "ui/preferences/UpdateAvailableDialog.h"

#include "ui/preferences/ReleaseNotesSanitizer.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/ScreenUtilities.h"
#include "ui/widgets/WebLinks.h"
#include "ui/widgets/WindowUtilities.h"

#include <QRect>
#include <QShowEvent>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {

// Every kind of widget but tab bars.
constexpr unsigned kFixedFontKinds = 767;

} // namespace

UpdateAvailableDialog::UpdateAvailableDialog(QWidget *parent)
    // A title bar without close, minimise or help buttons: the custom hint keeps the toolkit from adding them.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setupUi(this);
  fixChildWidgetFonts(this, kFixedFontKinds, nullptr);
  QRect desktop;
  for (const ScreenArea &screen : screenSeam().screens())
    desktop = desktop.united(screen.geometry);
  setMaximumSize(qRound(desktop.width() * 2.0 / 3.0), qRound(desktop.height() * 2.0 / 3.0));
  releaseNotesText->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  connect(releaseNotesText, &QTextBrowser::anchorClicked, this, &UpdateAvailableDialog::onLinkActivated);
  connect(urlLabel, &QLabel::linkActivated, this,
          [this](const QString &link) { onLinkActivated(webAddressFromText(link)); });
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &UpdateAvailableDialog::onStylistStyleChanged);
}

void UpdateAvailableDialog::setVersionInfo(const QString &version, const QString &releaseNotes,
                                           const QString &downloadUrl) {
  m_version = version;
  m_releaseNotes = releaseNotes;
  m_downloadUrl = downloadUrl;
  QPalette palette = updateTextLabel->palette();
  if (const ApplicationStylist *stylist = ApplicationStylist::instance())
    stylist->applyPlainLinkPalette(palette);
  updateTextLabel->setText(QStringLiteral("A new version of Zolt Image is available\nfor download: Zolt Image %1")
                               .arg(version));
  // The address comes from the server: escaped, and linked only when it is a web address.
  const QUrl address = webAddressFromText(downloadUrl);
  if (!address.isEmpty()) {
    const QString colour = palette.color(QPalette::Active, QPalette::WindowText).name();
    urlLabel->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; \">%3</a>")
                          .arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour,
                               QStringLiteral("Click here to visit the download area")));
  } else {
    urlLabel->clear();
  }
  // Stored notes may predate the sanitising of the checker: the view takes only the safe subset.
  releaseNotesText->setHtml(sanitizeReleaseNotes(releaseNotes));
}

void UpdateAvailableDialog::onStylistStyleChanged() {
  setVersionInfo(m_version, m_releaseNotes, m_downloadUrl);
}

void UpdateAvailableDialog::onLinkActivated(const QUrl &url) {
  // Only web addresses open, in the system's browser; a fragment, a relative address or any other scheme
  // from the server does nothing.
  if (isWebAddress(url))
    openUrl(url, false);
}

void UpdateAvailableDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  updateTextLabel->updateGeometry();
  urlLabel->updateGeometry();
  if (layout() != nullptr)
    layout()->activate();
  const QSizeF document = releaseNotesText->document()->size();
  // The browser's frame surrounds the document: without it the notes would scroll by a few pixels.
  const int frame = 2 * releaseNotesText->frameWidth();
  const int height = qRound(document.height()) + frame + this->height() - releaseNotesText->height();
  const int width =
      std::max(qRound(document.width()) + frame + this->width() - releaseNotesText->width(), height * 4 / 3);
  resize(std::min(width, maximumWidth()), std::min(height, maximumHeight()));
}
