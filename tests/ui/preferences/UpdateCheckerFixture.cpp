// The update checker tests' fixture.
#include "tests/ui/preferences/UpdateCheckerFixture.h"

#include "host/core/PluginEnvironment.h"

#include <QSignalSpy>

#include <mutex>
#include <ostream>

namespace updatetests {

// Builds update feeds and runs a real checker against a loopback server that serves them. SetUp
// points the global options and settings at the fixture's own objects, and TearDown puts the
// previous ones back. A check reads the server's address from those settings, and its signals
// reach the listener, which notes each outcome with the update fields stored at that moment. Tests
// then wait for a total number of outcomes, so the listener has to be connected before a check
// starts.
QByteArray feedItem(const QString &link, const QString &version, const QString &notes) {
  QString item = QStringLiteral("<item><title>Zolt Image %1</title>").arg(version.toHtmlEscaped());
  // A null link leaves the element out, while an empty one still writes an empty element.
  if (!link.isNull())
    item += QStringLiteral("<link>%1</link>").arg(link.toHtmlEscaped());
  item += QStringLiteral("<pubDate>Mon, 02 Mar 2026 10:00:00 GMT</pubDate>");
  // A null version drops only the attribute; the title and the notes are still written.
  if (!version.isNull())
    item += QStringLiteral("<enclosure url=\"https://zoltimage.example/files/ZoltImage.dmg\" version=\"%1\" "
                           "length=\"1000\" type=\"application/octet-stream\"/>")
                .arg(version.toHtmlEscaped());
  else
    item += QStringLiteral("<enclosure url=\"https://zoltimage.example/files/ZoltImage.dmg\" length=\"1000\"/>");
  // The two-argument arg() replaces both places in one pass, so a "%1" inside the notes stays
  // text. The notes go in unescaped, and a "]]>" in them would end the section early.
  item += QStringLiteral("<releaseNotes version=\"RN-%1\"><![CDATA[%2]]></releaseNotes></item>").arg(version, notes);
  return item.toUtf8();
}

QByteArray feedDocument(const QByteArray &inside) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>" + inside + "</channel></rss>\n";
}

ScriptedReply feedReply(const QByteArray &inside, const QByteArray &contentType) {
  return ScriptedReply::http(200, feedDocument(inside), contentType);
}

bool NextAvailable::operator==(const NextAvailable &other) const {
  return updateVer == other.updateVer && updateUrl == other.updateUrl && releaseNotesVer == other.releaseNotesVer &&
         releaseNotes == other.releaseNotes;
}

// All four texts come from one copy of the fields, so they belong together.
NextAvailable nextAvailable(const BaseOptions &options) {
  const UpdateFields fields = copyUpdateFields(options);
  return {fields.nextAvailableUpdateVer, fields.nextAvailableUpdateUrl, fields.nextAvailableReleaseNotesVer,
          fields.nextAvailableReleaseNotes};
}

std::ostream &operator<<(std::ostream &out, const NextAvailable &texts) {
  return out << '{' << texts.updateVer.toStdString() << " | " << texts.updateUrl.toStdString() << " | "
             << texts.releaseNotesVer.toStdString() << " | " << texts.releaseNotes.toStdString() << '}';
}

const char *outcomeName(Outcome::Kind kind) {
  switch (kind) {
  case Outcome::UpToDate:
    return "up to date";
  case Outcome::NewVersion:
    return "newer";
  case Outcome::ConnectionError:
    return "connection error";
  case Outcome::ServerError:
    return "server error";
  }
  // Reached only by a value outside the enumerators. Without a default label the compiler can warn
  // when a new kind is not handled.
  return "?";
}

// The listener is the context of every connection, so destroying it disconnects them all.
OutcomeListener::OutcomeListener(UpdateChecker &checker) {
  connect(&checker, &UpdateChecker::currentVerUpToDate, this, [this] { add(Outcome::UpToDate, QString()); });
  connect(&checker, &UpdateChecker::newVerAvailable, this,
          [this](const QString &version) { add(Outcome::NewVersion, version); });
  connect(&checker, &UpdateChecker::connectionError, this,
          [this](const QString &error) { add(Outcome::ConnectionError, error); });
  connect(&checker, &UpdateChecker::serverError, this, [this] { add(Outcome::ServerError, QString()); });
}

