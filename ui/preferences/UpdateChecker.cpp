// The update checker and the version rule it shares with the editor window and the preferences.
#include "ui/preferences/UpdateChecker.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ProgramVersion.h"
#include "host/core/SettingsAccess.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/preferences/UpdateFeed.h"
#include "ui/widgets/ModalHooks.h"
#include "ui/widgets/WebLinks.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QStringList>
#include <QSysInfo>
#include <QTimer>
#include <QXmlStreamReader>

#include <limits>

UpdateChecker *globalUpdateChecker = nullptr;
std::atomic<bool> UpdateChecker::manualCheckRequested{false};

namespace {

constexpr const char *kCheckPath = "/api/check-updates";
// The release notes are a few kilobytes; a reply beyond this is no feed of ours and is not kept.
constexpr qint64 kMaxReplyBytes = qint64(1) << 20;
// Each redirect posts the body again: a server that keeps redirecting must not keep the check going.
constexpr int kMaxRedirects = 5;
// One check, its redirects included, ends by then whatever the server trickles: every byte restarts the
// transfer time-out, never this one.
constexpr int kCheckDeadlineMs = 30000;
// A feed's headers are a few hundred bytes; a reply whose headers pass this is no feed of ours.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;

std::atomic<int> g_transferTimeoutForTesting{0};
std::atomic<int> g_deadlineForTesting{0};

QByteArray requestBody() {
  const QString text = QStringLiteral("product=ZoltImage8-PS\nversion=") + QString::fromLatin1(kProgramVersion) +
                       QStringLiteral("\nbuild=") + QString::fromLatin1(kProgramBuildNumber) +
                       QStringLiteral("\nos=") + QSysInfo::prettyProductName() + QStringLiteral("\n");
  return text.toUtf8();
}

#ifdef ZI_TEST_HOOKS
const char *const kTestBuildRefusal = "Update checks of test builds go to this machine only";

bool isLoopbackHost(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}
#endif

/// The check URL from the stored server address (toolkit thread: the store belongs to it), or an empty URL
/// with the reason why no request may be sent.
QUrl checkUrl(QString *refusal) {
  const QString stored =
      userSettings != nullptr ? readSettingString(userSettings, "UpdateServerAddress", QString()).trimmed() : QString();
  QString address = stored.isEmpty() ? QString::fromLatin1(kWebSiteBaseAddress) : stored;
  while (address.endsWith(QLatin1Char('/')))
    address.chop(1);
  const QUrl url(address + QLatin1String(kCheckPath), QUrl::StrictMode);
  if (!isWebAddress(url)) {
    *refusal = QStringLiteral("The update server address is not a web address: ") + stored;
    return QUrl();
  }
#ifdef ZI_TEST_HOOKS
  // Builds with the test hooks never send a byte beyond this machine, not even one that would fail.
  if ((stored.isEmpty() && autoAnswerRequested()) || !isLoopbackHost(url.host())) {
    *refusal = QString::fromLatin1(kTestBuildRefusal);
    return QUrl();
  }
#endif
  return url;
}

} // namespace

bool parseVersion(const QString &text, std::vector<int> *parts) {
  parts->clear();
  if (text.isEmpty() || text.size() > kMaxVersionChars)
    return false;
  int value = 0;
  int digits = 0;
  for (const QChar c : text) {
    if (c == QLatin1Char('.')) {
      if (digits == 0 || int(parts->size()) + 1 >= kMaxVersionParts)
        return false;
      parts->push_back(value);
      value = 0;
      digits = 0;
    } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      if (++digits > kMaxVersionPartDigits)
        return false;
      value = value * 10 + (c.unicode() - '0');
    } else {
      return false;
    }
  }
  if (digits == 0)
    return false;
  parts->push_back(value);
  return true;
}

int compareVersions(const QString &a, const QString &b, bool *error) {
  *error = false;
  std::vector<int> partsA;
  std::vector<int> partsB;
  if (!parseVersion(a, &partsA) || !parseVersion(b, &partsB) || partsA.size() != partsB.size()) {
    *error = true;
    return 0;
  }
  for (size_t i = 0; i < partsA.size(); ++i) {
    if (partsA[i] != partsB[i]) {
      const qint64 difference = qint64(partsA[i]) - qint64(partsB[i]);
      return int(qBound<qint64>(std::numeric_limits<int>::min(), difference, std::numeric_limits<int>::max()));
    }
  }
  return 0;
}

bool isAllowedUpdateRedirect(const QUrl &from, const QUrl &to) {
  if (!isWebAddress(to))
    return false;
  return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
}

void setUpdateCheckTimeoutForTesting(int milliseconds) {
  g_transferTimeoutForTesting = milliseconds;
}

#ifdef ZI_TEST_HOOKS
void setUpdateCheckDeadlineForTesting(int milliseconds) {
  g_deadlineForTesting = milliseconds;
}
#endif

UpdateCheckerThread::UpdateCheckerThread() {
  setObjectName(QStringLiteral("UpdateCheckerThread"));
}

