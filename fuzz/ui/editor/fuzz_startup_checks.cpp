// Random option strings and times through the editor window's start-up checks with fake services: no
// crash, at most one check and one offer, and the Updates entry hands the opener only web addresses.
#include "fuzz/support/FuzzSeeds.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/EditorStartupChecks.h"
#include "ui/editor/MainMenu.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WebLinks.h"

#include <QApplication>
#include <QDialog>
#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace {

// Decodes a six-byte header, five strings and three times from the input, sets them as update
// options and runs the editor's start-up checks against counting fake services. It then triggers
// the update menu entry if that is visible, with a recording opener in place of the desktop's. The
// application, menu and hooks are built once and shared by later inputs, while options and
// services are fresh for each run.
QApplication &application() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 0;
  static char *argv[] = {nullptr};
  static QApplication app(argc, argv);
  return app;
}

/// Dotted numbers as the real comparison reads them; anything else is an error.
struct FuzzServices : UpdateServices {
  void checkForUpdates(bool) override { ++checks; }
  // Compares part by part as numbers, so 8.10 is above 8.9, while 8.7 against 8.6.1 is an error
  // because the part counts differ.
  int compareVersions(const QString &a, const QString &b, bool &error) override {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    error = left.size() != right.size();
    for (int i = 0; !error && i < left.size(); ++i) {
      bool okLeft = false, okRight = false;
      const long long difference = left[i].toLongLong(&okLeft) - right[i].toLongLong(&okRight);
      error = !okLeft || !okRight;
      if (!error && difference != 0)
        return difference > 0 ? 1 : -1;
    }
    return 0;
  }
  bool runUpdateOffer(QWidget *, const QString &, const QString &, const QString &) override {
    ++offers;
    return skip;
  }
  int checks = 0, offers = 0;
  bool skip = false;
};

int g_badOpens = 0;

// Returns true as if the address had been opened, and just counts those that are not web
// addresses.
bool recordOpen(const QUrl &url) {
  if (!isWebAddress(url))
    ++g_badOpens;
  return true;
}

/// Takes `count` bytes as a string, advancing the reader.
QString take(const uint8_t *&data, size_t &size, size_t count) {
  count = count < size ? count : size;
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(count));
  data += count;
  size -= count;
  return text;
}

// With fewer than eight bytes left the missing ones stay zero, and with none left the time is 0.
int64_t takeTime(const uint8_t *&data, size_t &size) {
  int64_t value = 0;
  const size_t count = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, count);
  data += count;
  size -= count;
  return value;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  // The explicit lengths keep zero bytes in the headers, and the literals are split where a digit
  // follows a hex escape, which would otherwise absorb it. In the third seed the lengths 3 and 4
  // yield "1.2" and "file".
  return {std::string("\x03\x05\x07\x05\x05\x01" "9.0.0https://example.com/dlnotes9.0.0" "8.0.0", 38),
          std::string("\x01\x05\x00\x00\x00\x00" "8.7https://x", 18),
          std::string("\x07\x03\x04\x02\x01\x03" "1.2file:///etc/passwdab", 27),
          std::string("\x03\x05\x05\x05\x05\x00" "10.0.0javascript:alert(1)", 31)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  application();
  if (size < 6)
    return 0;
  static MainMenu *menu = [] {
    auto *created = new MainMenu;
    created->createMenus();
    created->assembleMenuBar();
    return created;
  }();
  // The opener must be replaced before the first trigger below, or a run could open a real
  // browser.
  static bool hooked = [] {
    setDesktopOpenerForTesting(recordOpen);
    installAutoAnswerHooks();
    return true;
  }();
  (void)hooked;
  const uint8_t flags = data[0];
  // The masks limit the strings to 31 or 63 bytes, whatever the header holds.
  const size_t lengths[4] = {size_t(data[1] & 31), size_t(data[2] & 63), size_t(data[3] & 31),
                             size_t(data[4] & 31)};
  const size_t skippedLength = data[5] & 31;
  data += 6;
  size -= 6;
  ZoltImageOptions options(nullptr);
  options.m_checkForUpdates = (flags & 1) != 0;
  options.m_defPresetMethod = 0;
  options.m_nextAvailableUpdateVer = take(data, size, lengths[0]);
  options.m_nextAvailableUpdateUrl = take(data, size, lengths[1]);
  options.m_nextAvailableReleaseNotes = take(data, size, lengths[2]);
  options.m_nextAvailableReleaseNotesVer = take(data, size, lengths[3]);
  options.m_lastSkippedReleaseNotesVer = take(data, size, skippedLength);
  options.m_lastReleaseNotesShownTime = takeTime(data, size);
  options.m_lastUpdateCheckTime = takeTime(data, size);
  const int64_t now = takeTime(data, size);
  FuzzServices services;
  services.skip = (flags & 2) != 0;
  runEditorStartupChecks(options, now, services, *menu, nullptr);
  // One start may either check for updates or make an offer, not both.
  if (services.checks > 1 || services.offers > 1 || (services.checks == 1 && services.offers == 1))
    std::abort();
  // Reset here so that the count covers just the menu entry's opens.
  g_badOpens = 0;
  if (menu->updatesMenu->menuAction()->isVisible())
    menu->updateToAction->trigger();
  if (g_badOpens != 0)
    std::abort();
  return 0;
}
