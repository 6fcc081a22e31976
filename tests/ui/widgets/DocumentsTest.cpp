// The placeholder documents of the program folder, and the help file found through it in a portable run.
#include "host/core/PluginEnvironment.h"
#include "host/ui/HostUi.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

// File-level storage, because the recorders below are handed over as plain functions and have no
// object to write to. Nothing clears it, so the count of one opened file holds while a single test
// fills it.
std::vector<QString> g_opened;
std::vector<QString> g_errors;
// Returning true reports a successful opening.
bool recordOpen(const QUrl &url) {
  g_opened.push_back(url.toLocalFile());
  return true;
}
void recordError(OSXMessageBox &box) {
  g_errors.push_back(box.informativeText());
}

// A file that fails to open records a failure and yields an empty line, so the caller's
// startsWith() check fails as well.
QByteArray firstLine(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readLine().trimmed();
}

TEST(PlaceholderDocuments, TheProgramFolderHoldsTheThreeMarkedPlaceholders) {
  const QString folder = QString::fromUtf8(ZI_PROGRAM_FOLDER);
  EXPECT_TRUE(firstLine(folder + "/ZoltImage.pdf").startsWith("%PDF-"));
  EXPECT_GT(QFile(folder + "/ZoltImage.pdf").size(), 500);
  EXPECT_TRUE(firstLine(folder + "/ReadMe.txt").startsWith("Placeholder"))
      << firstLine(folder + "/ReadMe.txt").constData();
  EXPECT_TRUE(firstLine(folder + "/WhatsNew.txt").startsWith("Placeholder"));
}

TEST(PlaceholderDocuments, APortableRunOpensTheHelpFileOfItsFolder) {
  QTemporaryDir portable;
  ASSERT_TRUE(portable.isValid());
  // The copies put the help file at a path that differs from ZI_PROGRAM_FOLDER, so the opened path
  // shows which folder was used.
  for (const char *name : {"ZoltImage.pdf", "ReadMe.txt", "WhatsNew.txt"})
    ASSERT_TRUE(
        QFile::copy((QString::fromUtf8(ZI_PROGRAM_FOLDER) + QLatin1Char('/')) + name, portable.path() + '/' + name))
        << name;
  setDesktopOpenerForTesting(recordOpen);
  ModalRecorder recorder;
  recorder.setBoxInspector(recordError);
  PluginFolders folders;
  folders.portable = true;
  folders.programFolder = portable.path(); // a portable run's program folder is its own folder
  // The global points at a local object and must be set before initHelpFilePath().
  pluginFolders = &folders;
  initHelpFilePath();
  EXPECT_TRUE(helpFileExists());
  openHelpFile();
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], portable.path() + "/ZoltImage.pdf");
  EXPECT_TRUE(g_errors.empty());
  // Cleared before `folders` goes out of scope; the path is then computed anew without the
  // temporary folder.
  pluginFolders = nullptr;
  initHelpFilePath();
  setDesktopOpenerForTesting(nullptr);
}

} // namespace
