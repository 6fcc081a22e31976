// The profile converter.
#include "ui/tools/ProfileConverterDialog.h"

#include "engine/foundation/FileHelpers.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/profiles/DeviceNoiseProfile.h"
#include "engine/profiles/LoadSaveMessages.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/WindowRecords.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WindowUtilities.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *const kSettingsKey = "ProfileConverterDialog";
// Every widget kind but tab bars.
constexpr unsigned kFontKinds = 767;

/// The wait cursor for the lifetime of a run, whichever way it ends.
class WaitCursor {
public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor &) = delete;
  WaitCursor &operator=(const WaitCursor &) = delete;
};

/// One spelling of a folder: the canonical path of an existing one, else the cleaned absolute path.
QString folderIdentity(const QString &folder) {
  const QFileInfo info(folder);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

/// True when both paths (the system's bytes) name one existing file.
bool sameFile(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

} // namespace

ProfileConverterDialog::ProfileConverterDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), DPIReady(this) {
  setupUi(this);
  fixChildWidgetFonts(this, kFontKinds, nullptr);
  setWindowIcon(loadIcon(QStringLiteral("Info.png")));
  restoreWindowGeometry(userSettings, kSettingsKey, this, isCommandKeyDown());
  connect(sourceProfileDirEdit, &DirEdit::dirChanged, this, &ProfileConverterDialog::updateControls);
  connect(destinationProfileDirEdit, &DirEdit::dirChanged, this, &ProfileConverterDialog::updateControls);
  connect(startButton, &QPushButton::clicked, this, &ProfileConverterDialog::onStartClicked);
  connect(closeButton, &QPushButton::clicked, this, &ProfileConverterDialog::reject);
  if (currentFolders != nullptr) {
    sourceProfileDirEdit->defaultDir = existingFolderOrEmpty(currentFolders->profileOpenDir, true);
    destinationProfileDirEdit->defaultDir = existingFolderOrEmpty(currentFolders->profileSaveDir, true);
  }
  updateControls();
}

ProfileConverterDialog::~ProfileConverterDialog() {
  saveWindowGeometry(userSettings, kSettingsKey, this, 1.0, 1.0);
}

void ProfileConverterDialog::updateControls() {
  startButton->setEnabled(!m_running && !sourceProfileDirEdit->dir().isEmpty() &&
                          !destinationProfileDirEdit->dir().isEmpty());
}

void ProfileConverterDialog::reject() {
  m_stopRequested = true;
  QDialog::reject();
}

void ProfileConverterDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  resize(size().expandedTo(minimumSizeHint()));
}

void ProfileConverterDialog::onStartClicked() {
  const bool forced = isCommandKeyDown();
  const QString sourceText = sourceProfileDirEdit->dir();
  // The same folder spelt through a link, "/./" or "x/../" is the same folder.
  if (folderIdentity(sourceText) == folderIdentity(destinationProfileDirEdit->dir()) &&
      askConfirmation(QStringLiteral("Selected destination folder is the same as the source folder.\nProfile "
                                     "Converter will overwrite old device noise profiles. Continue?")) !=
          QMessageBox::Yes)
    return;

  const QDir source(sourceText);
  const QString sourcePath = source.absolutePath();
  // Paths stay the system's bytes from the listing to the save; they become text only in the log. The
  // folder may be anyone's: links to folders outside it are not entered, and the walk is bounded.
  std::string sourceBytes = pathToStdString(sourcePath);
  // The listed paths are the folder without its trailing "/" (the root's only), then "/" and the rest.
  if (!sourceBytes.empty() && sourceBytes.back() == '/')
    sourceBytes.pop_back();
  std::vector<std::string> files;
  ListingOptions listing;
  listing.confined = true;
  listFolderBounded(files, sourceBytes, {"*.dnp"}, listing);
  // The file system's order within a folder means nothing: by name, keeping the folder levels in turn.
  std::stable_sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
    const auto depthA = std::count(a.begin(), a.end(), '/');
    const auto depthB = std::count(b.begin(), b.end(), '/');
    return depthA != depthB ? depthA < depthB : a < b;
  });
  if (files.empty()) {
    showInformation(QStringLiteral("No device noise profiles found in the source folder."));
    return;
  }

  m_running = true;
  startButton->setEnabled(false);
  WaitCursor cursor;
  logTextEdit->clear();
  logTextEdit->appendPlainText(QStringLiteral("Profile conversion started"));
  logTextEdit->appendPlainText(QString(39, QLatin1Char('-')));
  progressBar->setValue(0);
  auto engine = std::make_unique<NoiseEngine>();
  auto profile = std::make_unique<DeviceNoiseProfile>();
  m_stopRequested = false;

  const int n = int(files.size());
  for (int k = 1; k <= n; ++k) {
    QCoreApplication::processEvents();
    if (m_stopRequested)
      break;
    logTextEdit->appendPlainText(QStringLiteral("%1/%2").arg(k).arg(n));
    const std::string &file = files[size_t(k - 1)];
    const QString path = fromStdString(file);
    bool old = false;
    const int loaded = profile->loadFromFile(file.c_str(), old);
    if (loaded != 0) {
      logTextEdit->appendPlainText(path + QStringLiteral(": ") +
                                   fromStdString(profileLoadErrorMessage(std::string(), loaded)));
    } else if (!old && !forced) {
      logTextEdit->appendPlainText(path + QStringLiteral(": This profile does not need re-building."));
    } else {
      engine->setProfile(profile.get());
      bool save = true;
      if (profile->samplePresent) {
        if (!engine->rebuildProfile()) {
          logTextEdit->appendPlainText(path + QStringLiteral(": An error occured during profile rebuilding."));
          save = false;
        }
      } else {
        logTextEdit->appendPlainText(path + QStringLiteral(": No noise sample in profile."));
        save = !old;
      }
      if (save) {
        // The destination is read afresh: an edit during the run applies to the following saves.
        const std::string destination = pathToStdString(QDir(destinationProfileDirEdit->dir()).absolutePath());
        const std::string output = destination + file.substr(sourceBytes.size());
        std::error_code error;
        std::filesystem::create_directories(output.substr(0, output.rfind('/')), error);
        // Rebuilt in place, the file would otherwise lose the only copy of its noise sample.
        const bool inPlace = sameFile(output, file);
        const bool withSample = inPlace || (!forced && globalOptions != nullptr && globalOptions->m_storeNoiseSamples);
        const int saved = profile->saveToFile(output.c_str(), withSample);
        if (saved != 0) {
          logTextEdit->appendPlainText(fromStdString(output) + QStringLiteral(": ") +
                                       fromStdString(profileSaveErrorMessage(std::string(), saved)));
        } else {
          logTextEdit->appendPlainText(path + QStringLiteral(": OK"));
          progressBar->setValue(k * 100 / n);
        }
      }
    }
    logTextEdit->appendPlainText(QString());
  }
  logTextEdit->appendPlainText(QString(41, QLatin1Char('-')));
  logTextEdit->appendPlainText(QStringLiteral("Profile conversion finished"));
  logTextEdit->appendPlainText(QString());
  m_running = false;
  startButton->setEnabled(true);
}
