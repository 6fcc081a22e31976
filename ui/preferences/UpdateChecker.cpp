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
#include <QNetworkProxyFactory>
#include <QStringList>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>
#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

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
// A feed's headers are a few hundred bytes; a reply whose headers pass this is no feed of ours. The status
// line, interim replies and the trailers of a chunked body count with them.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;
// The connection hands over at most this much at a time, so that a refusal comes after at most one piece
// beyond a bound, and the thread returns to its events (the close among them) between pieces.
constexpr qint64 kReadPieceBytes = 16 * 1024;
// A chunk-size line is a few hex digits; its extensions are never used.
constexpr int kMaxChunkLineBytes = 1024;
// A connection silent this long has failed; every byte either way restarts it.
constexpr int kDefaultTransferTimeoutMs = 30000;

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
  qRegisterMetaType<QAbstractSocket::SocketError>();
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
  if (m_terminated || m_inFlight)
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
  m_body = requestBody();
  m_url = url;
  m_redirects = 0;
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(m_url, QNetworkProxyQuery::UrlRequest));
  if (m_terminated)
    return;
  if (!proxies.isEmpty())
    m_proxy = proxies.first();
  if (m_deadline == nullptr) {
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { endAtDeadline(); });
    m_transferTimer = new QTimer(this);
    m_transferTimer->setSingleShot(true);
    connect(m_transferTimer, &QTimer::timeout, this, [this] {
      if (!m_terminated && m_socket != nullptr)
        failReply(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    });
  }
  const int deadline = g_deadlineForTesting;
  m_deadline->start(deadline > 0 ? deadline : kCheckDeadlineMs);
  m_inFlight = true;
  sendRequest();
}

/// What is known of the reply being read, and where its reading stands.
struct UpdateChecker::ReplyReading {
  enum Stage { StatusLine, Headers, Body, BodyUntilClose, ChunkSize, ChunkData, ChunkEnd, Trailers, Complete };
  Stage stage = StatusLine;
  /// Bytes taken from the connection and not yet used, from `at` on.
  QByteArray pending;
  int at = 0;
  qint64 headerBytes = 0;
  int status = 0;
  QByteArray reason;
  QByteArray location;
  QByteArray contentLength;
  QByteArray transferEncoding;
  QByteArray contentEncoding;
  /// Bytes of the body or of the current chunk still to come.
  qint64 remaining = 0;
  /// Every body byte on the wire, chunk framing included.
  qint64 bodyBytes = 0;
};

