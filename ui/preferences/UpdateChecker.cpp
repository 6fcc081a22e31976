// The update checker and the version rule it shares with the editor window and the preferences.
#include "ui/preferences/UpdateChecker.h"

#include "host/PluginEnvironment.h"
#include "host/ProgramVersion.h"
#include "host/SettingsAccess.h"
#include "host/ZoltImageOptions.h"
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

std::atomic<int> g_transferTimeoutForTesting{0};

QByteArray requestBody() {
  const QString text = QStringLiteral("product=ZoltImage8-PS\nversion=") + QString::fromLatin1(kProgramVersion) +
                       QStringLiteral("\nbuild=") + QString::fromLatin1(kProgramBuildNumber) +
                       QStringLiteral("\nos=") + QSysInfo::prettyProductName() + QStringLiteral("\n");
  return text.toUtf8();
}

#ifdef ZI_TEST_HOOKS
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
    *refusal = QStringLiteral("Update checks of test builds go to this machine only");
    return QUrl();
  }
#endif
  return url;
}

} // namespace

int compareVersions(const QString &a, const QString &b, bool *error) {
  *error = false;
  const QStringList partsA = a.split(QLatin1Char('.'));
  const QStringList partsB = b.split(QLatin1Char('.'));
  if (partsA.size() != partsB.size()) {
    *error = true;
    return 0;
  }
  for (int i = 0; i < partsA.size(); ++i) {
    bool okA = false;
    bool okB = false;
    const int numberA = partsA[i].toInt(&okA, 10);
    const int numberB = partsB[i].toInt(&okB, 10);
    if (!okA || !okB) {
      *error = true;
      return 0;
    }
    if (numberA != numberB) {
      const qint64 difference = qint64(numberA) - qint64(numberB);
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
  // Every redirect comes back here, to be checked against the rules of `isAllowedUpdateRedirect`.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const int timeout = g_transferTimeoutForTesting;
  request.setTransferTimeout(timeout > 0 ? timeout : int(QNetworkRequest::DefaultTransferTimeoutConstant));
  m_reply = m_manager->post(request, m_body);
  connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::onFeedReadyRead);
  connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::onFeedDownloadFinished);
  connect(m_reply, &QNetworkReply::errorOccurred, this, &UpdateChecker::onFeedError);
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
  // Too large for a feed: the reply's own abort signals must not report it as a connection error.
  m_reply->disconnect(this);
  m_reply->abort();
  emit serverError();
  finishCheck();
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
  m_thread->quit();
}
