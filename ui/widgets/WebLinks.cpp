// Web links, the read-me texts and the desktop seam.
#include "ui/widgets/WebLinks.h"

#include "host/core/PluginEnvironment.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/UnableToOpenURLDialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrlQuery>

const char *const kWebSiteBaseAddress = "https://zoltimage.example";
const char *const kForumAddress = "http://forum.zoltimage.example/forum/";
const char *const kSupportMailAddress = "mailto:support@zoltimage.example";

namespace {

bool openWithDesktopServices(const QUrl &url) {
  return QDesktopServices::openUrl(url);
}
// Stays non-null, because the setter replaces null with the default; openWithDesktop() can
// therefore call it unchecked.
DesktopOpener g_opener = openWithDesktopServices;

void showUnableToOpen(const QString &text) {
  UnableToOpenURLDialog dialog(dialogParent(nullptr, false), text);
  execModalDialog(dialog);
}

} // namespace

void setDesktopOpenerForTesting(DesktopOpener opener) {
  g_opener = opener != nullptr ? opener : openWithDesktopServices;
}

bool openWithDesktop(const QUrl &url) {
  return g_opener(url);
}

bool isWebAddress(const QUrl &url) {
  // QUrl gives the scheme in lower case, so an address typed with "HTTPS:" passes too. The host
  // test refuses forms such as "http:/page".
  const QString scheme = url.scheme();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

QUrl webAddressFromText(const QString &text) {
  // Strict parsing refuses a raw space in the path, for example, where the tolerant parsing of
  // openUrl() would encode it.
  const QUrl url(text, QUrl::StrictMode);
  return isWebAddress(url) ? url : QUrl();
}

QString webLinkSourceTag() {
  return QStringLiteral("zi8psplg");
}

void addSourceTag(QUrl &url) {
  QUrlQuery query(url);
  // A query "id=5" becomes "id=5&s=zi8psplg"; an empty one becomes "s=zi8psplg".
  query.addQueryItem(QStringLiteral("s"), webLinkSourceTag());
  url.setQuery(query);
}

void openUrl(const QUrl &url, bool addTag) {
  // A copy takes the tag, so the caller's URL stays unchanged.
  QUrl target = url;
  if (addTag)
    addSourceTag(target);
  // Addresses may come from the update server: file paths and custom-scheme handlers are never handed on.
  const bool allowed = isWebAddress(target) || (target.isValid() && target.scheme() == QLatin1String("mailto"));
  // The check stands first, so a refused URL does not reach the opener. Refusal and failure both
  // end in the dialog, which shows the address with its tag.
  if (allowed && openWithDesktop(target))
    return;
  showUnableToOpen(target.toString());
}

void openUrl(const QString &text, bool addTag) {
  openUrl(QUrl(text, QUrl::TolerantMode), addTag);
}

void openLocalFileUrl(const QString &path) {
  // The desktop services report success for a file that does not exist.
  if (QFileInfo::exists(path) && openWithDesktop(QUrl::fromLocalFile(path)))
    return;
  showUnableToOpen(path);
}

void openWebPage(const QString &path) {
  // The base has no trailing slash, so a path must bring its own, as in "/support/report-bug". An
  // empty path gives the home page.
  openUrl(QUrl(QString::fromLatin1(kWebSiteBaseAddress) + path, QUrl::TolerantMode), true);
}

void openHomePage() {
  openWebPage(QString());
}

void openHowToUsePage() {
  openWebPage(QStringLiteral("/support/how-to-use"));
}

void openCalibrationTargetPage() {
  openWebPage(QStringLiteral("/download/calibration-target"));
}

void openReportBugPage() {
  openWebPage(QStringLiteral("/support/report-bug"));
}

void openForum() {
  // The forum and the support mail go out without the source tag but pass the same scheme check.
  openUrl(QString::fromLatin1(kForumAddress), false);
}

void openSupportMail() {
  openUrl(QString::fromLatin1(kSupportMailAddress), false);
}

namespace {
QString programFolder() {
  return pluginFolders != nullptr ? pluginFolders->programFolder : QString();
}
} // namespace

void openReadMe() {
  // A missing text file ends in the dialog with its path, through openLocalFileUrl().
  openLocalFileUrl(programFolder() + QStringLiteral("/ReadMe.txt"));
}

void openWhatsNew() {
  openLocalFileUrl(programFolder() + QStringLiteral("/WhatsNew.txt"));
}