namespace {

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

QNetworkReply::NetworkError httpStatusError(int status) {
  switch (status) {
  case 401:
    return QNetworkReply::AuthenticationRequiredError;
  case 403:
    return QNetworkReply::ContentAccessDenied;
  case 404:
    return QNetworkReply::ContentNotFoundError;
  case 405:
    return QNetworkReply::ContentOperationNotPermittedError;
  case 407:
    return QNetworkReply::ProxyAuthenticationRequiredError;
  case 409:
    return QNetworkReply::ContentConflictError;
  case 410:
    return QNetworkReply::ContentGoneError;
  case 418:
    return QNetworkReply::ProtocolInvalidOperationError;
  case 500:
    return QNetworkReply::InternalServerError;
  case 501:
    return QNetworkReply::OperationNotImplementedError;
  case 503:
    return QNetworkReply::ServiceUnavailableError;
  default:
    if (status < 500)
      return QNetworkReply::UnknownContentError;
    if (status < 600)
      return QNetworkReply::UnknownServerError;
    return QNetworkReply::ProtocolUnknownError;
  }
}

QNetworkReply::NetworkError socketError(QAbstractSocket::SocketError error) {
  switch (error) {
  case QAbstractSocket::ConnectionRefusedError:
    return QNetworkReply::ConnectionRefusedError;
  case QAbstractSocket::RemoteHostClosedError:
    return QNetworkReply::RemoteHostClosedError;
  case QAbstractSocket::HostNotFoundError:
    return QNetworkReply::HostNotFoundError;
  case QAbstractSocket::SocketTimeoutError:
    return QNetworkReply::TimeoutError;
  case QAbstractSocket::SslHandshakeFailedError:
    return QNetworkReply::SslHandshakeFailedError;
  case QAbstractSocket::ProxyAuthenticationRequiredError:
    return QNetworkReply::ProxyAuthenticationRequiredError;
  case QAbstractSocket::ProxyConnectionRefusedError:
    return QNetworkReply::ProxyConnectionRefusedError;
  case QAbstractSocket::ProxyConnectionClosedError:
    return QNetworkReply::ProxyConnectionClosedError;
  case QAbstractSocket::ProxyNotFoundError:
    return QNetworkReply::ProxyNotFoundError;
  case QAbstractSocket::ProxyConnectionTimeoutError:
    return QNetworkReply::ProxyTimeoutError;
  default:
    return QNetworkReply::UnknownNetworkError;
  }
}

/// "HTTP/1.x" and a three-digit status; the reason phrase may be empty.
bool parseStatusLine(const QByteArray &line, int *status, QByteArray *reason) {
  if (!(line.startsWith("HTTP/1.0 ") || line.startsWith("HTTP/1.1 ")) || line.size() < 12)
    return false;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9')
      return false;
  }
  if (line.size() > 12 && line[12] != ' ')
    return false;
  *status = line.mid(9, 3).toInt();
  *reason = line.mid(13).trimmed();
  return *status >= 100;
}

/// A decimal count of digits only, or -1.
qint64 parseDecimal(const QByteArray &text) {
  if (text.isEmpty() || text.size() > 15)
    return -1;
  qint64 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

/// The size of a chunk-size line (extensions dropped), or -1.
qint64 parseChunkSize(const QByteArray &line) {
  const int semicolon = line.indexOf(';');
  const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
  if (digits.isEmpty() || digits.size() > 15)
    return -1;
  qint64 value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

QString notHttpText() {
  return QStringLiteral("The update server's answer is no HTTP reply");
}

/// A field's value joined to an earlier one of the same name, as a list.
void joinField(QByteArray *field, const QByteArray &value) {
  *field = field->isEmpty() ? value : *field + ", " + value;
}

} // namespace

void UpdateChecker::sendRequest() {
  if (m_terminated)
    return;
  m_reader->clear();
  m_reading = std::make_unique<ReplyReading>();
  m_error = QNetworkReply::NoError;
  m_errorText.clear();
  const bool https = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const bool httpProxy =
      m_proxy.type() == QNetworkProxy::HttpProxy || m_proxy.type() == QNetworkProxy::HttpCachingProxy;
  // A plain request goes to an HTTP proxy whole, naming its address; anything else passes a proxy as a tunnel.
  const bool throughHttpProxy = httpProxy && !https;
#ifndef QT_NO_SSL
  QSslSocket *tls = https ? new QSslSocket(this) : nullptr;
  m_socket = tls != nullptr ? tls : new QTcpSocket(this);
#else
  m_socket = new QTcpSocket(this);
#endif
  m_socket->setReadBufferSize(kReadPieceBytes);
  if (throughHttpProxy)
    m_socket->setProxy(QNetworkProxy::NoProxy);
  else if (httpProxy)
    m_socket->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxy.hostName(), m_proxy.port(), m_proxy.user(),
                                     m_proxy.password()));
  else
    m_socket->setProxy(m_proxy);

  const QByteArray target = throughHttpProxy
                                ? m_url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                : m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  QByteArray request = "POST " + (target.isEmpty() ? QByteArray("/") : target) + " HTTP/1.1\r\n";
  QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':'))
    host = '[' + host + ']';
  if (m_url.port() >= 0)
    host += ':' + QByteArray::number(m_url.port());
  request += "Host: " + host + "\r\n";
  request += QByteArray("User-Agent: ZoltImage/") + kProgramVersion + "\r\n";
  request += "Content-Type: application/octet-stream\r\n";
  // Never an offer of compression: a reply is counted as it comes, and an encoded one is refused.
  request += "Accept-Encoding: identity\r\n";
  request += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
  if (throughHttpProxy && !m_proxy.user().isEmpty()) {
    // The proxy's own credentials, from the system's proxy setting; a tunnel's are sent by the socket.
    request += "Proxy-Authorization: Basic " +
               (m_proxy.user() + QLatin1Char(':') + m_proxy.password()).toUtf8().toBase64() + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + m_body;

  QTcpSocket *socket = m_socket;
  connect(socket, &QTcpSocket::readyRead, this, &UpdateChecker::onFeedReadyRead);
  connect(socket, &QTcpSocket::bytesWritten, this, [this] {
    if (m_transferTimer != nullptr && m_socket != nullptr)
      m_transferTimer->start();
  });
  connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    if (m_terminated || m_socket != socket)
      return;
    // The server's close ends a reply that runs until then; inside a reply it is a failure.
    if (error == QAbstractSocket::RemoteHostClosedError) {
      readReply();
      if (m_socket != socket)
        return;
      if (m_reading->stage == ReplyReading::BodyUntilClose) {
        m_reading->stage = ReplyReading::Complete;
        completeReply();
        return;
      }
      failReply(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
      return;
    }
    failReply(socketError(error), socket->errorString());
  });
  const int timeout = g_transferTimeoutForTesting;
  m_transferTimer->setInterval(timeout > 0 ? timeout : kDefaultTransferTimeoutMs);
  m_transferTimer->start();
  const quint16 port = quint16(m_url.port(https ? 443 : 80));