void UpdateCheckerThread::run() {
  exec();
  m_loopEnded.store(true, std::memory_order_release);
}

void UpdateCheckerThread::waitForEnd() {
  wait();
  while (!m_loopEnded.load(std::memory_order_acquire))
    QThread::yieldCurrentThread();
}

UpdateChecker::UpdateChecker() : m_reader(std::make_unique<QXmlStreamReader>()) {
  qRegisterMetaType<QNetworkReply::NetworkError>();
  if (globalUpdateChecker == nullptr)
    globalUpdateChecker = this;
  m_thread = new UpdateCheckerThread;
  moveToThread(m_thread);
  connect(this, &UpdateChecker::beforeCheckForUpdates, this, &UpdateChecker::checkForUpdates_priv);
  connect(this, &UpdateChecker::terminateRequest, this, &UpdateChecker::onTerminateRequest);
  // The recording runs inside the emission, so queued listeners find the options holding the outcome.
  connect(this, &UpdateChecker::newVerAvailable, this, &UpdateChecker::onNewVerAvailable, Qt::DirectConnection);
  connect(this, &UpdateChecker::currentVerUpToDate, this, &UpdateChecker::onCurrentVerUpToDate,
          Qt::DirectConnection);
  connect(this, &UpdateChecker::connectionError, this, &UpdateChecker::onCheckError, Qt::DirectConnection);
  connect(this, &UpdateChecker::serverError, this, &UpdateChecker::onCheckError, Qt::DirectConnection);
  m_thread->start(QThread::InheritPriority);
}

UpdateChecker::~UpdateChecker() {
  if (globalUpdateChecker == this)
    globalUpdateChecker = nullptr;
  emit terminateRequest();
  m_thread->waitForEnd();
  delete m_thread;
}

void UpdateChecker::checkForUpdates(bool isManual) {
  checkFinished = false;
  if (isManual)
    manualCheckRequested = true;
  {
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    if (globalOptions != nullptr)
      globalOptions->m_lastUpdateCheckTime = QDateTime::currentSecsSinceEpoch();
  }
  QString refusal;
  const QUrl url = checkUrl(&refusal);
  {
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    m_requestedUrl = url;
    m_refusal = refusal;
  }
  emit beforeCheckForUpdates();
}

void UpdateChecker::checkForUpdates_priv() {
  if (m_terminated || m_reply != nullptr)
    return;
  QUrl url;
  QString refusal;
  {
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    url = m_requestedUrl;
    refusal = m_refusal;
  }
  if (!refusal.isEmpty()) {
    // Nothing was sent: the check is over before anyone hears of it.
    checkFinished = true;
    emit connectionError(refusal);
    return;
  }
  if (m_manager == nullptr)
    m_manager = new QNetworkAccessManager;
  m_body = requestBody();
  m_url = url;
  m_redirects = 0;
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(m_url, QNetworkProxyQuery::UrlRequest));
  if (m_terminated)
    return;
  if (!proxies.isEmpty())
    m_manager->setProxy(proxies.first());
  if (m_deadline == nullptr) {
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { endAtDeadline(); });
  }
  const int deadline = g_deadlineForTesting;
  m_deadline->start(deadline > 0 ? deadline : kCheckDeadlineMs);
  sendRequest();
}

void UpdateChecker::sendRequest() {
  if (m_terminated)
    return;
  m_reader->clear();
  m_receivedBytes = 0;
  QNetworkRequest request(m_url);
  request.setRawHeader("User-Agent", QByteArray("ZoltImage/") + kProgramVersion);
  request.setRawHeader("Content-Type", "application/octet-stream");
  // Asked for by name, so that the network layer neither offers compression nor inflates a reply before
  // the size bound counts its bytes; an encoded reply is refused.
  request.setRawHeader("Accept-Encoding", "identity");
  // Every redirect comes back here, to be checked against the rules of `isAllowedUpdateRedirect`.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const int timeout = g_transferTimeoutForTesting;
  request.setTransferTimeout(timeout > 0 ? timeout : int(QNetworkRequest::DefaultTransferTimeoutConstant));
  m_reply = m_manager->post(request, m_body);
  connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onFeedMetaData(); });
  connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::onFeedReadyRead);
  connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::onFeedDownloadFinished);
  connect(m_reply, &QNetworkReply::errorOccurred, this, &UpdateChecker::onFeedError);
}

void UpdateChecker::onFeedMetaData() {
  if (m_terminated || m_reply == nullptr)
    return;
  qint64 headerBytes = 0;
  for (const QNetworkReply::RawHeaderPair &header : m_reply->rawHeaderPairs())
    headerBytes += header.first.size() + header.second.size() + 4;
  const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
  if (headerBytes > kMaxHeaderBytes || !(encoding.isEmpty() || encoding == "identity"))
    refuseReply();
}

void UpdateChecker::refuseReply() {
  // The reply's own abort signals must not report it as a connection error.
  m_reply->disconnect(this);
  m_reply->abort();
  emit serverError();
  finishCheck();
}

