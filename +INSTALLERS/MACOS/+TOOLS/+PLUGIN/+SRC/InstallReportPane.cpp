// The install report's pane.
#include "InstallReportPane.h"

#include "Utilities.h"
#include "ui_InstallReportPane.h"

#include "platform/installer/InstallerServices.h"
#include "platform/installer/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace install_report {

namespace {

/// Bytes compared per read: a bundle's files are small, and this keeps two buffers off the stack.
constexpr std::size_t kCompareChunk = 64 * 1024;

// Compares the sizes first, so files of different length are told apart without reading them. A
// file that cannot be measured, opened or read to its end counts as different.
bool sameBytes(const fs::path &a, const fs::path &b) {
  std::error_code error;
  const auto sizeA = fs::file_size(a, error);
  if (error) {
    return false;
  }
  const auto sizeB = fs::file_size(b, error);
  if (error || sizeA != sizeB) {
    return false;
  }
  std::ifstream inA(a, std::ios::binary);
  std::ifstream inB(b, std::ios::binary);
  if (!inA || !inB) {
    return false;
  }
  std::vector<char> bufferA(kCompareChunk);
  std::vector<char> bufferB(kCompareChunk);
  while (inA && inB) {
    inA.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
    inB.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
    // The last read is usually short and ends the loop after this check: 100000 bytes come as
    // 65536 and then 34464. Only the bytes just read are compared, as the rest of the buffers is
    // left from the read before.
    if (inA.gcount() != inB.gcount() || !std::equal(bufferA.begin(), bufferA.begin() + inA.gcount(), bufferB.begin())) {
      return false;
    }
  }
  // A read error ends the loop too; only reaching the end of both files means equal.
  return inA.eof() && inB.eof();
}

// Directory order is unspecified, so the names are sorted to make two folders comparable. Bare
// names are kept because the full paths differ anyway. On false the names may be incomplete.
bool sortedNames(const fs::path &folder, std::vector<fs::path> &names) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return !error;
}

// Walks both trees in step and stops at the first difference. Any error counts as a difference,
// and two missing items are not equal either.
bool sameTree(const fs::path &a, const fs::path &b) {
  std::error_code error;
  const fs::file_status statusA = fs::symlink_status(a, error);
  if (error) {
    return false;
  }
  const fs::file_status statusB = fs::symlink_status(b, error);
  if (error || statusA.type() != statusB.type()) {
    return false;
  }
  switch (statusA.type()) {
  case fs::file_type::symlink: {
    // The stored target texts are compared, so two links to the same place written differently do
    // not match.
    const fs::path targetA = fs::read_symlink(a, error);
    if (error) {
      return false;
    }
    const fs::path targetB = fs::read_symlink(b, error);
    return !error && targetA == targetB;
  }
  case fs::file_type::regular:
    return sameBytes(a, b);
  case fs::file_type::directory: {
    std::vector<fs::path> namesA;
    std::vector<fs::path> namesB;
    // Equal name lists are settled before descending, so an extra item on either side fails here
    // and each name below exists in both folders.
    if (!sortedNames(a, namesA) || !sortedNames(b, namesB) || namesA != namesB) {
      return false;
    }
    for (const fs::path &name : namesA) {
      if (!sameTree(a / name, b / name)) {
        return false;
      }
    }
    return true;
  }
  default:
    return false; // nothing there, or a kind a product never holds
  }
}

} // namespace

bool linkLeadsTo(const QString &installedItem, const QString &sourcePath) {
  const QString installed = QFileInfo(installedItem).canonicalFilePath();
  // A path that does not exist has an empty canonical form; without the first test two missing
  // paths would pass as a right link.
  return !installed.isEmpty() && installed == QFileInfo(sourcePath).canonicalFilePath();
}

bool copyEquals(const QString &installedItem, const QString &sourcePath) {
  if (installedItem.isEmpty() || sourcePath.isEmpty()) {
    return false;
  }
  return sameTree(fs::path(QFile::encodeName(installedItem).toStdString()),
                  fs::path(QFile::encodeName(sourcePath).toStdString()));
}

} // namespace install_report

namespace {

QString configText(const QVariantMap &configuration, const char *key) {
  return installer_utilities::configString(configuration, QString::fromLatin1(key));
}

QString homeFolder() {
  const QByteArray home = qgetenv("HOME");
  return home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
}

} // namespace

InstallReportPane::InstallReportPane(InstallerSection *section) : InstallerPane(section) {}

InstallReportPane::~InstallReportPane() = default;