#ifndef QT_NO_SSL
  if (tls != nullptr) {
    // The system's certificate checks, unchanged: a certificate that fails them fails the handshake.
    connect(tls, &QSslSocket::encrypted, this, [socket, request] { socket->write(request); });
    tls->connectToHostEncrypted(m_url.host(), port);
    return;
  }
#endif
  connect(socket, &QTcpSocket::connected, this, [socket, request] { socket->write(request); });
  if (throughHttpProxy)
    socket->connectToHost(m_proxy.hostName(), m_proxy.port());
  else
    socket->connectToHost(m_url.host(), port);
}

void UpdateChecker::onFeedReadyRead() {
  if (m_terminated || m_socket == nullptr)
    return;
  m_transferTimer->start();
  readReply();
}

void UpdateChecker::readReply() {
  QTcpSocket *const socket = m_socket;
  ReplyReading &r = *m_reading;
  // Only called with a line end in hand.
  const auto takeLine = [&r] {
    const int end = r.pending.indexOf('\n', r.at);
    QByteArray line = r.pending.mid(r.at, end - r.at);
    r.at = end + 1;
    if (line.endsWith('\r'))
      line.chop(1);
    return line;
  };
  const auto takePiece = [&r, socket] {
    r.pending.remove(0, r.at);
    r.at = 0;
    r.pending += socket->read(kReadPieceBytes);
  };
  const auto addBody = [this, &r](const QByteArray &bytes) {
    m_reader->addData(bytes);
    r.bodyBytes += bytes.size();
  };
  while (m_socket == socket && r.stage != ReplyReading::Complete) {
    const bool headerStage =
        r.stage == ReplyReading::StatusLine || r.stage == ReplyReading::Headers || r.stage == ReplyReading::Trailers;
    const bool chunkLineStage = r.stage == ReplyReading::ChunkSize || r.stage == ReplyReading::ChunkEnd;
    if ((headerStage || chunkLineStage) && r.pending.indexOf('\n', r.at) < 0) {
      // An unfinished line counts against its bound before another piece is taken.
      const int unfinished = r.pending.size() - r.at;
      if (headerStage && r.headerBytes + unfinished > kMaxHeaderBytes) {
        refuseReply();
        return;
      }
      if (chunkLineStage && unfinished > kMaxChunkLineBytes) {
        failReply(QNetworkReply::ProtocolFailure, notHttpText());
        return;
      }
      if (socket->bytesAvailable() <= 0)
        return;
      takePiece();
      continue;
    }
    switch (r.stage) {
    case ReplyReading::StatusLine:
    case ReplyReading::Headers:
    case ReplyReading::Trailers: {
      const QByteArray line = takeLine();
      r.headerBytes += line.size() + 2;
      if (r.headerBytes > kMaxHeaderBytes) {
        refuseReply();
        return;
      }
      if (r.stage == ReplyReading::StatusLine) {
        if (!parseStatusLine(line, &r.status, &r.reason)) {
          failReply(QNetworkReply::ProtocolFailure, notHttpText());
          return;
        }
        r.stage = ReplyReading::Headers;
        break;
      }
      if (!line.isEmpty()) {
        const int colon = line.indexOf(':');
        // Folded or nameless lines carry nothing the check reads.
        if (colon <= 0 || line[0] == ' ' || line[0] == '\t')
          break;
        if (r.stage == ReplyReading::Trailers)
          break;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
          if (!r.contentLength.isEmpty() && r.contentLength != value) {
            failReply(QNetworkReply::ProtocolFailure, notHttpText());
            return;
          }
          r.contentLength = value;
        } else if (name == "transfer-encoding") {
          joinField(&r.transferEncoding, value.toLower());
        } else if (name == "content-encoding") {
          joinField(&r.contentEncoding, value.toLower());
        } else if (name == "location") {
          r.location = value;
        }
        break;
      }
      if (r.stage == ReplyReading::Trailers) {
        r.stage = ReplyReading::Complete;
        completeReply();
        return;
      }
      // The end of the headers.
      if (r.status < 200) {
        // An interim reply: the real one follows, its headers counted with these.
        ReplyReading next;
        next.headerBytes = r.headerBytes;
        next.pending = r.pending;
        next.at = r.at;
        r = next;
        break;
      }
      if (isRedirectStatus(r.status) && !r.location.isEmpty()) {
        r.stage = ReplyReading::Complete;
        completeReply();
        return;
      }
      if (r.status >= 400) {
        failReply(httpStatusError(r.status), QStringLiteral("Error transferring %1 - server replied: %2")
                                                 .arg(m_url.toString(), QString::fromLatin1(r.reason)));
        return;
      }
      if (!(r.contentEncoding.isEmpty() || r.contentEncoding == "identity")) {
        refuseReply();
        return;
      }
      if (!r.transferEncoding.isEmpty()) {
        // Chunked is the one framing of ours; any other coding is an encoded body.
        if (r.transferEncoding != "chunked") {
          refuseReply();
          return;
        }
        r.stage = ReplyReading::ChunkSize;
      } else if (!r.contentLength.isEmpty()) {
        r.remaining = parseDecimal(r.contentLength);
        if (r.remaining < 0) {
          failReply(QNetworkReply::ProtocolFailure, notHttpText());
          return;
        }
        if (r.remaining > kMaxReplyBytes) {
          refuseReply();
          return;
        }
        r.stage = ReplyReading::Body;
      } else if (r.status == 204 || r.status == 304) {
        r.remaining = 0;
        r.stage = ReplyReading::Body;
      } else {
        r.stage = ReplyReading::BodyUntilClose;
      }
      if (r.stage == ReplyReading::Body && r.remaining == 0) {
        r.stage = ReplyReading::Complete;
        completeReply();
        return;
      }
      break;
    }
    case ReplyReading::ChunkSize:
    case ReplyReading::ChunkEnd: {
      const QByteArray line = takeLine();
      r.bodyBytes += line.size() + 2;
      if (line.size() > kMaxChunkLineBytes || (r.stage == ReplyReading::ChunkEnd && !line.isEmpty())) {
        failReply(QNetworkReply::ProtocolFailure, notHttpText());
        return;
      }
      if (r.stage == ReplyReading::ChunkEnd) {
        r.stage = ReplyReading::ChunkSize;
        break;
      }
      r.remaining = parseChunkSize(line);
      if (r.remaining < 0) {
        failReply(QNetworkReply::ProtocolFailure, notHttpText());
        return;
      }
      if (r.bodyBytes + r.remaining > kMaxReplyBytes) {
        refuseReply();
        return;
      }
      r.stage = r.remaining == 0 ? ReplyReading::Trailers : ReplyReading::ChunkData;
      break;
    }
    case ReplyReading::Body:
    case ReplyReading::ChunkData:
    case ReplyReading::BodyUntilClose: {
      if (r.at == r.pending.size()) {
        if (socket->bytesAvailable() <= 0)
          return;
        takePiece();
      }
      const bool untilClose = r.stage == ReplyReading::BodyUntilClose;
      const int inHand = r.pending.size() - r.at;
      const int take = untilClose ? inHand : int(qMin<qint64>(r.remaining, inHand));
      if (r.bodyBytes + take > kMaxReplyBytes) {
        // Too large for a feed.
        refuseReply();
        return;
      }
      addBody(r.pending.mid(r.at, take));
      r.at += take;
      if (untilClose)
        break;
      r.remaining -= take;
      if (r.remaining > 0)
        break;
      if (r.stage == ReplyReading::ChunkData) {
        r.stage = ReplyReading::ChunkEnd;
        break;
      }
      r.stage = ReplyReading::Complete;
      completeReply();
      return;
    }
    case ReplyReading::Complete:
      return;
    }
  }
}

