// The maker's web pages, forum and support mail, the program folder's read-me texts, and the one seam
// through which the program hands addresses and files to the system's applications.
#pragma once

#include <QString>
#include <QUrl>

/// How addresses and local files (as file URLs) reach the system's applications; the default uses the
/// desktop services. True when the system took it.
using DesktopOpener = bool (*)(const QUrl &url);
/// Null restores the default.
void setDesktopOpenerForTesting(DesktopOpener opener);
/// Hands the URL to the installed opener.
bool openWithDesktop(const QUrl &url);

/// True for an http or https URL with a host: the only web addresses the program opens (the update
/// check applies the same rule to the download address it is sent).
bool isWebAddress(const QUrl &url);
/// The one reading of an address given as text by the update server or the store: strict parsing, and a
/// web address only (`isWebAddress`); anything else gives an empty URL.
QUrl webAddressFromText(const QString &text);

/// The 8-character text every link to the maker's site carries as the query item "s".
QString webLinkSourceTag();
/// Appends the item "s"; items already there stay, an existing "s" included.
void addSourceTag(QUrl &url);

/// Opens a web address (`isWebAddress`) or a mailto address; anything else, or a refusal of the system,
/// shows `UnableToOpenURLDialog` with the URL's text.
void openUrl(const QUrl &url, bool addTag);
/// The same for a URL given as text (tolerant parsing).
void openUrl(const QString &text, bool addTag);
/// Opens a local file; a missing file or a refusal shows the dialog with the path.
void openLocalFileUrl(const QString &path);
/// The site's base address + `path`, with the source tag.
void openWebPage(const QString &path);

void openHomePage();
void openHowToUsePage();
void openCalibrationTargetPage();
void openReportBugPage();
void openForum();
void openSupportMail();
/// The program folder's "/ReadMe.txt" and "/WhatsNew.txt".
void openReadMe();
void openWhatsNew();

/// The fixed addresses (no trailing slash on the base).
extern const char *const kWebSiteBaseAddress;
extern const char *const kForumAddress;
extern const char *const kSupportMailAddress;