void UpdateChecker::endAtDeadline() {
  if (m_terminated || m_reply == nullptr)
    return;
  m_reply->disconnect(this);
  m_reply->abort();
  emit connectionError(QStringLiteral("The update server did not answer in time"));
  finishCheck();
}

void UpdateChecker::onFeedReadyRead() {
  // A failed reply is closed by the time it finishes: nothing is left to read.
  if (m_terminated || m_reply == nullptr || !m_reply->isOpen())
    return;
  const QByteArray bytes = m_reply->readAll();
  m_receivedBytes += bytes.size();
  if (m_receivedBytes <= kMaxReplyBytes) {
    m_reader->addData(bytes);
    return;
  }
  // Too large for a feed.
  refuseReply();
}

void UpdateChecker::onFeedError(QNetworkReply::NetworkError error) {
  if (m_terminated)
    return;
  if (error == QNetworkReply::ContentOperationNotPermittedError)
    emit serverError();
  else
    emit connectionError(m_reply != nullptr ? m_reply->errorString() : QString());
  checkFinished = true;
}

void UpdateChecker::onFeedDownloadFinished() {
  if (m_terminated || m_reply == nullptr)
    return;
  onFeedReadyRead();
  if (m_reply == nullptr)
    return;
  const QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (m_reply->error() != QNetworkReply::NoError) {
    if (m_reply->error() == QNetworkReply::ContentOperationNotPermittedError)
      emit serverError();
    else
      emit connectionError(m_reply->errorString());
  } else if (target.isEmpty()) {
    parseFeed();
  } else {
    const QUrl next = m_url.resolved(target);
#ifdef ZI_TEST_HOOKS
    // Every hop keeps to this machine, as the first address does: refused before anything is sent to it.
    if (isWebAddress(next) && !isLoopbackHost(next.host())) {
      emit connectionError(QString::fromLatin1(kTestBuildRefusal));
      finishCheck();
      return;
    }
#endif
    if (m_redirects < kMaxRedirects && isAllowedUpdateRedirect(m_url, next)) {
      ++m_redirects;
      m_url = next;
      m_reply->deleteLater();
      m_reply = nullptr;
      sendRequest();
      return;
    }
    emit serverError();
  }
  finishCheck();
}

void UpdateChecker::parseFeed() {
  UpdateFeedParser parser;
  const UpdateFeedResult result = parser.parse(*m_reader, true);
  switch (result.outcome) {
  case UpdateFeedResult::UpToDate:
    emit currentVerUpToDate();
    break;
  case UpdateFeedResult::NewVersion:
    emit newVerAvailable(result.version, result.link, result.releaseNotesVer, result.releaseNotes);
    break;
  case UpdateFeedResult::Pending:
  case UpdateFeedResult::ServerError:
    emit serverError();
    break;
  }
}

void UpdateChecker::finishCheck() {
  if (m_deadline != nullptr)
    m_deadline->stop();
  if (m_reply != nullptr) {
    m_reply->deleteLater();
    m_reply = nullptr;
  }
  checkFinished = true;
}

void UpdateChecker::onNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL, QString releaseNotesVer,
                                      QString releaseNotes) {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  if (globalOptions == nullptr)
    return;
  globalOptions->m_nextAvailableUpdateVer = newAvailableVer;
  globalOptions->m_nextAvailableUpdateUrl = newVerDownloadURL;
  // Notes of another version are offered again at the next start.
  if (globalOptions->m_nextAvailableReleaseNotesVer != releaseNotesVer)
    globalOptions->m_lastReleaseNotesShownTime = 0;
  globalOptions->m_nextAvailableReleaseNotesVer = releaseNotesVer;
  globalOptions->m_nextAvailableReleaseNotes = releaseNotes;
}

void UpdateChecker::onCurrentVerUpToDate() {
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  if (globalOptions == nullptr)
    return;
  globalOptions->m_nextAvailableUpdateVer = QString::fromLatin1(kProgramVersion);
  globalOptions->m_nextAvailableUpdateUrl.clear();
  globalOptions->m_nextAvailableReleaseNotesVer.clear();
  globalOptions->m_nextAvailableReleaseNotes.clear();
}

void UpdateChecker::onCheckError() {
  manualCheckRequested = false;
  std::lock_guard<std::mutex> lock(updateFieldsMutex());
  if (globalOptions == nullptr)
    return;
  globalOptions->m_nextAvailableUpdateVer.clear();
  globalOptions->m_nextAvailableUpdateUrl.clear();
  globalOptions->m_nextAvailableReleaseNotesVer.clear();
  globalOptions->m_nextAvailableReleaseNotes.clear();
}

void UpdateChecker::onTerminateRequest() {
  m_terminated = true;
  if (m_reply != nullptr) {
    m_reply->disconnect(this);
    m_reply->abort();
    delete m_reply;
    m_reply = nullptr;
  }
  delete m_manager;
  m_manager = nullptr;
  delete m_deadline;
  m_deadline = nullptr;
  m_thread->quit();
}