void OutcomeListener::add(Outcome::Kind kind, const QString &text) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.text = text;
  // The fields are copied as the outcome arrives, before a later check can overwrite them. Without
  // global options the record stays as constructed.
  if (globalOptions != nullptr)
    outcome.recorded = nextAvailable(*globalOptions);
  // Stored before received() is emitted, so that waitFor() finds it when it wakes.
  outcomes.push_back(outcome);
  emit received();
}

// Returns at once if enough outcomes are listed already. The time limit starts anew with each
// outcome, so waiting for three can take up to three times kWaitMs.
bool OutcomeListener::waitFor(size_t count) {
  QSignalSpy spy(this, &OutcomeListener::received);
  while (outcomes.size() < count) {
    if (!spy.wait(kWaitMs))
      return outcomes.size() >= count;
  }
  return true;
}

// Whether the variable was set is kept apart from its value, as qgetenv() can return an empty
// array both for an empty variable and for an unset one.
EnvironmentScope::EnvironmentScope(const char *name)
    : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}

EnvironmentScope::~EnvironmentScope() {
  if (m_wasSet)
    qputenv(m_name, m_value);
  else
    qunsetenv(m_name);
}

void EnvironmentScope::set(const QByteArray &value) const {
  qputenv(m_name, value);
}

void EnvironmentScope::unset() const {
  qunsetenv(m_name);
}

void UpdateCheckerFixture::SetUp() {
  // Proxy settings of the machine running the tests must not divert the loopback requests.
  m_httpProxy.unset();
  m_httpsProxy.unset();
  m_allProxy.unset();
  m_noProxy.set("127.0.0.1");
  ASSERT_TRUE(m_folder.isValid());
  m_settings = std::make_unique<QSettings>(m_folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  const int theme = 0;
  m_options = std::make_unique<ZoltImageOptions>(&theme);
  m_previousOptions = globalOptions;
  m_previousSettings = userSettings;
  globalOptions = m_options.get();
  userSettings = m_settings.get();
  ASSERT_TRUE(m_server.startServer());
  // Needs the settings object made above and the address of the started server.
  setServerAddress(m_server.address());
  // This flag is static, so an earlier test's manual check would otherwise carry over.
  UpdateChecker::manualCheckRequested = false;
  setUpdateCheckTimeoutForTesting(0);
}

// The listener goes first and the checker second, so stopping the server cannot be reported as an
// outcome. The globals are restored last, while the fixture's objects still exist.
void UpdateCheckerFixture::TearDown() {
  m_listener.reset();
  m_checker.reset();
  m_server.stopServer();
  setUpdateCheckTimeoutForTesting(0);
#ifdef ZI_TEST_HOOKS
  setUpdateCheckDeadlineForTesting(0);
#endif
  globalOptions = m_previousOptions;
  userSettings = m_previousSettings;
}

void UpdateCheckerFixture::makeChecker() {
  // Both old objects are gone before the new checker is built, so two checkers never exist side by
  // side.
  m_listener.reset();
  m_checker.reset();
  m_checker = std::make_unique<UpdateChecker>();
  m_listener = std::make_unique<OutcomeListener>(*m_checker);
}

// The checker is made on first use and then kept, so count includes the outcomes of earlier calls:
// a second check waits for 2.
bool UpdateCheckerFixture::checkAndWait(bool manual, size_t count) {
  if (m_checker == nullptr)
    makeChecker();
  m_checker->checkForUpdates(manual);
  return m_listener->waitFor(count);
}

// Every field gets a recognisable text, so a test can tell a field that was replaced or cleared
// from one left alone.
void UpdateCheckerFixture::fillStaleValues() {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  m_options->m_nextAvailableUpdateVer = QStringLiteral("9.9.9");
  m_options->m_nextAvailableUpdateUrl = QStringLiteral("https://zoltimage.example/old");
  m_options->m_nextAvailableReleaseNotesVer = QStringLiteral("RN-9.9.9");
  m_options->m_nextAvailableReleaseNotes = QStringLiteral("old notes");
}

// Null removes the key, while an empty address is stored as a value.
void UpdateCheckerFixture::setServerAddress(const QString &address) {
  if (address.isNull())
    m_settings->remove(QStringLiteral("UpdateServerAddress"));
  else
    m_settings->setValue(QStringLiteral("UpdateServerAddress"), address);
}

void UpdateCheckerFixture::proxyEverythingThrough(const LoopbackHttpServer &catcher) {
  m_httpProxy.set(catcher.address().toLatin1());
  m_httpsProxy.set(catcher.address().toLatin1());
  m_noProxy.unset();
  setServerAddress(QStringLiteral("http://127.0.0.2:1"));
}

} // namespace updatetests
