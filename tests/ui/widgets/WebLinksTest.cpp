// Web links and documents through a fake desktop, and the dialog that takes over when opening fails.
#include "ui/widgets/WebLinks.h"

#include "host/core/PluginEnvironment.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/widgets/UnableToOpenURLDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <vector>

namespace {

// The opener handed to the tested code is a plain function that cannot carry a fixture pointer, so
// its log and its answer are file-level variables.
std::vector<QUrl> g_opened;
bool g_accept = true;
bool fakeOpen(const QUrl &url) {
  // Recorded before the answer is given, so a refused address appears in the list too.
  g_opened.push_back(url);
  return g_accept;
}

/// One dialog as the hook saw it.
struct SeenDialog {
  // No dialog uses -1; the modes seen in these tests are 0, 1 and 2.
  int mode = -1;
  QString label;
  QString caption;
  QString copyText;
};

/// The fake desktop and a dialog recorder for one test.
class WebLinks : public testing::Test {
protected:
  // The log and the answer outlive a single test, so they are reset here; otherwise a test would
  // start with the addresses, or the refusal, of the one before.
  void SetUp() override {
    g_opened.clear();
    g_accept = true;
    setDesktopOpenerForTesting(fakeOpen);
    // The hook stands in for running the dialog: it reads the texts, answers Rejected and never
    // blocks. They are copied into SeenDialog because the dialog need not exist any more when the
    // test looks at them.
    m_previous = setModalDialogHook([this](QDialog &dialog) {
      auto *unable = qobject_cast<UnableToOpenURLDialog *>(&dialog);
      EXPECT_NE(unable, nullptr);
      // EXPECT_NE reports a failure but carries on, so the pointer still has to be tested before
      // it is used.
      if (unable != nullptr)
        dialogs.push_back({unable->mode(), unable->textLabel->text(), unable->copyToClipboardButton->text(),
                           unable->copyText()});
      return int(QDialog::Rejected);
    });
  }
  void TearDown() override {
    // Hook, opener and folder record are global. The hook captures this fixture and pluginFolders
    // may point to a local variable of the finished test, so neither may stay behind.
    setModalDialogHook(m_previous);
    setDesktopOpenerForTesting(nullptr);
    pluginFolders = nullptr;
  }
  QStringList openedTexts() const {
    QStringList texts;
    for (const QUrl &url : g_opened)
      texts << url.toString();
    return texts;
  }
  std::vector<SeenDialog> dialogs;

private:
  ModalDialogHook m_previous;
};

TEST_F(WebLinks, PagesCarryTheSourceTagAndTheForumAndMailDoNot) {
  openHomePage();
  openHowToUsePage();
  openCalibrationTargetPage();
  openReportBugPage();
  openForum();
  openSupportMail();
  // The first four addresses end in the query item s with the source tag; the forum and mail
  // addresses are compared without it. The list also fixes the order, one entry for each call.
  EXPECT_EQ(openedTexts(), QStringList({"https://zoltimage.example?s=zi8psplg",
                                        "https://zoltimage.example/support/how-to-use?s=zi8psplg",
                                        "https://zoltimage.example/download/calibration-target?s=zi8psplg",
                                        "https://zoltimage.example/support/report-bug?s=zi8psplg",
                                        "http://forum.zoltimage.example/forum/", "mailto:support@zoltimage.example"}));
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(webLinkSourceTag().size(), 8);
}

TEST_F(WebLinks, TheTagGoesLastAndTwiceWhenAddedTwice) {
  openUrl(QStringLiteral("https://zoltimage.example/page?a=1&b=2"), true);
  ASSERT_EQ(g_opened.size(), 1u);
  // The tag is appended to an existing query with an ampersand, leaving a and b in their places.
  EXPECT_EQ(g_opened[0].toString(), "https://zoltimage.example/page?a=1&b=2&s=zi8psplg");
  QUrl url(QStringLiteral("https://zoltimage.example/?s=old"));
  addSourceTag(url);
  addSourceTag(url);
  // addSourceTag() does not look for an existing item: an old s value is kept, and each call adds
  // another. Callers must therefore add the tag just once.
  EXPECT_EQ(url.toString(), "https://zoltimage.example/?s=old&s=zi8psplg&s=zi8psplg");
}

TEST_F(WebLinks, OnlyWebAndMailAddressesReachTheDesktop) {
  // Four of these fail by their scheme and the https one because it names no host. The fake
  // desktop would accept them, so the dialog can come only from the check made before opening.
  for (const char *text : {"file:///etc/passwd", "smb://x/y", "javascript:x", "https:///nohost", "ftp://host/x"}) {
    SCOPED_TRACE(text);
    // The dialogs are cleared in each round, whereas g_opened is not: it has to stay empty through
    // all five.
    dialogs.clear();
    openUrl(QString::fromLatin1(text), false);
    EXPECT_TRUE(g_opened.empty());
    ASSERT_EQ(dialogs.size(), 1u);
  }
  for (const char *text : {"http://a.example/x", "https://a.example", "mailto:a@b"}) {
    SCOPED_TRACE(text);
    openUrl(QString::fromLatin1(text), false);
  }
  EXPECT_EQ(openedTexts(), QStringList({"http://a.example/x", "https://a.example", "mailto:a@b"}));
  // Narrower than what openUrl() lets through: a mail address may be opened, yet it does not count
  // as a web address.
  EXPECT_TRUE(isWebAddress(QUrl(QStringLiteral("https://a.example"))));
  EXPECT_FALSE(isWebAddress(QUrl(QStringLiteral("mailto:a@b"))));
  EXPECT_FALSE(isWebAddress(QUrl(QStringLiteral("file://host/x"))));
}

TEST_F(WebLinks, ARefusedOpenShowsTheDialogInItsMode) {
  g_accept = false;
  struct Case {
    const char *text;
    int mode;
    const char *copy;
  };
  // Mode 0 is a web address, 1 a mail address and 2 anything else, such as a path. For mail the
  // text to copy loses its "mailto:" prefix, so that it can be pasted into an address field.
  for (const Case &c : {Case{"http://a.example/x", 0, "http://a.example/x"},
                        Case{"https://a.example/y", 0, "https://a.example/y"}, Case{"mailto:a@b", 1, "a@b"},
                        Case{"/home/user/notes.txt", 2, "/home/user/notes.txt"}}) {
    SCOPED_TRACE(c.text);
    dialogs.clear();
    openUrl(QString::fromLatin1(c.text), false);
    // Asserted, because dialogs[0] on an empty vector would be undefined behaviour.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].mode, c.mode);
    EXPECT_EQ(dialogs[0].copyText, c.copy);
    EXPECT_TRUE(dialogs[0].label.contains(c.copy));
    EXPECT_EQ(dialogs[0].caption,
              c.mode == 2 ? " Copy location to clipboard " : " Copy address to clipboard ");
  }
}

TEST(UnableToOpenURLDialog, ModesByCaseSensitivePrefixWithPlainTexts) {
  struct Case {
    const char *text;
    int mode;
    const char *label;
  };
  // Each row holds one edge case. Markup inside an address has to appear literally, a mail address
  // is cut at the next colon, and the prefix in capitals is not recognised as web, so it falls to
  // mode 2.
  const Case cases[] = {
      {"https://a.example/<b>x</b>", 0,
       "Zolt Image cannot open default web browser to display\nhttps://a.example/<b>x</b>.\n"
       "Please use this URL to display the content manually."},
      {"mailto:a@b:c", 1,
       "Zolt Image cannot open default email client to create message to a@b.\n"
       "Please use this address to send message manually."},
      {"HTTP://x", 2,
       "Zolt Image cannot open default application to display\nHTTP://x.\n"
       "Please navigate to this location to open the file manually."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    UnableToOpenURLDialog dialog(nullptr, QString::fromLatin1(c.text));
    EXPECT_EQ(dialog.mode(), c.mode);
    EXPECT_EQ(dialog.textLabel->text(), c.label);
    // With the label's automatic format, an address containing tags could be rendered as rich text
    // and show something other than what will be copied.
    EXPECT_EQ(dialog.textLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.copyToClipboardButton->text(),
              c.mode == 2 ? " Copy location to clipboard " : " Copy address to clipboard ");
  }
  UnableToOpenURLDialog dialog(nullptr, QStringLiteral("x"));
  EXPECT_EQ(dialog.objectName(), "unableToOpenURLDialog");
  EXPECT_EQ(dialog.windowTitle(), "Warning");
  EXPECT_FALSE(dialog.windowIcon().isNull());
  // Under this constraint the dialog takes its size from the layout, so it fits addresses of
  // different lengths and cannot be resized by the user.
  EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowTitleHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
  EXPECT_EQ(dialog.okButton->text(), "Close");
}

TEST(UnableToOpenURLDialog, CopyPutsTheTextOnTheClipboardAndTheDialogStaysOpen) {
  UnableToOpenURLDialog dialog(nullptr, QStringLiteral("mailto:a@b"));
  dialog.show();
  // Cleared first, so that text left from earlier cannot make the check below pass.
  QApplication::clipboard()->clear();
  dialog.copyToClipboardButton->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "a@b");
  EXPECT_TRUE(dialog.isVisible());
  dialog.okButton->click();
  EXPECT_FALSE(dialog.isVisible());
  // Closing with the button counts as Rejected, the same result that the fixture's hook gives.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(WebLinks, ReadMeMissingShowsItsPathAndPresentIsHandedOver) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  PluginFolders folders;
  // An existing but empty folder, so both documents are missing while the folder itself is valid.
  folders.programFolder = empty.path();
  // The global points to a local record, which is enough because TearDown() sets it back to null;
  // until then changes to `folders` take effect at once.
  pluginFolders = &folders;
  openReadMe();
  openWhatsNew();
  // A missing document is noticed before the desktop is asked. The dialog shows the full path in
  // mode 2, so the user can see where the file was expected.
  EXPECT_TRUE(g_opened.empty());
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].mode, 2);
  EXPECT_EQ(dialogs[0].copyText, empty.path() + "/ReadMe.txt");
  EXPECT_EQ(dialogs[1].copyText, empty.path() + "/WhatsNew.txt");

  dialogs.clear();
  // Changed in place; the global pointer already refers to this record.
  folders.programFolder = QString::fromUtf8(ZI_PROGRAM_FOLDER);
  openReadMe();
  ASSERT_EQ(g_opened.size(), 1u);
  // The document reaches the desktop as a file address, although openUrl() refuses such an address
  // when it is given as text. Documents thus do not pass through the same check.
  EXPECT_EQ(g_opened[0], QUrl::fromLocalFile(folders.programFolder + "/ReadMe.txt"));
  EXPECT_TRUE(dialogs.empty());
  // The file exists this time and the desktop refuses it; the result is the same dialog with the
  // same path as for a missing file.
  g_accept = false;
  openReadMe();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].copyText, folders.programFolder + "/ReadMe.txt");
}

} // namespace
