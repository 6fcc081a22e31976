// The preferences dialog's update area against a real checker and a loopback server: the stored result,
// live results and errors, a check running at opening, the manual-check state across openings, the dialog
// without a checker, and the download link built only from a web address.
#include "tests/support/ui/TestOptionsDialog.h"

#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "tests/ui/preferences/UpdateCheckerFixture.h"
#include "ui/preferences/UpdateAvailableDialog.h"
#include "ui/widgets/WebLinks.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QUrlQuery>

#include <mutex>

using namespace updatetests;

namespace {

// Opens the preferences dialog on the fixture's options record and reads its version labels,
// button and download link. A result reaches the dialog from the fields stored before it is built,
// from the checker while it is open, or from a direct call of its slot. For the checker's path the
// loopback server answers with scripted replies, so a reply has to be queued before the check that
// uses it. Results arrive through the event loop, which is why the tests wait for a label or an
// outcome before they look at the rest.
const QString kLink = QStringLiteral("https://zoltimage.example/download");

/// The one href of the label's text, decoded from its HTML; empty without a link.
QStringList linksOf(const QLabel *label) {
  QStringList links;
  // The pattern stops at the next quote, so an unescaped quote in an address would cut it short.
  // The captured text is still HTML: "a=1&amp;b=2" comes out of the fragment as "a=1&b=2".
  QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(label->text());
  while (it.hasNext())
    links << QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText();
  return links;
}

class UpdateAreaTest : public UpdateCheckerFixture {
protected:
  // Takes the lock that guards the update fields, so version and address change together. Call it
  // before building the dialog that is to show them.
  void storeResult(const QString &version, const QString &url) {
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    m_options->m_nextAvailableUpdateVer = version;
    m_options->m_nextAvailableUpdateUrl = url;
  }
};

TEST_F(UpdateAreaTest, TheStoredResultShowsOnlyAVersionThatIsNotOlder) {
  // Every case stores the same address, so the version alone decides about the link. Against the
  // running 8.6.2, 8.6.1 is older and stays blank, 8.6.2 is shown without a link, and 8.7.0 gets
  // both.
  const struct {
    const char *stored;
    const char *shown;
    bool link;
  } cases[] = {{"", "", false}, {"8.6.1", "", false}, {"8.5", "", false}, {"8.6.2", "8.6.2", false},
               {"8.7.0", "8.7.0", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    storeResult(QString::fromLatin1(c.stored), kLink);
    TestOptionsDialog dialog;
    EXPECT_EQ(dialog.curVersionLabel->text(), QStringLiteral("8.6.2"));
    EXPECT_EQ(dialog.newVersionLabel->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(linksOf(dialog.downloadUpdateLabel).size(), c.link ? 1 : 0);
    EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
  }
}

// One dialog goes through all the steps, so each starts from what the last one left: the link of
// 8.6.10 has to be gone as soon as the next check begins.
TEST_F(UpdateAreaTest, LiveResultsAndErrorsUpdateTheLabelsAndTheButton) {
  makeChecker();
  TestOptionsDialog dialog;
  struct Step {
    const char *name;
    ScriptedReply reply;
    const char *shown;
    bool link;
    bool enabledAfter;
  };
  // 8.6.10 is newer than 8.6.2 only when the parts are compared as numbers; as text it would sort
  // first. The last reply has status 200 but no readable feed, which counts as a server error.
  const Step steps[] = {
      {"up to date", feedReply(feedItem(kLink, QStringLiteral("8.6.2"))), "8.6.2", false, false},
      {"newer", feedReply(feedItem(kLink, QStringLiteral("8.6.10"))), "8.6.10", true, false},
      {"server error", ScriptedReply::http(200, "<broken"), "server error", false, true},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    m_server.queueReply(s.reply);
    // After a result the button stays disabled; the slot is what it would call.
    dialog.checkForUpdatesButtonClick();
    // No events have run since the slot returned, so these checks see the state it set itself,
    // before the reply can arrive.
    EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("checking..."));
    EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
    EXPECT_TRUE(dialog.downloadUpdateLabel->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(dialog.newVersionLabel->text(), QString::fromLatin1(s.shown), kWaitMs);
    // Waiting for the checker as well as the label keeps the next step from starting while this
    // check is still running.
    QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(linksOf(dialog.downloadUpdateLabel).size(), s.link ? 1 : 0);
    EXPECT_EQ(dialog.checkForUpdatesButton->isEnabled(), s.enabledAfter);
  }
  // A refused port reports its error twice, with the same outcome.
  setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::refusedPort()));
  // The outcomes so far are counted before the click, so that waiting for two more covers only
  // this check's errors.
  const size_t before = m_listener->outcomes.size();
  // The click needs the button that the server error enabled again; a disabled one would ignore
  // it.
  ASSERT_TRUE(dialog.checkForUpdatesButton->isEnabled());
  dialog.checkForUpdatesButton->click();
  ASSERT_TRUE(m_listener->waitFor(before + 2));
  QTRY_COMPARE_WITH_TIMEOUT(dialog.newVersionLabel->text(), QStringLiteral("connection error"), kWaitMs);
  EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
  EXPECT_TRUE(dialog.downloadUpdateLabel->text().isEmpty());
}

TEST_F(UpdateAreaTest, OpeningWhileACheckRunsShowsCheckingUntilTheResult) {
  // The check runs until the server goes, however long opening the dialog takes.
  m_server.queueReply(ScriptedReply::holdOpen());
  makeChecker();
  m_checker->checkForUpdates(false);
  // The request has reached the server, so the check is under way when the dialog opens.
  QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, kWaitMs);
  TestOptionsDialog dialog;
  EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("checking..."));
  EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
  // Stopping the server drops the held connection, which ends the check with a connection error.
  m_server.stopServer();
  QTRY_COMPARE_WITH_TIMEOUT(dialog.newVersionLabel->text(), QStringLiteral("connection error"), kWaitMs);
  EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
}