// Built once on the first call; resultsText returns an empty text until then.
QWidget *InstallReportPane::contentView() {
  if (m_view) {
    return m_view.get();
  }
  m_view = std::make_unique<QWidget>();
  m_ui = std::make_unique<Ui::InstallReportPane>();
  m_ui->setupUi(m_view.get());
  // The folders under each heading are indented by a tab: a few blanks wide, not the default 80 pixels.
  QPlainTextEdit *results = m_ui->uiResultsLabel;
  results->setTabStopDistance(4.0 * results->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  QObject::connect(m_ui->uiRevealInstallLog, &QPushButton::clicked, m_view.get(), [this] { RevealInstallLogClick(); });
  return m_view.get();
}

void InstallReportPane::willEnterPane(int direction) {
  if (direction == 0) {
    InitZoltLogUsingSharedDictionary(section()->sharedDictionary());
  }
}

// The folders are checked again on every entry, so the report shows their state at that moment.
void InstallReportPane::didEnterPane(int direction) {
  (void)direction;
  setPreviousEnabled(false);
  validateInstallation();
}

bool InstallReportPane::shouldExitPane(int direction) {
  // Refuses direction 1 in addition to the button disabled on entry; every other direction may
  // leave.
  return direction != 1;
}

// Works from three entries of the shared dictionary: InstallationError replaces the whole report,
// Configuration chooses the wording and the kind of check, and TargetFolders gives one result line
// each.
void InstallReportPane::validateInstallation() {
  contentView();
  // A host whose installation failed (and was undone) says why instead of what would have been installed.
  const QString failure = section()->sharedDictionary()->map().value(QStringLiteral("InstallationError")).toString();
  if (!failure.isEmpty()) {
    m_ui->uiResultsLabel->setPlainText(
        QStringLiteral("%1\n\t%2\n\n%3\n")
            .arg(QStringLiteral("The installation failed:"), failure, QStringLiteral("Nothing was installed.")));
    ZoltLog("InstallReport: installation failed: %@", failure.toUtf8().constData());
    return;
  }
  const QVariantMap configuration = section()->sharedDictionary()->map().value(QStringLiteral("Configuration")).toMap();
  // Held in a variable so that the pointer passed to getSourcePath stays valid during the call.
  const QByteArray targetPath = section()->installerState()->targetPath.toUtf8();
  const char *source = getSourcePath(&configuration, targetPath.constData());
  // Null becomes an empty path, with which both checks below fail, so every target is then
  // reported as failed.
  const QString sourcePath = source ? QString::fromUtf8(source) : QString();
  const QString bundleName = configText(configuration, "ProductBundleName");
  const bool links = installer_utilities::configBool(configuration, QStringLiteral("CreateSymlinks"), true);

  QString text;
  // For a source of /Apps/Z.app/Contents/MacOS/tool the text becomes "tool.." followed by four
  // "..", which remove "tool..", MacOS, Contents and Z.app and leave /Apps.
  if (bundleName == QLatin1String("ZoltImage8CL")) {
    // The first ".." joins the tool's name into one component: three folders above the tool's own.
    text += QStringLiteral("%1\n\t%2\n\n")
                .arg(QStringLiteral("Application installed into:"),
                     QDir::cleanPath(sourcePath + QStringLiteral("../../../../../")));
    text += QStringLiteral("Zolt Image command line tool linked into:\n");
  } else {
    // "/P/x" gives "/P", "/x" gives "/", and a path without a slash gives an empty folder.
    const int slash = static_cast<int>(sourcePath.lastIndexOf(QLatin1Char('/')));
    const QString productFolder = slash > 0 ? sourcePath.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    text += QStringLiteral("%1\n\t%2\n\n").arg(QStringLiteral("Product installed into:"), productFolder);
    text += links ? QStringLiteral("Plug-in linked into:\n") : QStringLiteral("Plug-in copied into:\n");
  }

  const QStringList targets =
      section()->sharedDictionary()->map().value(QStringLiteral("TargetFolders")).toStringList();
  for (int index = 0; index < targets.size(); ++index) {
    const QString item = targets[index] + QLatin1Char('/') + bundleName;
    // A link must resolve to the source itself, while a copy must match it in content; a correct
    // copy therefore fails when links are configured.
    const bool right =
        links ? install_report::linkLeadsTo(item, sourcePath) : install_report::copyEquals(item, sourcePath);
    // Both values go into one arg call, which replaces them in a single pass, so a "%2" inside a
    // folder's name is left alone.
    text += QStringLiteral("\t%1%2\n").arg(targets[index], right ? QString() : QStringLiteral(" - Failed"));
    ZoltLog("InstallReport: target[%d]='%@', status=%d", index, item.toUtf8().constData(), right ? 1 : 0);
  }
  m_ui->uiResultsLabel->setPlainText(text);
}

// Gives up silently when the script is missing or fails, so an archive is revealed only after a
// successful run.
void InstallReportPane::RevealInstallLogClick() {
  const QString script =
      section()->bundle() ? section()->bundle()->pathForResource(QStringLiteral("gatherlogs.sh")) : QString();
  if (script.isEmpty()) {
    return;
  }
  const TaskResult result = runTask(script, {});
  if (!result.started || !result.exitedNormally || result.exitStatus != 0) {
    return;
  }
  // The Desktop of the user's home, where gatherlogs.sh leaves the archive.
  currentFileRevealer().reveal({homeFolder() + QStringLiteral("/Desktop/ZoltInstallLogs.tar.gz")});
}

QString InstallReportPane::resultsText() const {
  return m_ui ? m_ui->uiResultsLabel->toPlainText() : QString();
}
