// Random bytes as the portable Settings.ini, then the whole first-call set-up and the window restores.
#include "engine/foundation/SystemInfo.h"
#include "fuzz/support/FuzzSeeds.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/WindowRecords.h"
#include "tests/support/CraftedSettingsStores.h"
#include "ui/viewer/NavigatorSizeRecord.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <cstdlib>

namespace {

// One private folder per process: the user's real settings are never touched.
const QString &portableFolder() {
  // The lambda runs once, on the first call, and later calls return the same path. mkdtemp fills
  // in the X characters in place, so the pattern has to be a writable array. If it fails, a fixed
  // folder under /tmp is used instead.
  static const QString folder = [] {
    char pattern[] = "/tmp/zi-fuzz-settings-XXXXXX";
    const char *root = mkdtemp(pattern);
    const QString base = QFile::decodeName(root != nullptr ? root : "/tmp/zi-fuzz-settings");
    qputenv("HOME", QFile::encodeName(base));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data"));
    // These paths affect only QSettings objects created afterwards, so both calls must come before
    // any settings are opened.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + "/user");
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, base + "/system");
    const QString portable = base + "/portable";
    QDir().mkpath(portable);
    qputenv("ZI8PS_PATH", QFile::encodeName(portable));
    return portable;
  }();
  return folder;
}

// A QWidget needs a live QApplication, so the target calls this before it builds its window. The
// platform variable is set first because the constructor reads it. QApplication keeps a reference
// to argc, which is why argc and argv are static like the app itself.
QApplication &application() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 0;
  static char *argv[] = {nullptr};
  static QApplication app(argc, argv);
  return app;
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  std::vector<std::string> seeds = {"",
          "[General]\nNumThreads=64\nColorTheme=7\nMaxPreviewPixels=-5\n",
          "[General]\nNumThreads=abc\nColorTheme=abc\nDevicePriority=99\nPresetDir=/\nInstallID=x\n",
          "[General]\nMainWindowGeometry=@ByteArray(\\x1\\0\\xff\\x7f\\xff\\x7f\\x10\\0\\x10\\0\\0)\n"
          "MainWindowPos=@ByteArray(\\0\\x80\\0\\x80\\0)\nMainWindowSize=@ByteArray(\\0\\0\\xff\\xff\\xff\\xff\\0)\n",
          "[General]\nNavigatorSidePanel=@ByteArray(\\xbc\\x2\\xf4\\x1\\0)\nNavigatorVisible=maybe\n",
          std::string("\xff\xfe[\0=\\\n=\n[General\n", 18)};
  // Stream-typed values that crash or exhaust the toolkit's reader: met on the first runs.
  for (auto &store : crafted::all())
    seeds.push_back(std::move(store.second));
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The folder comes first because it redirects HOME and the XDG variables, which must be in place
  // before the application object starts.
  const QString folder = portableFolder();
  application();
  {
    // The inner scope closes the file, so all bytes are on disk before the environment set-up
    // reads them. Truncation keeps the tail of a longer earlier input out of this one.
    QFile file(folder + "/Settings.ini");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return 0;
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
  }
  const int theme = 1;
  globalOptions = new ZoltImageOptions(&theme);
  initPluginEnvironment(); // loads and applies the options, the current folders and the environment keys

  // Whatever NumThreads says, both counts must end up between 1 and the number of logical
  // processors. With 8 processors, a stored 64 has to come out as 8 or less.
  const int64_t logical = logicalProcessorCount();
  if (processorThreadCount() < 1 || processorThreadCount() > logical || profilingThreadCount() < 1 ||
      profilingThreadCount() > logical)
    std::abort();
  if (globalOptions->m_colorTheme != 0 && globalOptions->m_colorTheme != 1)
    std::abort();

  QWidget window;
  window.resize(320, 200);
  // The low two bits of the input size choose the boolean arguments, so no input byte is spent on
  // them. A size of 5 passes true here and false to the position restore.
  restoreWindowGeometry(userSettings, "MainWindowGeometry", &window, (size & 1) != 0);
  restoreWindowPos(userSettings, "MainWindowPos", &window, (size & 2) != 0);
  restoreWindowSize(userSettings, "MainWindowSize", &window);

  // The navigator panel's size record: whatever was stored decodes to a size of diagonal 600 or less.
  unsigned char record[kNavigatorSizeRecordBytes * 2];
  const int count = readSettingBinary(userSettings, "NavigatorSidePanel", record, sizeof record);
  const QSize restored = navigatorSizeFromRecord(record, count);
  // Squares are summed in 64 bits so that large sides cannot overflow. The limit of 601 squared,
  // 361201, leaves room for rounding: 480 by 361 gives 360721 and passes, while 481 by 361 gives
  // 361682 and aborts.
  const int64_t w = restored.width(), h = restored.height();
  if (w < 0 || h < 0 || w * w + h * h >= 601 * 601)
    std::abort();

  // The shutdown runs while globalOptions still points at a live object; only then is it deleted
  // and cleared, and the next input allocates a new one.
  shutdownPluginEnvironment(true);
  delete globalOptions;
  globalOptions = nullptr;
  return 0;
}