// The outcome of a manual check outlives the dialog: a success keeps the button disabled in the
// next one, and a failed check enables it again.
TEST_F(UpdateAreaTest, AfterASuccessfulManualCheckANewDialogKeepsCheckNowDisabled) {
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  ASSERT_TRUE(checkAndWait(true, 1));
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  {
    TestOptionsDialog dialog;
    EXPECT_FALSE(dialog.checkForUpdatesButton->isEnabled());
    EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("8.6.2"));
  }
  m_server.queueReply(ScriptedReply::http(200, "<broken"));
  // The count is a total over the listener's life, so 2 means one outcome more than after the
  // first check.
  ASSERT_TRUE(checkAndWait(true, 2));
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  TestOptionsDialog dialog;
  EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
}

TEST_F(UpdateAreaTest, WithoutACheckerCheckNowDoesNothing) {
  // The fixture creates a checker only on request, and this test must not have one.
  ASSERT_EQ(globalUpdateChecker, nullptr);
  storeResult(QStringLiteral("8.6.2"), QString());
  TestOptionsDialog dialog;
  dialog.checkForUpdatesButton->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("8.6.2"));
  EXPECT_TRUE(dialog.checkForUpdatesButton->isEnabled());
  EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(UpdateAreaTest, TheDownloadLinkIsEncodedTaggedAndOnlyForWebAddresses) {
  preferencestests::RecordingOpener opener;
  TestOptionsDialog dialog;
  // The address holds an encoded quote and "<" as well as plain apostrophes. Decoded into the
  // label's markup, the quote would end the href and "<b" would start a tag.
  const QString address = QStringLiteral("https://zoltimage.example/get?file=%22a%22%3Cb&x='y'");
  dialog.onUpdateNewVerAvailable(QStringLiteral("8.7.0"), address);
  EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("8.7.0"));
  EXPECT_FALSE(dialog.downloadUpdateLabel->text().contains(QStringLiteral("<b")));
  EXPECT_EQ(dialog.downloadUpdateLabel->text().count(QStringLiteral("<a ")), 1);
  const QStringList links = linksOf(dialog.downloadUpdateLabel);
  ASSERT_EQ(links.size(), 1);
  // linksOf undoes only the HTML escaping, so the percent encoding is still there and strict
  // parsing must accept it.
  const QUrl url(links[0], QUrl::StrictMode);
  ASSERT_TRUE(url.isValid()) << links[0].toStdString();
  EXPECT_EQ(url.host(), QStringLiteral("zoltimage.example"));
  EXPECT_EQ(url.path(), QStringLiteral("/get"));
  const QUrlQuery query(url);
  // Decoding gives back the original value: %22a%22%3Cb is "a"<b.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded), QStringLiteral("\"a\"<b"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("x"), QUrl::FullyDecoded), QStringLiteral("'y'"));
  // The dialog adds this item to the query beside the server's own items.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("s")), webLinkSourceTag());
  // With this property on, QLabel would open the link itself and not emit linkActivated, so the
  // dialog's handler would be bypassed.
  EXPECT_FALSE(dialog.downloadUpdateLabel->openExternalLinks());

  // Emits the label's signal by name, as a click on the link would.
  QMetaObject::invokeMethod(dialog.downloadUpdateLabel, "linkActivated", Q_ARG(QString, links[0]));
  ASSERT_EQ(preferencestests::RecordingOpener::opened().size(), 1u);
  EXPECT_EQ(preferencestests::RecordingOpener::opened()[0], url);

  // A refused address costs only the link; the version still shows. The link set by the call above
  // has to disappear as well.
  for (const char *address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://zoltimage.example/x", ""}) {
    SCOPED_TRACE(address);
    dialog.onUpdateNewVerAvailable(QStringLiteral("8.7.0"), QString::fromLatin1(address));
    EXPECT_TRUE(linksOf(dialog.downloadUpdateLabel).isEmpty());
    EXPECT_EQ(dialog.newVersionLabel->text(), QStringLiteral("8.7.0"));
  }
}

// The preferences and the offer read the server's address alike: a link in both or in neither.
TEST_F(UpdateAreaTest, ThePreferencesAndTheOfferLinkTheSameAddresses) {
  // Both dialogs serve all the cases, so a refused address must also remove the link of the case
  // before it.
  TestOptionsDialog preferences;
  UpdateAvailableDialog offer(nullptr);
  // A web scheme is not enough: raw quotes, inner or leading spaces and an empty host are refused
  // too, while a plain "&" in the query is accepted.
  const struct {
    const char *address;
    bool linked;
  } cases[] = {
      {"https://zoltimage.example/download", true},
      {"http://zoltimage.example/get?a=1&b=2", true},
      {"https://zoltimage.example/get?file=\"a\"<b onclick=x>", false},
      {"https://zoltimage.example/x\"><b>injected</b><a href=\"file:///etc", false},
      {"https://zoltimage.example/with space", false},
      {" https://zoltimage.example/padded", false},
      {"file:///etc/passwd", false},
      {"https:///no-host", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    preferences.onUpdateNewVerAvailable(QStringLiteral("8.7.0"), QString::fromUtf8(c.address));
    offer.setVersionInfo(QStringLiteral("8.7.0"), QString(), QString::fromUtf8(c.address));
    EXPECT_EQ(linksOf(preferences.downloadUpdateLabel).size(), c.linked ? 1 : 0);
    EXPECT_EQ(linksOf(offer.urlLabel).size(), c.linked ? 1 : 0);
  }
}

} // namespace