void UpdateChecker::failReply(QNetworkReply::NetworkError error, const QString &text) {
  closeConnection();
  m_error = error;
  m_errorText = text;
  onFeedError(error);
  onFeedDownloadFinished();
}

void UpdateChecker::closeConnection() {
  if (m_transferTimer != nullptr)
    m_transferTimer->stop();
  if (m_socket == nullptr)
    return;
  // The connection's own signals, its abort's among them, must not report anything.
  m_socket->disconnect(this);
  m_socket->abort();
  // Deferred: the connection may be emitting the signal that brought us here.
  m_socket->deleteLater();
  m_socket = nullptr;
}

void UpdateChecker::refuseReply() {
  closeConnection();
  emit serverError();
  finishCheck();
}

void UpdateChecker::endAtDeadline() {
  if (m_terminated || !m_inFlight)
    return;
  closeConnection();
  emit connectionError(QStringLiteral("The update server did not answer in time"));
  finishCheck();
}

void UpdateChecker::onFeedError(QNetworkReply::NetworkError error) {
  if (m_terminated)
    return;
  if (error == QNetworkReply::ContentOperationNotPermittedError)
    emit serverError();
  else
    emit connectionError(m_errorText);
  checkFinished = true;
}

void UpdateChecker::completeReply() {
  closeConnection();
  onFeedDownloadFinished();
}

void UpdateChecker::onFeedDownloadFinished() {
  if (m_terminated || !m_inFlight || m_reading == nullptr)
    return;
  const ReplyReading &r = *m_reading;
  if (m_error != QNetworkReply::NoError) {
    if (m_error == QNetworkReply::ContentOperationNotPermittedError)
      emit serverError();
    else
      emit connectionError(m_errorText);
  } else if (!(isRedirectStatus(r.status) && !r.location.isEmpty())) {
    parseFeed();
  } else {
    const QUrl next = m_url.resolved(QUrl::fromEncoded(r.location));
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
  closeConnection();
  m_inFlight = false;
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
  if (m_socket != nullptr) {
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
  }
  delete m_deadline;
  m_deadline = nullptr;
  delete m_transferTimer;
  m_transferTimer = nullptr;
  m_thread->quit();
}
