// Random bytes through the property-list reader, then as the configuration of the post-install script
// with two fixed targets: no crash, and every DoInstall line still carries its values as quoted words.
// The same bytes as the uninstaller's uninstall.log: every entry it accepts is a clean absolute path.
#include "UninstallAppDelegate.h"
#include "Utilities.h"

#include "fuzz/support/FuzzSeeds.h"
#include "platform/installer/PropertyList.h"

#include <QDir>

#include <cstdlib>

namespace {

const QStringList kTargets = {QStringLiteral("/A/Plug-ins"), QStringLiteral("/B/it's \"here\" $(x)")};

// Reads one single-quoted shell word at `pos` ('\'' joins a quote into it); false when there is none.
bool readQuotedWord(const QString &text, int &pos, QString &word) {
  word.clear();
  if (pos >= text.size() || text[pos] != QLatin1Char('\'')) {
    return false;
  }
  ++pos;
  while (true) {
    const int end = text.indexOf(QLatin1Char('\''), pos);
    if (end < 0) {
      return false;
    }
    word += text.mid(pos, end - pos);
    pos = end + 1;
    if (text.midRef(pos, 3) != QLatin1String("\\''")) {
      return true;
    }
    word += QLatin1Char('\'');
    pos += 3;
  }
}

bool readLiteral(const QString &text, int &pos, const QString &literal) {
  if (text.midRef(pos, literal.size()) != literal) {
    return false;
  }
  pos += literal.size();
  return true;
}

bool readBoolean(const QString &text, int &pos) {
  return readLiteral(text, pos, QStringLiteral("true")) || readLiteral(text, pos, QStringLiteral("false"));
}

void checkScript(const QVariantMap &configuration) {
  const QString text = installer_utilities::postflightScriptText(configuration, kTargets, QString());
  const QString bundleName = installer_utilities::configString(configuration, QStringLiteral("ProductBundleName"));
  int pos = 0;
  if (!readLiteral(text, pos, QStringLiteral("#!/bin/bash\n\n### Install plugins ###\n\n"))) {
    std::abort();
  }
  for (const QString &target : kTargets) {
    QString item;
    QString folder;
    if (!readLiteral(text, pos, QStringLiteral("DoInstall \"${TARGET_DIR}\" ")) || !readQuotedWord(text, pos, item) ||
        !readLiteral(text, pos, QStringLiteral(" ")) || !readQuotedWord(text, pos, folder) ||
        !readLiteral(text, pos, QStringLiteral(" ")) || !readBoolean(text, pos) ||
        !readLiteral(text, pos, QStringLiteral(" ")) || !readBoolean(text, pos) ||
        !readLiteral(text, pos, QStringLiteral("\n"))) {
      std::abort();
    }
    if (item != bundleName || folder != target) {
      std::abort();
    }
  }
}

// The product folder of the uninstaller's resources: a path that exists nowhere.
const QString kUninstallResources = QStringLiteral("/nonexistent-zi-fuzz/Zolt Image 8/Uninstall/Resources");

void checkUninstallLog(const QByteArray &bytes) {
  for (const QString &entry : uninstallEntries(bytes, kUninstallResources)) {
    if (!entry.startsWith(QLatin1Char('/')) || entry == QLatin1String("/") || QDir::cleanPath(entry) != entry ||
        (kUninstallResources.startsWith(entry + QLatin1Char('/')) &&
         entry != QLatin1String("/nonexistent-zi-fuzz/Zolt Image 8"))) {
      std::abort();
    }
  }
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  return {head + "<key>ProductID</key><string>a.b.Zolt Image 8</string><key>ProductBundleName</key>"
                 "<string>it's \"x\" $(y)\n`z`</string><key>CreateSymlinks</key><false/></dict></plist>",
          head + "<key>InstallExtra</key><array><dict><key>SourceName</key><string>P'</string>"
                 "<key>DestinationPattern</key><string>/A.*</string><key>DestinationPath</key>"
                 "<string>../x</string></dict></array><key>CustomPostflight</key><true/></dict></plist>",
          head + "<key>d</key><date>2026-12-17T08:00:00Z</date><key>n</key><data>AAEC</data>"
                 "<key>r</key><real>1.5</real><key>i</key><integer>-3</integer></dict></plist>",
          "bplist00",
          head + "<key>a</key>",
          "/nonexistent-zi-fuzz/Zolt Image 8\n/nonexistent-zi-fuzz\n/a/../b\n",
          "/Hosts/One/ZoltImage8-PS.so\n/etc/xdg/Tarnwick/ZoltImage8-PS.conf\n",
          ""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QVariant value;
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
  checkUninstallLog(bytes);
  if (plist::read(bytes, &value)) {
    checkScript(value.toMap());
    // What the reader accepted the writer writes, and that reads back.
    const QByteArray written = plist::write(value);
    QVariant back;
    if (written.isEmpty() || !plist::read(written, &back)) {
      std::abort();
    }
  }
  return 0;
}
